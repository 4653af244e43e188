// The virtual tree's window control (see tree_control.h): window creation and frame, the header in
// the non-client area, the message routing and the TreeWindowPort over the real window.
#include "treeview/dataobject_win32.h"
#include "treeview/tree_control.h"
#include "treeview/builtin_images.h"
#include "treeview/unit_services.h"
#include "ui/application.h"
#include "ui/imagelist.h"
#include "ui/timer.h"
#include "ui/form.h"
#include <commctrl.h>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <new>

namespace treeview {

namespace {

RECT ToRECT(const TRect& r) { return RECT{r.Left, r.Top, r.Right, r.Bottom}; }
TRect ToTRect(const RECT& r) { return TRect{r.left, r.top, r.right, r.bottom}; }

// The explorer theme exists from major version 6 on.
bool IsWindowsVistaOrLater()
{
    OSVERSIONINFOW info{};
    // GetVersionExW reads this field to learn which structure it was given and fails when it is
    // not set. A failed call leaves known false, so an unreadable version counts as too old: 6.1
    // answers true, 5.1 and a failure answer false.
    info.dwOSVersionInfoSize = sizeof(info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    bool known = GetVersionExW(&info) != FALSE;
#pragma GCC diagnostic pop
    return known && info.dwMajorVersion >= 6;
}


} // namespace

// ---------------------------------------------------------------- the port over the window

class TVirtualTreeControl::Port : public TreeWindowPort {
public:
    explicit Port(TVirtualTreeControl& control) : m_control(control) {}

    // The window as the validation thread may see it: set when made, cleared when destroyed.
    std::atomic<HWND> Window = nullptr;

    // Answers from the atomic copy instead of the control's own handle, so that another thread may
    // ask. The copy is filled by SetWindow, which DispatchTreeMessage calls with the window's
    // first message and CreateWnd calls again once creation is done.
    bool HandleAllocated() const override { return Window.load() != nullptr; }
    // Switching redraw off hides the window as far as IsWindowVisible goes: a window hidden only
    // by that switch still counts as visible, so that the end of an update switches it on again.
    bool Visible() const override
    {
        // The handle is loaded once into a local, here and in the methods below: the test and the
        // use then work on the same value even if the member is cleared in between.
        HWND w = Window.load();
        return w && (IsWindowVisible(w) || m_redraw_off.load());
    }
    void Invalidate(const TRect* rect) override
    {
        // A null rect stands for the whole client area. No erasing is asked for, as WM_ERASEBKGND
        // is answered without painting and the tree's own painting covers the background.
        if (HWND w = Window.load()) {
            RECT r = rect ? ToRECT(*rect) : RECT{};
            InvalidateRect(w, rect ? &r : nullptr, FALSE);
        }
    }
    void Update() override
    {
        if (HWND w = Window.load())
            UpdateWindow(w);
    }
    void SetRedraw(bool redraw) override
    {
        if (HWND w = Window.load()) {
            // The flag is set ahead of the message: WM_SETREDRAW with FALSE takes the visible
            // style off the window, and from that moment Visible has to answer from the flag.
            m_redraw_off.store(!redraw);
            SendMessageW(w, WM_SETREDRAW, redraw ? TRUE : FALSE, 0);
        }
    }
    // GUI thread only, as the timers themselves. A new window starts without timers.
    void SetWindow(HWND window)
    {
        // The redraw flag and the timer bits describe one window and mean nothing for the next,
        // whose timers start from none. A bit left standing would make KillTimer go to the system
        // for a timer that is gone. The expand timer is an object of its own that outlives the
        // window, so it has to be switched off by hand.
        Window.store(window);
        m_redraw_off.store(false);
        m_timers = 0;
        if (m_expand_timer)
            m_expand_timer->SetEnabled(false);
    }
    // ExpandTimer takes its own way over the class library's timer; the other ids become timers of
    // the window. The bit is noted only when the system accepted the timer, so that KillTimer does
    // not ask for one that was refused. Setting a running id again replaces its interval.
    void SetTimer(unsigned id, unsigned milliseconds) override
    {
        if (id == ExpandTimer) {
            StartExpandTimer(milliseconds);
            return;
        }
        if (HWND w = Window.load()) {
            ++m_timer_calls;
            if (::SetTimer(w, id, milliseconds, nullptr))
                m_timers |= TimerBit(id);
        }
    }
    void KillTimer(unsigned id) override
    {
        // Every structure change cancels a pending edit, so nearly every call finds no timer: asking
        // the system anyway would cost a round trip to it per added node.
        if (id == ExpandTimer) {
            // Switched off but kept: the call can come from inside the timer's own handler (its
            // message reaches TreeTimer, which kills the timer), and destroying the object there
            // would destroy the function that is still running.
            if (m_expand_timer)
                m_expand_timer->SetEnabled(false);
            return;
        }
        HWND w = Window.load();
        // Ids from 32 on have no bit in m_timers, so they are passed to the system without this
        // test. For id 4 the bit is 1 << 4 = 16: when it is clear, the call ends here and is not
        // counted in m_timer_calls.
        if (!w || (id < 32 && !(m_timers & TimerBit(id))))
            return;
        m_timers &= ~TimerBit(id);
        ++m_timer_calls;
        ::KillTimer(w, id);
    }
    uint64_t TimerCalls() const { return m_timer_calls; }
    void SetScrollInfo(TScrollBarKind bar, const TScrollInfo& info) override
    {
        HWND w = Window.load();
        if (!w)
            return;
        SCROLLINFO si{};
        si.cbSize = sizeof(si);
        si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | (info.DisableNoScroll ? SIF_DISABLENOSCROLL : 0);
        si.nMin = info.Min;
        si.nMax = info.Max;
        // nPage is unsigned: a page of -1 would turn into the largest possible value and the bar
        // would seem to have nothing to scroll. Negative pages are therefore sent as 0.
        si.nPage = UINT(std::max(0, info.Page));
        si.nPos = info.Pos;
        ::SetScrollInfo(w, bar == TScrollBarKind::Vertical ? SB_VERT : SB_HORZ, &si, TRUE);
    }
    void ShowScrollBar(TScrollBarKind bar, bool show) override
    {
        if (HWND w = Window.load())
            ::ShowScrollBar(w, bar == TScrollBarKind::Vertical ? SB_VERT : SB_HORZ, show ? TRUE : FALSE);
    }
    TSize ClientSize() const override
    {
        HWND w = Window.load();
        if (!w)
            return {};
        RECT r{};
        GetClientRect(w, &r);
        return TSize{r.right - r.left, r.bottom - r.top};
    }
    void SendStateMessage(uint32_t enter, uint32_t leave) override
    {
        // SendMessageW returns only when the window's thread has handled the message. Called from
        // the validation thread it therefore waits for the GUI thread, which must keep letting
        // sent messages through (PumpMessages) while it waits for that thread in turn, or both
        // would stand still. HandleChangeStateMessage receives the two masks on the other side.
        if (HWND w = Window.load())
            SendMessageW(w, WM_CHANGESTATE, WPARAM(enter), LPARAM(leave));
    }
    bool PumpMessages() override
    {
        // Only messages sent from other threads (the validation thread's) are let through: the
        // wait runs inside structure changes and the tree's destruction, where input, timers or a
        // posted release dispatched from the queue could free what the caller still holds.
        MSG msg;
        // PeekMessageW delivers waiting sent messages by itself while it looks; the filter and
        // PM_NOREMOVE leave the posted ones in the queue. With nothing there, the wait lasts 1 ms
        // at most, so a caller that polls a condition looks at it again soon without using up the
        // processor.
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE))
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_SENDMESSAGE);
        // False tells the waiting caller that the application is ending and that the wait should
        // be given up.
        return !ui::Application::Instance().Terminated();
    }
    bool ApplicationTerminated() const override { return ui::Application::Instance().Terminated(); }
    int TextHeight() const override { return m_control.TextHeight(); }
    int TextWidth(core::StringView text) const override { return m_control.TextWidth(text); }
    // The clipboard gets a data object of the tree; the data is rendered when someone asks.
    bool OfferClipboard(TBaseVirtualTree&) override
    {
        IDataObject* object = m_control.CreateDataObject(true);
        bool offered = OleSetClipboard(object) == S_OK;
        // CreateDataObject handed over one reference, and the clipboard holds its own after a
        // successful OleSetClipboard. Ours is given back on both outcomes; after a failure this
        // lets the object go.
        object->Release();
        return offered;
    }
    void EmptyClipboard() override
    {
        // Another program may have the clipboard open; the call then fails and its contents stay.
        // CloseClipboard belongs only to a successful open, hence its place inside the branch.
        if (OpenClipboard(Window.load())) {
            ::EmptyClipboard();
            CloseClipboard();
        }
    }
    // The clipboard keeps rendered copies of the tree's formats and lets go of its data object.
    void FlushClipboard() override { OleFlushClipboard(); }

    void InvalidateHeader(const TRect* rect) override
    {
        HWND w = Window.load();
        if (!w)
            return;
        // Header coordinates -> client coordinates (the header lies above the client area).
        TRect header = m_control.HeaderRect();
        POINT origin = ClientOriginInWindow(w);
        RECT r;
        if (rect)
            r = RECT{header.Left + rect->Left - origin.x, header.Top + rect->Top - origin.y,
                     header.Left + rect->Right - origin.x, header.Top + rect->Bottom - origin.y};
        else
            r = RECT{header.Left - origin.x, header.Top - origin.y, header.Right - origin.x, header.Bottom - origin.y};
        // RDW_FRAME is what makes the part of the rectangle outside the client area count: the
        // window gets WM_NCPAINT for it, and HandleNCPaint paints the header. A plain
        // InvalidateRect would reach the client area alone.
        RedrawWindow(w, &r, nullptr,
                     RDW_FRAME | RDW_INVALIDATE | RDW_VALIDATE | RDW_NOINTERNALPAINT | RDW_NOERASE | RDW_NOCHILDREN);
    }
    void ScrollClient(int dx, int dy, const TRect* clip) override
    {
        HWND w = Window.load();
        if (!w)
            return;
        RECT c = clip ? ToRECT(*clip) : RECT{};
        // The clip serves as both the scrolled and the clipping rectangle, so pixels outside it
        // neither move nor get overwritten. The strip that is uncovered becomes invalid and is
        // painted later. Child windows are not taken along (no SW_SCROLLCHILDREN); MoveChildren
        // does that.
        ScrollWindowEx(w, dx, dy, clip ? &c : nullptr, clip ? &c : nullptr, nullptr, nullptr, SW_INVALIDATE);
    }
    void MoveChildren(int dx, int dy) override
    {
        HWND w = Window.load();
        if (!w)
            return;
        int count = 0;
        for (HWND child = GetWindow(w, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
            ++count;
        // The children are counted beforehand because the deferred list is made for a number of
        // windows. Moving them in one batch lets them change place together instead of one after
        // the other.
        HDWP positions = count > 0 ? BeginDeferWindowPos(count) : nullptr;
        for (HWND child = GetWindow(w, GW_CHILD); child && positions; child = GetWindow(child, GW_HWNDNEXT)) {
            RECT r{};
            GetWindowRect(child, &r);
            MapWindowPoints(nullptr, w, reinterpret_cast<POINT*>(&r), 2);
            // DeferWindowPos may hand back a different list, and null when it fails. The result
            // must replace the old handle; after a null the loop ends and EndDeferWindowPos must
            // not be called. The zero sizes are ignored because of SWP_NOSIZE.
            positions = DeferWindowPos(positions, child, nullptr, r.left + dx, r.top + dy, 0, 0,
                                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        if (positions)
            EndDeferWindowPos(positions);
    }
    void FrameChanged() override
    {
        HWND w = Window.load();
        if (!w)
            return;
        // The header rectangle has to be right before SetWindowPos: SWP_FRAMECHANGED makes the
        // system recalculate and repaint the frame, and both the hit test and HandleNCPaint take
        // the header's place from HeaderRect.
        m_control.UpdateHeaderRect();
        SetWindowPos(w, nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER |
                         SWP_NOSENDCHANGING);
    }
    void RecreateWindow() override { m_control.RecreateWnd(); }
    int HorizontalScrollBarHeight() const override { return GetSystemMetrics(SM_CYHSCROLL); }
    int VerticalScrollBarWidth() const override { return GetSystemMetrics(SM_CXVSCROLL); }

    static POINT ClientOriginInWindow(HWND w)
    {
        // GetWindowRect and ClientToScreen both answer in screen coordinates, and their difference
        // no longer depends on where the window stands. A window at (100, 50) whose client area
        // begins at (102, 72) gives (2, 22).
        RECT window{};
        GetWindowRect(w, &window);
        POINT origin{0, 0};
        ::ClientToScreen(w, &origin);
        return POINT{origin.x - window.left, origin.y - window.top};
    }

private:
    // The auto-expand delay of a drag hovering over a node runs on the class library's timer clock
    // (window timers unless a test installed its own clock) and arrives as the window's timer 1.
    void StartExpandTimer(unsigned milliseconds)
    {
        if (!Window.load())
            return;
        // The timer object is made on the first hover that needs one and reused afterwards. It
        // stays off until its handler and interval are in place.
        if (!m_expand_timer) {
            m_expand_timer = std::make_unique<ui::Timer>();
            m_expand_timer->SetEnabled(false);
            m_expand_timer->SetOnTimer([this](core::Object*) {
                // One shot: switched off before the message goes out, because what handles the
                // message may start the delay again, and switching off afterwards would cancel
                // that new delay. Nothing of the port is touched after the send, whose handlers
                // may have freed the tree.
                m_expand_timer->SetEnabled(false);
                if (HWND w = Window.load())
                    SendMessageW(w, WM_TIMER, ExpandTimer, 0);
            });
        }
        ++m_timer_calls;
        // Off and on again, so that a delay already running begins anew with the new length. A
        // length of 0 is raised to 1 ms.
        m_expand_timer->SetEnabled(false);
        m_expand_timer->SetInterval(std::max(1u, milliseconds));
        m_expand_timer->SetEnabled(true);
    }

    TVirtualTreeControl& m_control;
    std::unique_ptr<ui::Timer> m_expand_timer;
    uint32_t m_timers = 0;       // bit per timer id this window has running
    uint64_t m_timer_calls = 0;  // calls made to the system's timer functions
    std::atomic<bool> m_redraw_off = false;

    static uint32_t TimerBit(unsigned id) { return id < 32 ? 1u << id : 0u; }
};

uint64_t TVirtualTreeControl::SystemTimerCalls() const { return m_port->TimerCalls(); }

// ---------------------------------------------------------------- life cycle

TVirtualTreeControl::TVirtualTreeControl(core::Component* owner)
    : TVirtualTreeControl(owner, NewOptions<TCustomVirtualTreeOptions>, NewHeader<TVTHeader>)
{
}

TVirtualTreeControl::TVirtualTreeControl(core::Component* owner, TTreeOptionsClass options, TVTHeaderClass header)
    : ui::CustomControl(owner), TTreeViewport(nullptr, options, header), m_port(std::make_unique<Port>(*this))
{
    InitializeTreeUnit();
    // From here on the tree reaches its window through the port. The port is a member of this
    // class and is destroyed before the base that points to it, so the destructor has to take it
    // back with SetWindowPort(nullptr).
    SetWindowPort(m_port.get());
    SetControlHolder(&HoldControl);
    SetControlStyle((ControlStyle() | ui::csCaptureMouse | ui::csOpaque) & ~ui::ControlStyles(ui::csSetCaption));
    SetBounds(Left(), Top(), 200, 100);
    SetTabStop(true);
    SetParentColor(false);
    SetColor(ui::clWindow);
    // Set directly: SetCheckImageKind returns at once for the kind that is already set, so going
    // through it with the default kind would leave m_check_images null.
    m_check_images = CheckImagesOfKind(m_check_image_kind);
    AfterConstruction();
}

TVirtualTreeControl::~TVirtualTreeControl()
{
    BeginDestruction();
    DetachTransferObjects(this);
    // Needs the window: it stops the scroll timer, gives back the capture and destroys the panning
    // window and its bitmap. After DestroyHandle it could no longer tell whether the capture was
    // the tree's.
    EndWheelPanning();
    // The nodes are freed while this class is still whole, so FreeNodeRecord of this class runs
    // for them. In the base's destructor the override would be out of reach.
    Clear();
    // What runs after this body (the base's own clear) is no longer the control's code: no hold.
    SetControlHolder(nullptr);
    // Destroying the window sends WM_NCDESTROY through DispatchTreeMessage, which uses the port to
    // stop timers and to forget the handle. The port may therefore be detached only after this
    // call.
    DestroyHandle();
    SetWindowPort(nullptr);
}

void TVirtualTreeControl::HoldControl(TBaseVirtualTree& tree, ReleaseScope::ControlHold& hold) noexcept
{
    // The hold offers raw storage aligned as a pointer array; a MethodEntry that outgrows it must
    // fail to compile instead of writing past the end.
    static_assert(sizeof(MethodEntry) <= sizeof hold.record && alignof(MethodEntry) <= alignof(void*));
    // The entry is built in the caller's storage, so nothing is allocated and the function can
    // keep its noexcept. Whoever receives the hold must call hold.end exactly once, as nothing
    // else runs the entry's destructor. The cast down is valid because the constructor of this
    // class installs the function for its own object.
    new (hold.record) MethodEntry(static_cast<TVirtualTreeControl*>(&tree));
    hold.end = [](ReleaseScope::ControlHold& h) noexcept {
        std::launder(reinterpret_cast<MethodEntry*>(h.record))->~MethodEntry();
    };
}

void TVirtualTreeControl::Invalidate() { TTreeViewport::Invalidate(); }

bool TVirtualTreeControl::CanFocus() const
{
    if (!ui::CustomControl::CanFocus())
        return false;
    // A control without a form is judged by the class library's answer alone. With one, the form
    // has to be enabled and visible as well, since Windows gives no focus to a control inside a
    // disabled window.
    ui::Form* form = ParentForm();
    return !form || (form->Enabled() && form->Visible());
}

void TVirtualTreeControl::Assign(const TVirtualTreeControl& source)
{
    // Several setters below act at once: a changed border style recreates the window, a changed
    // bevel recalculates its frame. The scope spans the whole copy, so a Release of the form asked
    // for by a handler on the way waits until the last property is set.
    ReleaseScope releaseScope(*this);
    AssignView(source);
    SetAlign(source.Align());
    SetBiDiMode(source.BiDiMode());
    SetBevelEdges(source.m_bevel_edges);
    SetBevelInner(source.m_bevel_inner);
    SetBevelKind(source.m_bevel_kind);
    SetBevelOuter(source.m_bevel_outer);
    SetBevelWidth(source.m_bevel_width);
    SetBorderStyle(source.m_border_style);
    SetBorderWidth(source.m_border_width);
    SetColor(source.GetColor());
    SetCtl3D(source.m_ctl3d);
    SetEnabled(source.Enabled());
    SetFont(source.Font());
    SetHotCursor(source.m_hot_cursor);
    SetCheckImageKind(source.m_check_image_kind);
    SetDefaultPasteMode(source.m_default_paste_mode);
    SetDragImageKind(source.m_drag_image_kind);
    SetHintAnimation(source.m_hint_animation);
    SetHintMode(source.m_hint_mode);
    SetParentColor(source.ParentColor());
    SetParentFont(source.ParentFont());
    SetParentShowHint(source.ParentShowHint());
    SetShowHint(source.ShowHint());
    SetTabStop(source.TabStop());
    // A negative order means that the source has no place in a tab order; this tree then keeps its
    // own.
    if (source.TabOrder() >= 0)
        SetTabOrder(source.TabOrder());
    SetDragMode(source.DragMode());
    SetVisible(source.Visible());
    // Anchors, constraints, docking, IME and a control's own popup menu are not properties of the
    // class library's controls; there is nothing of them to copy.
}

void TVirtualTreeControl::SetBackgroundOffsetX(int value)
{
    if (value == m_background_offset_x)
        return;
    m_background_offset_x = value;
    Invalidate();
}

void TVirtualTreeControl::SetBackgroundOffsetY(int value)
{
    if (value == m_background_offset_y)
        return;
    m_background_offset_y = value;
    Invalidate();
}

void TVirtualTreeControl::SetCheckImageKind(TCheckImageKind value)
{
    if (value == m_check_image_kind)
        return;
    m_check_image_kind = value;
    // A null answer means that the kind has no shared list, and the custom one takes its place.
    // That may be null too, so users of CheckImages have to expect null.
    ui::ImageList* shared = CheckImagesOfKind(value);
    m_check_images = shared ? shared : m_custom_check_images;
    // No repaint without a window, while loading or inside BeginUpdate: there is nothing on screen
    // to renew, or the tree is still changing.
    if (HandleAllocated() && UpdateCount() == 0 && !Loading())
        Invalidate();
}

void TVirtualTreeControl::SetCustomCheckImages(ui::ImageList* value)
{
    if (value == m_custom_check_images)
        return;
    if (ui::ImageList* old = m_custom_check_images) {
        // The list in use is dropped only when it is the old custom one; a shared list chosen by
        // another kind stays.
        if (m_check_images == old)
            m_check_images = nullptr;
        // (A list that is being freed has dropped its change links already.)
        if (ui::ImageList* sender = m_custom_check_link.Sender())
            sender->UnRegisterChanges(&m_custom_check_link);
        // Cleared before HoldsImageList is asked: that method compares the list with this very
        // field and would otherwise answer true for the list being let go, and the free notice
        // would stay for good. A descendant may still hold the same list in another role, and then
        // the notice has to stay.
        m_custom_check_images = nullptr;
        if (!HoldsImageList(old))
            old->RemoveFreeNotification(this);
    }
    m_custom_check_images = value;
    if (value) {
        // The handler is made once and serves whatever list the link is registered with later. It
        // captures the tree, so it tests for destruction: a list may report a change while the
        // tree is going down.
        if (!m_custom_check_link.OnChange)
            m_custom_check_link.OnChange = [this] {
                if (!TBaseVirtualTree::Destroying())
                    Invalidate();
            };
        value->RegisterChanges(&m_custom_check_link);
        value->FreeNotification(this);
        // Setting a custom list does not select it. With another kind it is kept, and
        // SetCheckImageKind(ckCustom) picks it up.
        if (m_check_image_kind == ckCustom)
            m_check_images = value;
    }
    if (!Loading())
        Invalidate();
}

void TVirtualTreeControl::Notification(core::Component* component, core::Operation operation)
{
    // References are dropped before the class library hears of the removal. The answer of
    // DropReference is not needed here; it serves overrides that look after further references.
    if (operation == core::opRemove && component != this)
        DropReference(component);
    ui::CustomControl::Notification(component, operation);
}

bool TVirtualTreeControl::DropReference(core::Component* component)
{
    // Nothing is called on the list in this method, as it may be in the middle of its own
    // destruction: only pointers are compared and cleared. A component the tree does not refer to
    // is answered false and changes nothing.
    if (!m_custom_check_images || component != static_cast<core::Component*>(m_custom_check_images))
        return false;
    if (m_check_images == m_custom_check_images)
        m_check_images = nullptr;
    m_custom_check_images = nullptr;
    m_check_image_kind = ckSystemDefault; // the field: no setter reaction
    m_check_images = CheckImagesOfKind(ckSystemDefault);
    if (!TBaseVirtualTree::Destroying())
        Invalidate();
    return true;
}

void TVirtualTreeControl::HookCanvasFont(ui::Canvas& canvas)
{
    // Hooking twice would store our own handler as the old one, and the first font change would
    // then call itself without end. Nested calls are not counted: the first unhook removes the
    // hook.
    if (m_font_hooked)
        return;
    m_font_hooked = true;
    m_old_font_change = canvas.Font().OnChange;
    // The former handler still runs after the flag is set, so whoever listened to the font goes on
    // hearing of it. The flag stays set until ClearFontChangedFlag; the caller clears it before
    // the span it wants to watch.
    canvas.Font().OnChange = [this] {
        m_font_changed = true;
        if (m_old_font_change)
            m_old_font_change();
    };
}

void TVirtualTreeControl::UnhookCanvasFont(ui::Canvas& canvas)
{
    if (!m_font_hooked)
        return;
    // Has to be the canvas that was hooked: the saved handler is put back here, and on another
    // canvas it would replace a handler that was never saved.
    canvas.Font().OnChange = m_old_font_change;
    m_old_font_change = nullptr;
    m_font_hooked = false;
}

// ---------------------------------------------------------------- frame properties

void TVirtualTreeControl::SetBorderStyle(TBorderStyle value)
{
    if (value == m_border_style)
        return;
    m_border_style = value;
    // The border is a window style decided in CreateParams, so a change takes a new window. A tree
    // without one has the value picked up when its window is made.
    RecreateWnd();
}

void TVirtualTreeControl::SetCtl3D(bool value)
{
    if (value == m_ctl3d)
        return;
    m_ctl3d = value;
    // CreateParams looks at Ctl3D for a single border alone; with bsNone the styles would come out
    // the same and the window can stay.
    if (m_border_style == bsSingle)
        RecreateWnd();
}

void TVirtualTreeControl::SetBevelKind(TBevelKind value)
{
    if (value == m_bevel_kind)
        return;
    m_bevel_kind = value;
    // The bevel is drawn by PaintBorder and is no window style, so the window is kept: the header
    // is placed anew and the frame is recalculated and repainted.
    HeaderFrameChanged();
}

void TVirtualTreeControl::SetBevelInner(TBevelCut value)
{
    m_bevel_inner = value;
    HeaderFrameChanged();
}

void TVirtualTreeControl::SetBevelOuter(TBevelCut value)
{
    m_bevel_outer = value;
    HeaderFrameChanged();
}

void TVirtualTreeControl::SetBevelEdges(TBevelEdges value)
{
    m_bevel_edges = value;
    HeaderFrameChanged();
}

void TVirtualTreeControl::SetBevelWidth(int value)
{
    // A bevel edge that is switched on takes at least one pixel; 0 and negative widths become 1.
    // Having no bevel is expressed by bkNone or bvNone, not by the width.
    m_bevel_width = std::max(1, value);
    HeaderFrameChanged();
}

void TVirtualTreeControl::SetBorderWidth(int value)
{
    m_border_width = std::max(0, value);
    HeaderFrameChanged();
}

// ---------------------------------------------------------------- window creation and loading

void TVirtualTreeControl::CreateParams(ui::CreateParamsRec& params)
{
    ui::CustomControl::CreateParams(params);
    // WS_CLIPCHILDREN keeps the tree's painting off its child windows, and WS_CLIPSIBLINGS keeps
    // it off controls that overlap the tree.
    params.Style |= WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    switch (ScrollBarOptions().ScrollBars()) {
    case ssHorizontal: params.Style |= WS_HSCROLL; break;
    case ssVertical: params.Style |= WS_VSCROLL; break;
    case ssBoth: params.Style |= WS_HSCROLL | WS_VSCROLL; break;
    default: break;
    }
    // With these class styles Windows invalidates the whole client area when the size changes;
    // without them just the newly uncovered part. They are removed explicitly, as the base may
    // have set them. Being class styles, they take effect with the next window.
    if (TreeOptions().MiscOptions() & toFullRepaintOnResize)
        params.ClassStyle |= CS_HREDRAW | CS_VREDRAW;
    else
        params.ClassStyle &= ~UINT(CS_HREDRAW | CS_VREDRAW);
    if (m_border_style == bsSingle) {
        // Client edge and plain border exclude each other. BorderDimensions adds up both styles
        // from the live window, so having the two together would make the frame count as thicker.
        if (m_ctl3d) {
            params.ExStyle |= WS_EX_CLIENTEDGE;
            params.Style &= ~DWORD(WS_BORDER);
        } else {
            params.Style |= WS_BORDER;
        }
    } else {
        params.Style &= ~DWORD(WS_BORDER);
    }
    // The tree mirrors its own drawing; the window only learns the reading order, the alignment and
    // the side of the vertical scroll bar (no mirrored layout of the device context).
    if (UseRightToLeftReading())
        params.ExStyle |= WS_EX_RTLREADING;
    if (UseRightToLeftAlignment())
        params.ExStyle |= WS_EX_RIGHT;
    if (UseRightToLeftScrollBar())
        params.ExStyle |= WS_EX_LEFTSCROLLBAR;
}

void TVirtualTreeControl::BiDiModeChanged()
{
    // The reading order, the alignment and the scroll bar's side are extended styles set in
    // CreateParams, hence the new window. Without a window there is nothing to do: the mode is
    // read when one is made.
    if (HandleAllocated())
        RecreateWnd();
}

void TVirtualTreeControl::CreateWnd()
{
    // Reached from the application (a form shown): the state, width and scroll handlers run inside.
    ReleaseScope releaseScope(*this);
    // While this state is on, HandleSize leaves the sizes sent during creation alone. The header
    // and the scroll bars are settled once, at the end of this method.
    ChangeStates(tsWindowCreating, 0);
    try {
        ui::CustomControl::CreateWnd();
    } catch (...) {
        // Must be left on a failure too: a tree stuck in tsWindowCreating would ignore the sizes
        // of its later windows.
        ChangeStates(0, tsWindowCreating);
        throw;
    }
    ChangeStates(0, tsWindowCreating);
    m_port->SetWindow(HandleIfAllocated());
    // Handles opened for an earlier window or during creation go first; ThemeData opens them again
    // for this window when a part asks. UpdateThemeState then decides whether themes are used at
    // all.
    CloseThemes();
    UpdateThemeState();
    // Makes up for what HandleSize skipped during creation: the header's rectangle first, then the
    // column widths, then the scroll bars, whose range depends on those widths.
    UpdateHeaderRect();
    if (Header().States() & hsNeedScaling)
        Header().ApplyHeaderConstraints();
    if (Header().Options() & hoAutoResize)
        Header().Columns().FitAutoSizeColumn(false);
    UpdateScrollBars(true);
    UpdateHeaderRect();
}

// The class library builds forms in code and reads no stored form definitions, so the form filer's
// extra properties of a tree ("Columns", and "Options" in its older layout, whose "vo" names meant
// the "to" options of today) have no reader to serve; a form sets the properties between
// SetLoading(true) and Loaded().
void TVirtualTreeControl::Loaded()
{
    ReleaseScope releaseScope(*this);
    ui::CustomControl::Loaded();
    SetLoading(false);
    if ((TreeStates() & tsNeedRootCountUpdate) && RootNode()->ChildCount > 0) {
        ChangeStates(0, tsNeedRootCountUpdate);
        TVTMiscOptions misc = TreeOptions().MiscOptions();
        // The option is lifted while the nodes are made, so that a read-only tree cannot refuse
        // its own stored rows. Both ways out put back the options saved in misc.
        TreeOptions().SetMiscOptions(TVTMiscOptions(misc & ~toReadOnly));
        uint32_t count = RootNode()->ChildCount;
        // While loading, the root held a bare count without nodes behind it. It goes back to 0 so
        // that SetChildCount builds the nodes for real: a stored count of 5 goes from 5 to 0 and
        // then up to 5 with five nodes made.
        RootNode()->ChildCount = 0;
        BeginUpdate();
        try {
            SetChildCount(RootNode(), count);
        } catch (...) {
            // The update opened above has to be closed on the failing path as well, or the tree
            // would stay locked in it. The options follow, and then the error goes on to the
            // caller.
            EndUpdate();
            TreeOptions().SetMiscOptions(misc);
            throw;
        }
        EndUpdate();
        TreeOptions().SetMiscOptions(misc);
    }
    Updating();
    struct Done {
        TVirtualTreeControl& tree;
        // Pairs with Updating() above from a destructor, so that the component leaves its updating
        // state even when one of the column steps raises.
        ~Done() { tree.Updated(); }
    } done{*this};
    Header().ClampMainColumn();
    Header().Columns().RebuildPositionArray();
    if (TreeOptions().AutoOptions() & toAutoBidiColumnOrdering)
        Header().Columns().ResetColumnOrder(UseRightToLeftAlignment());
    Header().RecalculateHeaderFrame();
    if (Header().Options() & hoAutoResize)
        Header().Columns().FitAutoSizeColumn(true);
}

// ---------------------------------------------------------------- frame geometry

TSize TVirtualTreeControl::BorderDimensions() const
{
    TSize size;
    HWND w = HandleIfAllocated();
    if (!w)
        return size;
    // The styles come from the live window and not from the properties, so the answer fits the
    // window that exists, also between a property change and the new window. A client edge with
    // system metrics of 2 gives (-2, -2), which InflateRect can take as it is.
    LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
    LONG_PTR exStyle = GetWindowLongPtrW(w, GWL_EXSTYLE);
    if (style & WS_BORDER)
        size.cx -= 1, size.cy -= 1;
    if (style & WS_THICKFRAME)
        size.cx -= GetSystemMetrics(SM_CXFIXEDFRAME), size.cy -= GetSystemMetrics(SM_CYFIXEDFRAME);
    if (exStyle & WS_EX_CLIENTEDGE)
        size.cx -= GetSystemMetrics(SM_CXEDGE), size.cy -= GetSystemMetrics(SM_CYEDGE);
    return size;
}

void TVirtualTreeControl::UpdateHeaderRect()
{
    TSize border = BorderDimensions();
    TRect r{0, 0, Width(), Height()};
    r.Left -= border.cx, r.Top -= border.cy, r.Right += border.cx, r.Bottom += border.cy;
    int bevel = 0;
    if (m_bevel_kind != bkNone)
        bevel = (m_bevel_inner != bvNone ? m_bevel_width : 0) + (m_bevel_outer != bvNone ? m_bevel_width : 0);
    int insetX = m_border_width + ((m_bevel_edges & beLeft) ? bevel : 0);
    int insetY = m_border_width + ((m_bevel_edges & beTop) ? bevel : 0);
    r.Left += insetX, r.Right -= insetX, r.Top += insetY, r.Bottom -= insetY;
    // A hidden header keeps its place but has no height, and a window too narrow for its frame
    // gets an empty rectangle. In both cases the hit test and HandleNCPaint find no header area.
    if (!(Header().Options() & hoVisible))
        r.Bottom = r.Top;
    else if (r.Left > r.Right)
        r = TRect{};
    else
        r.Bottom = r.Top + Header().Height();
    SetHeaderRect(r);
}

void TVirtualTreeControl::HeaderFrameChanged()
{
    if (!HandleAllocated())
        return;
    m_port->FrameChanged();
}

void TVirtualTreeControl::RedrawFrame()
{
    // Without a rectangle or region the whole client area is invalidated together with the frame.
    // There is no RDW_UPDATENOW: the painting waits for its turn in the message loop.
    if (HWND w = HandleIfAllocated())
        RedrawWindow(w, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_NOERASE | RDW_NOCHILDREN);
}

void TVirtualTreeControl::PaintBorder(HDC windowDC)
{
    if (m_bevel_kind == bkNone && m_border_width == 0)
        return;
    TSize border = BorderDimensions();
    RECT r{0, 0, Width(), Height()};
    // The dimensions are negative, so this shrinks the rectangle to the inside of the system's
    // border. The untouched copy taken next is what gets filled at the end, limited by clipping.
    InflateRect(&r, border.cx, border.cy);
    RECT outer = r;
    if (m_bevel_kind != bkNone) {
        UINT inner = m_bevel_inner == bvLowered ? BDR_SUNKENINNER : m_bevel_inner == bvRaised ? BDR_RAISEDINNER : 0;
        UINT outerEdge = m_bevel_outer == bvLowered ? BDR_SUNKENOUTER : m_bevel_outer == bvRaised ? BDR_RAISEDOUTER : 0;
        UINT kind = m_bevel_kind == bkSoft ? BF_SOFT : m_bevel_kind == bkFlat ? BF_FLAT : 0;
        // The TBevelEdge values 1, 2, 4 and 8 are the same bits as BF_LEFT, BF_TOP, BF_RIGHT and
        // BF_BOTTOM, so the set can be passed on unchanged. Renumbering the enum would break this
        // line.
        DrawEdge(windowDC, &r, inner | outerEdge, UINT(m_bevel_edges) | kind | (m_ctl3d ? 0 : BF_MONO));
        int bevel = (m_bevel_inner != bvNone ? m_bevel_width : 0) + (m_bevel_outer != bvNone ? m_bevel_width : 0);
        if (m_bevel_edges & beLeft)
            r.left += bevel;
        if (m_bevel_edges & beTop)
            r.top += bevel;
        if (m_bevel_edges & beRight)
            r.right -= bevel;
        if (m_bevel_edges & beBottom)
            r.bottom -= bevel;
    }
    // Two clipping steps leave a ring as wide as m_border_width: first nothing outside the bevel's
    // inner side, then nothing inside the border. From (4, 4, 196, 96) with a border of 3 the
    // middle (7, 7, 193, 93) is cut out, and filling the large rectangle paints just the 3 pixels
    // between.
    IntersectClipRect(windowDC, r.left, r.top, r.right, r.bottom);
    InflateRect(&r, -m_border_width, -m_border_width);
    ExcludeClipRect(windowDC, r.left, r.top, r.right, r.bottom);
    HBRUSH brush = CreateSolidBrush(ui::ColorToRGB(ui::Color(Colors().Color(TVTColors::BorderColor))));
    FillRect(windowDC, &outer, brush);
    DeleteObject(brush);
}

// ---------------------------------------------------------------- default painting

void TVirtualTreeControl::PaintWindow(HDC dc)
{
    RECT clip{};
    // A device context without a usable clip box has the whole client area painted, so a caller
    // who set no clipping gets a complete picture.
    if (GetClipBox(dc, &clip) == NULLREGION || clip.right <= clip.left)
        GetClientRect(HandleIfAllocated(), &clip);
    ui::Canvas& canvas = Canvas();
    canvas.SetHandle(dc);
    canvas.Font().Assign(Font());
    canvas.SetBrushColor(GetColor());
    // The device context belongs to this paint pass. The guard detaches it from the shared canvas
    // on both ways out, or later drawing would go to a context that is no longer ours.
    struct Release {
        ui::Canvas& canvas;
        ~Release() { canvas.SetHandle(nullptr); }
    } release{canvas};
    {
        // Left also when a handler raises; told once the pass is over.
        struct Leave {
            TVirtualTreeControl& tree;
            // ChangeStatesLater only records the change. A destructor may run while an error is on
            // its way, and calling the application's state handler there could raise a second one
            // and end the program.
            ~Leave() { tree.ChangeStatesLater(0, tsPainting); }
        } leave{*this};
        ChangeStates(tsPainting, 0);
        PaintTreeArea(canvas, ToTRect(clip));
    }
    // Reached only when the painting did not raise. Here, outside the guard's destructor, the
    // handlers hear that tsPainting was left, and may raise themselves.
    DeliverStateChanges();
}

void TVirtualTreeControl::PaintTreeArea(ui::Canvas& canvas, const TRect& updateRect)
{
    canvas.SetBrushColor(GetColor());
    canvas.FillRect(ToRECT(updateRect));
}

void TVirtualTreeControl::PaintHeader(HDC dc, const TRect& rect, int hOffset)
{
    RECT area = ToRECT(rect);
    HBRUSH background = CreateSolidBrush(ui::ColorToRGB(ui::Color(Header().Background())));
    FillRect(dc, &area, background);
    DeleteObject(background);
    HFONT oldFont = HFONT(SelectObject(dc, Font().Handle()));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    const TVirtualTreeColumns& columns = Header().Columns();
    // Goes through the columns in display order, not in index order. A column dragged to the front
    // is painted first though its index stays.
    for (TColumnIndex index : columns.PositionToIndex()) {
        const TVirtualTreeColumn& c = columns[index];
        if (!c.Visible())
            continue;
        // The bounds come without scrolling. Fixed columns keep them; the others are moved by the
        // offset, so a column at 100 to 180 with hOffset 30 is painted at 70 to 150.
        int left = 0, right = 0;
        c.GetUnscrolledBounds(left, right);
        if (!c.Fixed())
            left -= hOffset, right -= hOffset;
        RECT cell{rect.Left + left, rect.Top, rect.Left + right, rect.Bottom};
        // Cells that merely touch the area's edge share no pixel with it and are skipped too:
        // right and bottom lie outside a RECT.
        if (cell.left >= area.right || cell.right <= area.left)
            continue;
        DrawEdge(dc, &cell, EDGE_RAISED, BF_RECT | BF_SOFT);
        RECT text = cell;
        InflateRect(&text, -c.Margin(), 0);
        std::wstring caption(c.Text().begin(), c.Text().end());
        UINT align = c.CaptionAlignment() == taCenter ? DT_CENTER : c.CaptionAlignment() == taRightJustify ? DT_RIGHT : DT_LEFT;
        DrawTextW(dc, caption.c_str(), int(caption.size()), &text, align | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    }
    // The font is selected out again because a caller's device context must not keep it: the font
    // can be freed or replaced while the context lives on.
    SelectObject(dc, oldFont);
}

// ---------------------------------------------------------------- text metrics

int TVirtualTreeControl::TextHeight() const
{
    // Measured on the screen's device context, so the answer is there before the tree has a
    // window. The old font is selected back before the context is returned, as the screen's
    // context is shared.
    HDC dc = GetDC(nullptr);
    HFONT old = HFONT(SelectObject(dc, const_cast<TVirtualTreeControl*>(this)->Font().Handle()));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return tm.tmHeight;
}

int TVirtualTreeControl::TextWidth(core::StringView text) const
{
    HDC dc = GetDC(nullptr);
    HFONT old = HFONT(SelectObject(dc, const_cast<TVirtualTreeControl*>(this)->Font().Handle()));
    SIZE size{};
    std::wstring w(text.begin(), text.end());
    GetTextExtentPoint32W(dc, w.c_str(), int(w.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return size.cx;
}

// ---------------------------------------------------------------- messages

THitInfo TVirtualTreeControl::HitAt(LPARAM lparam)
{
    THitInfo info;
    // The coordinates are signed 16-bit numbers. With the mouse captured they can lie left of or
    // above the client area: 0xFFFB has to arrive as -5, not as 65531, and so the casts to short
    // are needed.
    GetHitTestInfoAt(short(LOWORD(lparam)), short(HIWORD(lparam)), true, info);
    return info;
}

bool TVirtualTreeControl::DoMouseWheel(ui::ShiftState shift, int delta, POINT mouse)
{
    EndWheelPanning();
    // The class library's part, with the application's own wheel events, comes first; when it took
    // the wheel the tree does not scroll.
    if (ui::CustomControl::DoMouseWheel(shift, delta, mouse))
        return true;
    // The value stays at 3 if the system setting cannot be read. A setting of one screen per notch
    // arrives as WHEEL_PAGESCROLL and is handed on as UINT_MAX, which HandleWheel must read as a
    // page and not as a number of lines.
    UINT lines = 3;
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    HandleWheel(delta, (shift & ui::ssShift) != 0, (shift & ui::ssCtrl) != 0, lines == WHEEL_PAGESCROLL ? UINT_MAX : lines);
    return true;
}

void TVirtualTreeControl::Resize()
{
    ui::CustomControl::Resize();
}

void TVirtualTreeControl::KeyDown(WORD& key, ui::ShiftState shift)
{
    // The application's key events run first and may set key to 0 to consume it. A key that
    // scrolled is set to 0 here for the same reason: callers further up then leave it alone.
    ui::CustomControl::KeyDown(key, shift);
    if (key != 0 && ScrollByKey(key, shift))
        key = 0;
}

void TVirtualTreeControl::DoScroll(int deltaX, int deltaY) { TTreeViewport::DoScroll(deltaX, deltaY); }

void TVirtualTreeControl::HandleScrollMessage(ui::Message& message, TScrollBarKind bar)
{
    SCROLLINFO si{};
    si.cbSize = sizeof(si);
    // The thumb's position is asked for because the message carries just its low 16 bits: a
    // position of 70000 would arrive as 4464, and dragging in a long tree would jump back.
    si.fMask = SIF_TRACKPOS;
    GetScrollInfo(HandleIfAllocated(), bar == TScrollBarKind::Vertical ? SB_VERT : SB_HORZ, &si);
    TScrollCode code = TScrollCode(LOWORD(message.WParam));
    HandleScrollRequest(bar, code, si.nTrackPos);
    if (code == scEndScroll && bar == TScrollBarKind::Vertical)
        RedrawFrame();
    message.Result = 0;
}

void TVirtualTreeControl::HandleSize(ui::Message& message)
{
    ui::CustomControl::WndProc(message);
    // Nothing is fitted while the window is being created (CreateWnd does it at the end) or when
    // no client line is left, as in a minimised window: column widths fitted to such a size would
    // be wrong for the real one.
    if (!HandleAllocated() || (TreeStates() & tsWindowCreating) || ClientHeight() < 1)
        return;
    if (TreeStates() & tsSizing) {
        // A scroll bar that the pass under way shows or hides changes the client size again; that size
        // is fitted once the current pass is done, or the auto-size column would keep the bar's width.
        m_size_pending = true;
        return;
    }
    struct Leave {
        TVirtualTreeControl& tree;
        ~Leave()
        {
            tree.m_size_pending = false;
            tree.ChangeStatesLater(0, tsSizing);
        }
    } leave{*this};
    ChangeStates(tsSizing, 0);
    // A bar that comes with one width and goes with the next could toggle for ever: a few passes
    // settle every real case (vertical bar, then horizontal bar, then the size they leave).
    constexpr int MaxSizePasses = 4;
    // Each pass fits the columns to the client width as it stands and then updates the bars. When
    // a vertical bar 17 wide appears in a client 200 wide, the nested WM_SIZE marks
    // m_size_pending, and the second pass fits the columns to 183. Without a nested size the loop
    // ends after the first pass.
    for (int pass = 0; pass < MaxSizePasses; ++pass) {
        m_size_pending = false;
        UpdateHeaderRect();
        if (Header().Options() & hoAutoResize)
            Header().Columns().FitAutoSizeColumn(false);
        else
            Header().ApplyHeaderConstraints();
        // Comes before the scroll bars, as it can change column widths and with them the
        // horizontal range.
        Header().Columns().DistributeSpringWidth();
        UpdateScrollBars(true);
        if (!m_size_pending || ClientHeight() < 1)
            break;
    }
    // Columns place the editor as their widths change; without them the cell follows the client.
    if ((TreeStates() & tsEditing) && !Header().UseColumns())
        PlaceEditorHook();
}

void TVirtualTreeControl::HandleTimer(ui::Message& message)
{
    unsigned id = unsigned(message.WParam);
    switch (id) {
    case ScrollTimer:
        // The first tick ends the waiting time before auto-scrolling begins: the same timer is set
        // again with the repeat interval, and the state passes from pending to scrolling. Later
        // ticks skip this and only scroll.
        if (TreeStates() & tsScrollPending) {
            CancelHint();
            m_port->SetTimer(ScrollTimer, AutoScrollInterval());
            ChangeStates(tsScrolling, tsScrollPending);
        }
        ScrollOnTimer();
        break;
    case ChangeTimer:
    case StructureChangeTimer:
        TimerFired(id);
        break;
    case HeaderTimer:
        m_port->KillTimer(id);
        break;
    default:
        TreeTimer(id);
        break;
    }
    message.Result = 0;
}

// A timer that no descendant handles is stopped at its first tick; window timers repeat, and it
// would fire on for nothing.
void TVirtualTreeControl::TreeTimer(unsigned id) { m_port->KillTimer(id); }

// ---------------------------------------------------------------- drags of the class library

HRESULT TVirtualTreeControl::HandleOLEDragOver(core::Object* source, DWORD keyState, POINT pt, DWORD& effect,
                                               TDragState state)
{
    (void)source, (void)keyState, (void)pt, (void)state;
    // Success with no effect: HandleDragMessage turns this into the answer 0, and the drag is
    // shown as not accepted over this tree.
    effect = DROPEFFECT_NONE;
    return S_OK;
}

void TVirtualTreeControl::DoVCLDragDrop(core::Object* source, POINT pt, DWORD effect, TDropMode mode)
{
    (void)source, (void)pt, (void)effect, (void)mode;
}

void TVirtualTreeControl::FreeNodeRecord(PVirtualNode node)
{
    // Runs before the base frees the record, while the pointer can still be compared. A target
    // left standing would be put back by the drop and then used after it was freed.
    if (node == m_drag_drop_target)
        m_drag_drop_target = nullptr;
    // The end of a move deletes the dragged nodes: one freed meanwhile must not be among them.
    std::erase(m_drag_selection, node);
    TTreeViewport::FreeNodeRecord(node);
}

void TVirtualTreeControl::HandleDragMessage(ui::Message& message)
{
    auto* rec = reinterpret_cast<TDragRec*>(message.LParam);
    HWND w = HandleIfAllocated();
    // Without a record or a window there is nothing to decide; docking and cancelled drags belong
    // to the class library. These go to the base unchanged.
    if (!rec || rec->Docking || !w || message.WParam == dmDragCancel) {
        ui::CustomControl::WndProc(message);
        return;
    }
    core::Object* source = rec->Source;
    // Handlers get the control being dragged as the source. With tsUserDragObject, where the
    // application supplied a drag object of its own, they get that object.
    if (rec->Source && !(TreeStates() & tsUserDragObject))
        source = rec->Source->Control;
    // The record holds screen coordinates. HandleOLEDragOver takes them as they are;
    // auto-scrolling, the drop and the search for a child control need the client point.
    POINT client = rec->Pos;
    ::ScreenToClient(w, &client);
    message.Result = 0;
    switch (message.WParam) {
    case dmDragEnter:
    case dmDragLeave:
    case dmDragMove: {
        TDragState state = dsDragMove;
        if (message.WParam == dmDragEnter) {
            ChangeStates(tsVCLDragging, 0);
            state = dsDragEnter;
        } else if (message.WParam == dmDragLeave) {
            ChangeStates(0, tsVCLDragging);
            state = dsDragLeave;
        } else {
            AutoScrollAt(client.x, client.y);
        }
        DWORD keys = 0;
        // The high bit of GetKeyState says whether the key was down when the message was made. The
        // flags are gathered by hand because a class-library drag brings no key state, while
        // HandleOLEDragOver expects the one of an OLE drag.
        auto down = [](int key) { return (GetKeyState(key) & 0x8000) != 0; };
        if (down(VK_SHIFT))
            keys |= MK_SHIFT;
        if (down(VK_CONTROL))
            keys |= MK_CONTROL;
        if (down(VK_MENU))
            keys |= MK_ALT;
        if (down(VK_LBUTTON))
            keys |= MK_LBUTTON;
        if (down(VK_RBUTTON))
            keys |= MK_RBUTTON;
        if (down(VK_MBUTTON))
            keys |= MK_MBUTTON;
        DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
        HRESULT result = HandleOLEDragOver(source, keys, rec->Pos, effect, state);
        // Target and effect are remembered after every step, the leave included, because the drop
        // message brings neither. They have to be read before the leave clears the drop target
        // below.
        m_drag_drop_target = DropTargetNode();
        m_drag_effect = effect;
        // The scroll flag alone is no acceptance: DROPEFFECT_COPY with DROPEFFECT_SCROLL answers
        // 1, DROPEFFECT_SCROLL by itself answers 0, and so does a failed result.
        message.Result = SUCCEEDED(result) && (effect & ~DWORD(DROPEFFECT_SCROLL)) != DROPEFFECT_NONE;
        if (state == dsDragLeave) {
            // The drop that may follow restores the remembered target.
            InvalidateNode(DropTargetNode());
            StoreDropTargetNode(nullptr);
        }
        break;
    }
    case dmDragDrop: {
        InvalidateNode(DropTargetNode());
        StoreDropTargetNode(m_drag_drop_target);
        struct Clear {
            TVirtualTreeControl& tree;
            ~Clear()
            {
                tree.InvalidateNode(tree.DropTargetNode());
                tree.StoreDropTargetNode(nullptr);
                tree.m_drag_drop_target = nullptr;
            }
        } clear{*this};
        // Runs between the restored target and the guard that forgets it, so DropTargetNode is
        // valid for the length of this call. The guard clears it also when a drop handler raises.
        DoVCLDragDrop(source, client, m_drag_effect, LastDropMode());
        break;
    }
    case dmFindTarget: {
        ui::Control* target = ControlAtPos(client, false);
        // The receiver reads the number as a ui::Control*. The tree has two bases, so its own
        // pointer must be converted to that type before it becomes a plain number.
        message.Result = LRESULT(target ? target : static_cast<ui::Control*>(this));
        // The drag is a fact from here on: a pending drag, a delayed edit and a delayed clearing
        // of the selection, all prepared by the button press, are called off.
        ChangeStates(tsVCLDragging, tsVCLDragPending | tsEditPending | tsClearPending);
        break;
    }
    default:
        ui::CustomControl::WndProc(message);
        break;
    }
}

bool TVirtualTreeControl::IsControlAt(int x, int y) const
{
    HWND w = HandleIfAllocated();
    if (!w)
        return false;
    POINT p{x, y};
    ::ClientToScreen(w, &p);
    // Asks the system for the topmost window at the point, so a child control or another window
    // covering the tree there makes the answer false even though the point lies within the tree's
    // bounds.
    return WindowFromPoint(p) == w;
}

void TVirtualTreeControl::ScrollOnTimer()
{
    HWND w = HandleIfAllocated();
    if (!w)
        return;
    POINT screen{};
    GetCursorPos(&screen);
    RECT client{};
    GetClientRect(w, &client);
    // The client rectangle is brought to screen coordinates, where the pointer's position already
    // is. The outside distances further down depend on both being in the same system.
    MapWindowPoints(w, nullptr, reinterpret_cast<POINT*>(&client), 2);
    bool inClient = PtInRect(&client, screen) != FALSE;
    POINT local = screen;
    ::ScreenToClient(w, &local);
    bool panning = (TreeStates() & (tsWheelPanning | tsWheelScrolling)) != 0;
    bool selecting = IsMouseSelecting();
    // With the pointer outside, the view moves on only while a selection band is drawn or the
    // wheel pans.
    if (!selecting && !inClient && !panning)
        return;
    // How far the pointer lies beyond the nearest edge, on both axes as positive numbers; the side
    // is told by local. With client edges at 100 and 300, a pointer at 320 gives 20, one at 90
    // gives 10 and one in between 0.
    TPoint outside{screen.x < client.left ? client.left - screen.x : screen.x > client.right ? screen.x - client.right : 0,
                   screen.y < client.top ? client.top - screen.y : screen.y > client.bottom ? screen.y - client.bottom : 0};
    TPoint delta = ScrollDeltasAt(TPoint{local.x, local.y}, inClient, outside);
    if (selecting) {
        TRect clip{delta.X, delta.Y, ClientWidth() + delta.X, ClientHeight() + delta.Y};
        const bool moved = ApplyOffset(TPoint{OffsetX() + delta.X, OffsetY() + delta.Y}, DefaultScrollUpdateFlags, &clip);
        const bool changed = moved && UpdateRubberBandAfterScroll(TPoint{local.x, local.y});
        if (moved || changed)
            Invalidate();
    } else if (!IsCurrentDropTarget() && (delta.X != 0 || delta.Y != 0)) {
        ApplyOffset(TPoint{OffsetX() + delta.X, OffsetY() + delta.Y});
    }
    // Painted now instead of waiting for the queue: timer ticks and mouse moves would put the
    // paint message off, and the scrolling would look jerky.
    UpdateWindow(w);
    // No direction is left once the pointer is away from the scrolling edges: the timer stops
    // itself. Panning keeps it running, as the pointer may rest near the start and move off again.
    if (ScrollDirections() == 0 && !panning) {
        m_port->KillTimer(ScrollTimer);
        ChangeStates(0, tsScrolling | tsScrollPending);
    }
}

LRESULT CALLBACK TVirtualTreeControl::PanningWindowProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps{};
        HDC dc = BeginPaint(window, &ps);
        // The bitmap's handle is stored with the window after its creation; until then the value
        // is null and nothing is drawn. The bitmap belongs to the tree, so it is selected out
        // before the memory context is deleted and can be freed later by EndWheelPanning.
        auto image = reinterpret_cast<HBITMAP>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (image) {
            HDC memory = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(memory, image);
            BitBlt(dc, 0, 0, 32, 32, memory, 0, 0, SRCCOPY);
            SelectObject(memory, old);
            DeleteDC(memory);
        }
        EndPaint(window, &ps);
        return 0;
    }
    return DefWindowProcW(window, msg, wparam, lparam);
}

void TVirtualTreeControl::BeginWheelPanning(POINT position)
{
    HWND w = HandleIfAllocated();
    if (!w)
        return;
    ReleaseScope releaseScope(*this);
    m_port->KillTimer(ScrollTimer);
    // The two states together mean that it is still open how the panning will end. Releasing the
    // button without a real move leaves tsWheelScrolling, and the view scrolls on until the next
    // press. A move past the drag threshold leaves tsWheelPanning, and the release ends it.
    ChangeStates(tsWheelPanning | tsWheelScrolling, 0);
    SetLastClickPos(TPoint{position.x, position.y});
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW info{};
    info.cbSize = sizeof(info);
    bool registered = GetClassInfoExW(instance, L"VTPanningWindow", &info) != FALSE;
    // A class of this name can be registered with another window procedure, for example by a
    // second copy of this code in the process. Its windows would not paint our image, so the class
    // is registered again with our own.
    if (registered && info.lpfnWndProc != PanningWindowProc) {
        UnregisterClassW(L"VTPanningWindow", instance);
        registered = false;
    }
    if (!registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = PanningWindowProc;
        wc.hInstance = instance;
        wc.lpszClassName = L"VTPanningWindow";
        RegisterClassExW(&wc);
    }
    // The picture shows where the view can go: both ways, sideways only, or up and down. The
    // caller in HandleButton starts panning only when at least one range is larger than the client
    // area.
    bool wide = int(RangeX()) > ClientWidth(), tall = int(RangeY()) > ClientHeight();
    const char* name = wide && tall ? "VT_MOVEALL" : wide ? "VT_MOVEEW" : "VT_MOVENS";
    TPixelStrip image;
    CORE_ASSERT(BuiltinStrip(name, image) && image.Width > 0, u"Invalid wheel panning image.");
    POINT screen = position;
    ::ClientToScreen(w, &screen);
    // The window is 32 by 32, and the offset of 16 puts its centre on the click point.
    m_panning_window = CreateWindowExW(WS_EX_TOOLWINDOW, L"VTPanningWindow", nullptr, WS_POPUP, screen.x - 16,
                                       screen.y - 16, 32, 32, w, nullptr, instance, nullptr);
    // The image as a bitmap, and the window shaped to its opaque pixels.
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = image.Width;
    // A negative height makes the bitmap run from the top line down, so that pixel (x, y) lies at
    // y * Width + x, the order in which the loop writes it. A positive height would turn the image
    // upside down.
    bi.bmiHeader.biHeight = -image.Height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    m_panning_image = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    for (int y = 0; y < image.Height; ++y) {
        int run = -1;
        // Collects opaque stretches of a line and adds each as one rectangle to the region. x runs
        // one step past the line, where opaque is false, so that a stretch touching the right edge
        // is closed as well: in a line of 32 with pixels 30 and 31 opaque, x = 32 adds the piece
        // from 30 to 32.
        for (int x = 0; x <= image.Width; ++x) {
            bool opaque = x < image.Width && image.At(x, y) != stripcolor::Mask;
            if (x < image.Width && bits)
                static_cast<uint32_t*>(bits)[y * image.Width + x] = image.At(x, y);
            if (opaque && run < 0)
                run = x;
            if (!opaque && run >= 0) {
                HRGN piece = CreateRectRgn(run, y, x, y + 1);
                CombineRgn(region, region, piece, RGN_OR);
                DeleteObject(piece);
                run = -1;
            }
        }
    }
    if (m_panning_window) {
        SetWindowRgn(m_panning_window, region, FALSE); // the window owns the region now
        SetWindowLongPtrW(m_panning_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(m_panning_image));
        ShowWindow(m_panning_window, SW_SHOWNOACTIVATE);
    } else {
        DeleteObject(region);
    }
    if (GetFocus() != w && CanFocus())
        ::SetFocus(w);
    // With the capture the tree hears moves and presses outside its window, which steer and end
    // the panning.
    SetCapture(w);
    m_port->SetTimer(ScrollTimer, 20);
}

void TVirtualTreeControl::EndWheelPanning()
{
    // Callers need not know whether panning runs: without it the call does nothing, so capture and
    // cursor of other actions are left alone.
    if (!(TreeStates() & (tsWheelPanning | tsWheelScrolling)))
        return;
    ReleaseScope releaseScope(*this);
    m_port->KillTimer(ScrollTimer);
    // A row height drag pressed before the panning began keeps the capture to its release.
    if (GetCapture() == HandleIfAllocated() && !(TreeStates() & (tsNodeHeightTrackPending | tsNodeHeightTracking)))
        ReleaseCapture();
    ChangeStates(0, tsWheelPanning | tsWheelScrolling);
    // The window goes before its bitmap, as it paints from the handle stored with it.
    if (m_panning_window) {
        DestroyWindow(m_panning_window);
        m_panning_window = nullptr;
    }
    if (m_panning_image) {
        DeleteObject(m_panning_image);
        m_panning_image = nullptr;
    }
    // The panning cursors are shared by the unit; only the reference goes.
    m_panning_cursor = nullptr;
    ::SetCursor(ui::CursorHandle(Cursor() == ui::crDefault ? ui::crArrow : Cursor()));
}

void TVirtualTreeControl::UpdatePanningCursor(int x, int y)
{
    bool wide = int(RangeX()) > ClientWidth(), tall = int(RangeY()) > ClientHeight();
    TPoint click = LastClickPos();
    int dx = x - click.X, dy = y - click.Y;
    const char* name;
    // Up to 7 pixels from the click point on both axes the neutral picture stays. Beyond that,
    // offsets from -8 to 8 count as no move on their axis: dx = -20 with dy = 3 gives VT_MOVEW, dx
    // = 5 with dy = -12 gives VT_MOVEN, and both at -20 give VT_MOVENW.
    if (std::abs(dx) > 7 || std::abs(dy) > 7) {
        if (wide && tall) {
            if (dx < -8)
                name = dy < -8 ? "VT_MOVENW" : dy < 9 ? "VT_MOVEW" : "VT_MOVESW";
            else if (dx < 9)
                name = y < click.Y ? "VT_MOVEN" : "VT_MOVES";
            else
                name = dy < -8 ? "VT_MOVENE" : dy < 9 ? "VT_MOVEE" : "VT_MOVESE";
        } else if (wide) {
            name = x < click.X ? "VT_MOVEW" : "VT_MOVEE";
        } else {
            name = y < click.Y ? "VT_MOVEN" : "VT_MOVES";
        }
    } else {
        name = !wide ? "VT_MOVENS" : tall ? "VT_MOVEALL" : "VT_MOVEEW";
    }
    HCURSOR cursor = PanningCursor(name);
    // Called for each mouse move during panning; the cursor is set only when the direction
    // changed.
    if (cursor == m_panning_cursor)
        return;
    m_panning_cursor = cursor;
    ::SetCursor(cursor);
}

void TVirtualTreeControl::HandleButton(ui::Message& message)
{
    TVTSelectionOptions selection = TreeOptions().SelectionOptions();
    // Taken before the message is handled: the application's events may end or begin a header
    // action, and the decision has to rest on the situation at the press.
    bool headerBusy = Header().States() != 0;
    switch (message.Msg) {
    case WM_LBUTTONDOWN: {
        ChangeStates(tsLeftButtonDown, 0);
        if (TreeStates() & (tsWheelPanning | tsWheelScrolling)) {
            // A press during panning only ends it.
            EndWheelPanning();
            break;
        }
        // Stored before the events run, because a handler may ask for the last click position.
        SetLastClickPos(TPoint{short(LOWORD(message.LParam)), short(HIWORD(message.LParam))});
        ui::CustomControl::WndProc(message);
        // The hit test comes after the class library's events: their handlers may have scrolled
        // the tree or removed rows, and a hit taken earlier could name a node that is gone.
        THitInfo info = HitAt(message.LParam);
        MousePressed(message, info);
        break;
    }
    case WM_LBUTTONUP: {
        ChangeStates(0, tsLeftButtonDown | tsNodeHeightTracking | tsNodeHeightTrackPending);
        THitInfo info = HitAt(message.LParam);
        // The other way round than at the press: the tree reacts first, and the application's
        // mouse-up events see what MouseReleased did.
        MouseReleased(message, info);
        ui::CustomControl::WndProc(message);
        break;
    }
    case WM_LBUTTONDBLCLK: {
        ChangeStates(tsLeftDblClick, 0);
        ui::CustomControl::WndProc(message);
        THitInfo info = HitAt(message.LParam);
        MouseDoubleClicked(message, info);
        ChangeStates(0, tsLeftDblClick);
        break;
    }
    case WM_MBUTTONDOWN: {
        ChangeStates(tsMiddleButtonDown, 0);
        if (headerBusy)
            break;
        ui::CustomControl::WndProc(message);
        bool panning = (TreeStates() & (tsWheelPanning | tsWheelScrolling)) != 0;
        // Panning starts only when there is something to scroll on either axis. It takes the press
        // for itself, so the middle button does not select as well; when it cannot start,
        // toMiddleClickSelect gets its turn below.
        if ((TreeOptions().MiscOptions() & toWheelPanning) && !panning &&
            (int(RangeX()) > ClientWidth() || int(RangeY()) > ClientHeight())) {
            BeginWheelPanning(POINT{short(LOWORD(message.LParam)), short(HIWORD(message.LParam))});
            break;
        }
        EndWheelPanning();
        if (selection & toMiddleClickSelect) {
            THitInfo info = HitAt(message.LParam);
            MousePressed(message, info);
        }
        break;
    }
    case WM_MBUTTONUP:
        ChangeStates(0, tsMiddleButtonDown);
        if (TreeStates() & (tsWheelPanning | tsWheelScrolling)) {
            // The button went up without a real move: panning turns into free scrolling and the
            // release does not end it. If tsWheelScrolling was left by a move past the threshold,
            // the button was being held and its release ends everything.
            if (TreeStates() & tsWheelScrolling)
                ChangeStates(0, tsWheelPanning);
            else
                EndWheelPanning();
            break;
        }
        if (headerBusy)
            break;
        ui::CustomControl::WndProc(message);
        if (selection & toMiddleClickSelect) {
            THitInfo info = HitAt(message.LParam);
            MouseReleased(message, info);
        }
        break;
    case WM_MBUTTONDBLCLK:
        ChangeStates(tsMiddleDblClick, 0);
        ui::CustomControl::WndProc(message);
        if (selection & toMiddleClickSelect) {
            THitInfo info = HitAt(message.LParam);
            MouseDoubleClicked(message, info);
        }
        ChangeStates(0, tsMiddleDblClick);
        break;
    case WM_RBUTTONDOWN:
        ChangeStates(tsRightButtonDown, 0);
        if (TreeStates() & (tsWheelPanning | tsWheelScrolling)) {
            EndWheelPanning();
            break;
        }
        if (headerBusy)
            break;
        ui::CustomControl::WndProc(message);
        if (selection & toRightClickSelect) {
            THitInfo info = HitAt(message.LParam);
            MousePressed(message, info);
        }
        break;
    case WM_RBUTTONUP: {
        ChangeStates(0, tsRightButtonDown | tsPopupMenuShown);
        if (headerBusy)
            break;
        CancelHint();
        ui::CustomControl::WndProc(message);
        THitInfo info = HitAt(message.LParam);
        if (selection & toRightClickSelect) {
            // MouseReleased runs handlers that may free the tree. The lifeline lives outside the
            // tree's memory on the stack and can be asked afterwards, before any member is
            // touched.
            const Lifeline lifeline(*this);
            MouseReleased(message, info);
            if (!lifeline.Alive())
                return;
            // The release's handlers (a check, a column click, the selection's change) may have
            // deleted the row: the popup is then asked for no row.
            if (IsDeletedNode(info.HitNode))
                info.HitNode = nullptr;
        }
        ShowNodePopup(info, POINT{short(LOWORD(message.LParam)), short(HIWORD(message.LParam))});
        break;
    }
    case WM_RBUTTONDBLCLK:
        ChangeStates(tsRightDblClick, 0);
        ui::CustomControl::WndProc(message);
        if (selection & toRightClickSelect) {
            THitInfo info = HitAt(message.LParam);
            MouseDoubleClicked(message, info);
        }
        ChangeStates(0, tsRightDblClick);
        break;
    }
}

void TVirtualTreeControl::PrintClientArea(HDC dc)
{
    HWND w = HandleIfAllocated();
    RECT window{};
    POINT origin{0, 0};
    if (!w || !dc || !GetWindowRect(w, &window) || !::ClientToScreen(w, &origin))
        return;
    const int saved = SaveDC(dc);
    // Shifts the origin so that client point (0, 0) lands where the client area lies in the
    // window, for example (2, 22). The clip that follows is given in the shifted coordinates, so
    // the order matters; RestoreDC undoes both.
    OffsetViewportOrgEx(dc, origin.x - window.left, origin.y - window.top, nullptr);
    IntersectClipRect(dc, 0, 0, ClientWidth(), ClientHeight());
    SendMessageW(w, WM_PRINTCLIENT, WPARAM(dc), PRF_CLIENT);
    RestoreDC(dc, saved);
}

void TVirtualTreeControl::HandleNCPaint(ui::Message& message)
{
    HWND w = HandleIfAllocated();
    // The theme paints the edge only if the window has a client edge and the tree's theme could be
    // opened. The same answer is used at the end for PaintThemedBorder, so the edge is kept free
    // and filled together.
    const bool themedEdge =
        w && (TreeStates() & tsUseThemes) && (GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) && ThemeData(L"TREEVIEW");
    if (themedEdge) {
        // The default painting (scroll bars) stays inside the edge, which the theme paints.
        RECT r{};
        GetWindowRect(w, &r);
        InflateRect(&r, -GetSystemMetrics(SM_CXEDGE), -GetSystemMetrics(SM_CYEDGE));
        HRGN inside = CreateRectRgnIndirect(&r);
        // A wParam of 1 means that the whole frame is to be painted and is no region handle. Any
        // other value is a region and is cut down to the part inside the edge.
        if (message.WParam != 1)
            CombineRgn(inside, inside, HRGN(message.WParam), RGN_AND);
        message.Result = DefWindowProcW(w, WM_NCPAINT, WPARAM(inside), 0);
        DeleteObject(inside);
    } else {
        ui::CustomControl::WndProc(message);
    }
    if (!w)
        return;
    HDC dc = GetWindowDC(w);
    if (!dc)
        return;
    struct Release {
        HWND w;
        HDC dc;
        ~Release() { ReleaseDC(w, dc); }
    } release{w, dc};
    if (Header().Options() & hoVisible) {
        TRect r = HeaderRect();
        if (r.Right > r.Left && r.Bottom > r.Top) {
            int saved = SaveDC(dc);
            // Keeps the cells from running over border and scroll bar: a scrolled column may begin
            // left of the header or end right of it.
            IntersectClipRect(dc, r.Left, r.Top, r.Right, r.Bottom);
            PaintHeader(dc, r, EffectiveOffsetX());
            RestoreDC(dc, saved);
        }
    }
    PaintBorder(dc);
    if (themedEdge)
        PaintThemedBorder(dc);
}

// ---------------------------------------------------------------- visual themes

bool TVirtualTreeControl::ThemesEnabled() const { return IsThemeActive() && IsAppThemed(); }

bool TVirtualTreeControl::UsesExplorerTheme() const
{
    return (TreeStates() & tsUseThemes) && (TreeOptions().PaintOptions() & toUseExplorerTheme) && IsWindowsVistaOrLater();
}

HTHEME TVirtualTreeControl::ThemeData(const wchar_t* themeClass)
{
    HWND w = HandleIfAllocated();
    if (!w || !(TreeStates() & tsUseThemes))
        return nullptr;
    // The name picks the slot that keeps the handle; a name other than BUTTON and HEADER shares
    // the tree's slot. An open that failed leaves null there and is tried again at the next call.
    HTHEME& theme = std::wcscmp(themeClass, L"BUTTON") == 0   ? m_button_theme
                    : std::wcscmp(themeClass, L"HEADER") == 0 ? m_header_theme
                                                              : m_tree_theme;
    if (!theme)
        theme = OpenThemeData(w, themeClass);
    return theme;
}

void TVirtualTreeControl::CloseThemes()
{
    for (HTHEME* theme : {&m_tree_theme, &m_button_theme, &m_header_theme}) {
        // The fields go back to null, so ThemeData opens the handles anew on next use. Callers
        // must not hold on to a handle over a theme change.
        if (*theme)
            CloseThemeData(*theme);
        *theme = nullptr;
    }
}

void TVirtualTreeControl::UpdateThemeState()
{
    if ((TreeOptions().PaintOptions() & toThemeAware) && ThemesEnabled()) {
        // The state comes first, as UsesExplorerTheme tests tsUseThemes and would still answer
        // false after the themes had been switched on.
        ChangeStates(tsUseThemes, 0);
        if (UsesExplorerTheme())
            if (HWND w = HandleIfAllocated())
                SetWindowTheme(w, L"explorer", nullptr);
    } else {
        ChangeStates(0, tsUseThemes);
    }
}

void TVirtualTreeControl::ThemeOptionsChanged(TVTPaintOptions value)
{
    (void)value;   // stored already; the window half asks the options itself
    HWND w = HandleIfAllocated();
    if (!w) {
        TTreeViewport::ThemeOptionsChanged(value);
        return;
    }
    // The order counts: old handles closed, the state decided anew, then ThemeChanged, whose
    // overrides draw images and need the new handles.
    CloseThemes();
    UpdateThemeState();
    ThemeChanged();
    RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_VALIDATE | RDW_FRAME);
}

void TVirtualTreeControl::PaintThemedBorder(HDC windowDC)
{
    HTHEME theme = ThemeData(L"TREEVIEW");
    HWND w = HandleIfAllocated();
    if (!theme || !w)
        return;
    RECT window{};
    GetWindowRect(w, &window);
    RECT r{0, 0, window.right - window.left, window.bottom - window.top};
    int saved = SaveDC(windowDC);
    // The inside is cut out of the clipping, so from the full theme background just the edge
    // remains visible. Without this it would cover the header and the client area.
    ExcludeClipRect(windowDC, r.left + GetSystemMetrics(SM_CXEDGE), r.top + GetSystemMetrics(SM_CYEDGE),
                    r.right - GetSystemMetrics(SM_CXEDGE), r.bottom - GetSystemMetrics(SM_CYEDGE));
    DrawThemeBackground(theme, windowDC, 0, 0, &r, nullptr);
    RestoreDC(windowDC, saved);
}

bool TVirtualTreeControl::HandleHeaderMessage(ui::Message& message)
{
    TVTHeader& header = Header();
    TVirtualTreeColumns& columns = header.Columns();
    HWND w = HandleIfAllocated();
    if (!w)
        return false;
    auto clientPoint = [&](bool screen) {
        POINT p{short(LOWORD(message.LParam)), short(HIWORD(message.LParam))};
        if (screen)
            ::ScreenToClient(w, &p);
        return TPoint{p.x, p.y};
    };
    switch (message.Msg) {
    case WM_SETCURSOR: {
        // While the header is busy the cursor stays as it is, even when the pointer has left the
        // splitter; the answer 1 keeps other windows from changing it.
        if (header.States() != 0) {
            message.Result = 1;
            return true;
        }
        POINT p{};
        GetCursorPos(&p);
        ::ScreenToClient(w, &p);
        if (header.IsColumnSplitterHit(TPoint{p.x, p.y})) {
            HCURSOR split = TreeCursor(63);
            ::SetCursor(split ? split : LoadCursorW(nullptr, IDC_SIZEWE));
            message.Result = 1;
            return true;
        }
        return false;
    }
    // The header lies in the non-client area, so a press normally comes as the first message; the
    // second comes while the mouse is captured. A press that is not on a column border is handed
    // back and goes on to the tree.
    case WM_NCLBUTTONDOWN:
    case WM_LBUTTONDOWN: {
        TPoint p = clientPoint(message.Msg == WM_NCLBUTTONDOWN);
        if (!header.IsColumnSplitterHit(p))
            return false;
        m_port->KillTimer(ScrollTimer);
        m_port->KillTimer(EditTimer);
        ChangeStates(0, tsScrollPending | tsScrolling | tsEditPending);
        header.SetTrackStart(p);
        columns.SetHoverIndex(NoColumn);
        header.NotifyBeforeColumnWidthTracking(columns.TrackIndex(), ui::KeyboardShiftState());
        header.EnterStates(hsColumnWidthTrackPending);
        // Keeps moves and the release coming when the pointer leaves the header or the window.
        // Losing the capture ends the tracking through WM_CAPTURECHANGED below.
        SetCapture(w);
        message.Result = 0;
        return true;
    }
    case WM_MOUSEMOVE:
    case WM_NCMOUSEMOVE: {
        if (!(header.States() & (hsColumnWidthTrackPending | hsColumnWidthTracking)))
            return false;
        message.Result = 0;
        // Two steps, pending and tracking, tell a plain click on a border from a real change of
        // width: EndHeaderTracking reports the end of a released tracking only if a move had taken
        // place.
        if (header.States() & hsColumnWidthTrackPending) {
            // The first move only starts the tracking.
            m_port->KillTimer(HeaderTimer);
            header.LeaveStates(hsColumnWidthTrackPending);
            header.EnterStates(hsColumnWidthTracking);
            return true;
        }
        TPoint p = clientPoint(message.Msg == WM_NCMOUSEMOVE);
        TColumnIndex track = columns.TrackIndex();
        if (columns.IsValidColumn(track)) {
            TPoint trackPoint = header.TrackPoint();
            // A handler that ended the tracking (a box taking the capture) or removed columns
            // leaves the width alone.
            if (header.AskColumnWidthTracking(track, ui::KeyboardShiftState(), trackPoint, p) &&
                columns.TrackIndex() == track) {
                header.SetTrackPoint(trackPoint);
                // The width is the distance from the tracked point to the pointer: with the point
                // at 120 and the pointer at 185 it is 65. In a right-to-left layout the column
                // grows to the left and the difference is turned round. A handler may have moved
                // the tracked point, which is why it is stored first.
                columns[track].SetWidth(UseRightToLeftAlignment() ? trackPoint.X - p.X : p.X - trackPoint.X);
                header.Invalidate(track, true);
            }
        }
        // The move is taken even when a handler refused the width, or it would reach the tree and
        // change selection or hot node during the tracking.
        return true;
    }
    case WM_NCLBUTTONUP:
    case WM_LBUTTONUP:
        // Without a tracking the release is not the header's and goes on to the tree and the class
        // library.
        if (!EndHeaderTracking(&message))
            return false;
        message.Result = 0;
        return true;
    case WM_NCLBUTTONDBLCLK:
    case WM_LBUTTONDBLCLK: {
        TPoint p = clientPoint(message.Msg == WM_NCLBUTTONDBLCLK);
        if (!(header.Options() & hoDblClickResize) || !header.IsColumnSplitterHit(p))
            return false;
        TColumnIndex track = columns.TrackIndex();
        message.Result = 0;
        if (columns.IsValidColumn(track) && header.AskColumnWidthDblClickResize(track, p, ui::KeyboardShiftState())) {
            int position = int(columns[track].Position());
            // The fit answers messages while it measures: they may free the tree.
            const Lifeline lifeline(*this);
            header.AutoFitColumns(true, smaUseColumnOption, position, position);
            if (lifeline.Alive())
                header.Invalidate(NoColumn);
        }
        return true;
    }
    case WM_KILLFOCUS:
    case WM_CANCELMODE:
    case WM_CAPTURECHANGED:
        // The focus or the capture going elsewhere, or a menu or a box opening, ends a tracking as
        // Escape does; the tree still hears of it.
        if (message.Msg != WM_CAPTURECHANGED || reinterpret_cast<HWND>(message.LParam) != w)
            EndHeaderTracking();
        return false;
    default:
        return false;
    }
}

bool TVirtualTreeControl::EndHeaderTracking(const ui::Message* release)
{
    TVTHeader& header = Header();
    TVirtualTreeColumns& columns = header.Columns();
    const THeaderStates states = header.States();
    const THeaderStates width = hsColumnWidthTracking | hsColumnWidthTrackPending;
    const THeaderStates height = hsHeightTracking | hsHeightTrackPending;
    if (!(states & (width | height)))
        return false;
    // Left before the capture goes: giving it back comes here again as WM_CAPTURECHANGED.
    header.LeaveStates(width | height);
    if (HWND w = HandleIfAllocated(); w && GetCapture() == w)
        ReleaseCapture();
    if (release) {
        // OnHeaderMouseUp may delete columns, the tracked one among them (the columns keep its
        // index in step), or free the tree.
        const Lifeline lifeline(*this);
        HeaderTrackingReleased(*release);
        if (!lifeline.Alive())
            return true;
    }
    // Read after the release handlers, not before: if they deleted the tracked column the index
    // has become invalid and the steps below are skipped.
    const TColumnIndex track = (states & width) ? columns.TrackIndex() : NoColumn;
    if (states & width)
        columns.SetTrackIndex(NoColumn);
    // A release tells only of a tracking that moved.
    const THeaderStates told = release ? THeaderStates(hsColumnWidthTracking | hsHeightTracking) : width | height;
    // Pressing and releasing without a move leaves only the pending state, which told lacks in
    // that case, so no end is reported. When something else breaks the tracking off, pending
    // counts too, as the press already announced the tracking.
    if (columns.IsValidColumn(track)) {
        header.Invalidate(track);
        if (states & told & width)
            header.NotifyAfterColumnWidthTracking(track);
    }
    if (states & told & height)
        header.NotifyAfterHeightTracking();
    return true;
}

void TVirtualTreeControl::Click()
{
    ReleaseScope releaseScope(*this);
    ui::CustomControl::Click();
}

void TVirtualTreeControl::WndProc(ui::Message& message)
{
    // The class library raises the control's own events (click, mouse, keys, wheel, resize,
    // enter and exit, its drag events, the popup menu of a right click) from this method, for
    // messages sent, posted or performed alike: they run inside this scope, so their checks need
    // not be the tree's.
    ReleaseScope releaseScope(*this);
    DispatchTreeMessage(message);
    // Every message ends with the tree whole: what its structure steps held back is told now.
    // Not at the end of the validation thread's state message: that thread waits for the answer,
    // and a handler's structure change would wait for that thread (the next message tells).
    if (message.Msg != WM_CHANGESTATE || !InSendMessage())
        releaseScope.DeliverStateChanges();
}

void TVirtualTreeControl::DispatchTreeMessage(ui::Message& message)
{
    // Messages arrive while the system is still creating the window, before CreateWnd gets to hand
    // it over. The port learns of it with the first of them, so that the code below can use it.
    if (!m_port->Window.load() && HandleIfAllocated())
        m_port->SetWindow(HandleIfAllocated());
    // The header is asked before the tree, so a press on a column border starts a tracking and
    // does not also select a node or begin a drag.
    if (HandleHeaderMessage(message))
        return;
    if (HandleHintMessage(message))
        return;
    switch (message.Msg) {
    case WM_NCLBUTTONDOWN:
    case WM_NCRBUTTONDOWN:
    case WM_NCMBUTTONDOWN:
        // Windows does not give a control the focus for a click on its header or scroll bars, so
        // it is done here. The message then goes on to its normal handling.
        if (!Focused() && CanFocus())
            SetFocus();
        break;
    case CM_ISVIRTUALTREE:
        message.Result = 1;
        return;
    case CM_DRAG:
        HandleDragMessage(message);
        return;
    case WM_CHANGESTATE:
        HandleChangeStateMessage(uint32_t(message.WParam), uint32_t(message.LParam));
        message.Result = 0;
        return;
    case WM_ERASEBKGND:
        // Answered as erased without doing so: painting covers the background itself, and erasing
        // first would flicker.
        message.Result = 1;
        return;
    case WM_GETDLGCODE:
        message.Result = WantTabs() ? DLGC_WANTARROWS | DLGC_WANTCHARS | DLGC_WANTTAB : DLGC_WANTARROWS | DLGC_WANTCHARS;
        return;
    case WM_GETOBJECT:
        message.Result = HandleGetObject(message.WParam, message.LParam);
        return;
    case WM_NCCALCSIZE:
        ui::CustomControl::WndProc(message);
        if (Header().Options() & hoVisible) {
            // With wParam set, lParam points to a structure whose first rectangle is the new one;
            // otherwise it is the rectangle itself. In both cases the class library has already
            // taken off border and scroll bars.
            RECT* r = message.WParam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(message.LParam)->rgrc[0]
                                     : reinterpret_cast<RECT*>(message.LParam);
            // The header's height is taken from the client area, which thus begins below it. The
            // limit keeps the rectangle valid in a low window: from top 2 to bottom 12 with a
            // header of 20, the top becomes 12 and the client area is empty.
            r->top = std::min<LONG>(r->top + Header().Height(), r->bottom);
        }
        return;
    case WM_NCHITTEST: {
        ui::CustomControl::WndProc(message);
        if ((Header().Options() & hoVisible) && !(ComponentState() & core::csDesigning)) {
            POINT p{short(LOWORD(message.LParam)), short(HIWORD(message.LParam))};
            RECT window{};
            GetWindowRect(HandleIfAllocated(), &window);
            TRect h = HeaderRect();
            int x = p.x - window.left, y = p.y - window.top;
            // HTBORDER makes presses there arrive as non-client messages, for which the header's
            // handling is prepared. The rectangle is in window coordinates, hence the subtraction
            // of the window's corner. Right and bottom edge no longer belong to the header.
            if (x >= h.Left && x < h.Right && y >= h.Top && y < h.Bottom)
                message.Result = HTBORDER;
        }
        return;
    }
    case WM_NCPAINT:
        HandleNCPaint(message);
        return;
    case WM_NCDESTROY:
        CloseThemes();
        InterruptValidation();
        // Timers are stopped while the port still has the handle; after SetWindow(nullptr) the
        // calls would find no window. The validation is interrupted before that too, as its thread
        // sends its state messages to this window.
        m_port->KillTimer(ChangeTimer);
        m_port->KillTimer(StructureChangeTimer);
        m_port->SetWindow(nullptr);
        ui::CustomControl::WndProc(message);
        return;
    case WM_VSCROLL:
        HandleScrollMessage(message, TScrollBarKind::Vertical);
        return;
    case WM_HSCROLL:
        HandleScrollMessage(message, TScrollBarKind::Horizontal);
        return;
    case WM_SIZE:
        HandleSize(message);
        return;
    case WM_TIMER:
        HandleTimer(message);
        return;
    case WM_MOUSEMOVE:
        // A pending row height drag takes the move: its first step ends the panning.
        if ((TreeStates() & (tsWheelPanning | tsWheelScrolling)) && !(TreeStates() & tsNodeHeightTrackPending)) {
            int x = short(LOWORD(message.LParam)), y = short(HIWORD(message.LParam));
            TPoint click = LastClickPos();
            // A move past the drag threshold turns "button up" panning into "hold the button".
            if ((TreeStates() & tsWheelScrolling) && (std::abs(x - click.X) >= GetSystemMetrics(SM_CXDRAG) ||
                                                      std::abs(y - click.Y) >= GetSystemMetrics(SM_CYDRAG)))
                ChangeStates(0, tsWheelScrolling);
            UpdatePanningCursor(x, y);
            AutoScrollAt(x, y);
            message.Result = 0;
            return;
        }
        break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
        HandleButton(message);
        return;
    case WM_CANCELMODE:
        for (unsigned id : {ExpandTimer, EditTimer, HeaderTimer, ScrollTimer, SearchTimer})
            m_port->KillTimer(id);
        ClearSearch();
        ChangeStates(0, tsClearPending | tsDrawSelPending | tsDrawSelecting | tsEditPending | tsIncrementalSearching |
                            tsOLEDragPending | tsVCLDragPending);
        break;
    case WM_CONTEXTMENU:
        ChangeStates(0, tsClearPending | tsEditPending | tsOLEDragPending | tsVCLDragPending);
        // The menu was shown already for this click; answering here keeps the class library from
        // opening a second one.
        if (TreeStates() & tsPopupMenuShown) {
            message.Result = 0;
            return;
        }
        break;
    case WM_COPY:
        CopyToClipBoard();
        return;
    case WM_CUT:
        CutToClipBoard();
        return;
    case WM_PASTE:
        PasteFromClipboard();
        return;
    case WM_ENABLE:
        // Every change of the enabled state comes here (there is no design mode to redraw for):
        // the whole window is redrawn, as a disabled tree greys its texts and check boxes.
        ui::CustomControl::WndProc(message);
        RedrawFrame();
        return;
    case WM_THEMECHANGED:
        ui::CustomControl::WndProc(message);
        CloseThemes();
        UpdateThemeState();
        ThemeChanged();
        RedrawFrame();
        return;
    case WM_SETFOCUS:
        ui::CustomControl::WndProc(message);
        if (SelectedCount() > 0 || !(TreeOptions().PaintOptions() & toGhostedIfUnfocused))
            Invalidate();
        FocusChanged(true);
        return;
    case WM_KILLFOCUS:
        ui::CustomControl::WndProc(message);
        CancelHint();
        EndWheelPanning();
        for (unsigned id : {ExpandTimer, EditTimer, HeaderTimer, ScrollTimer, SearchTimer})
            m_port->KillTimer(id);
        ClearSearch();
        // The release of a button pressed before may go to another window, so the button states
        // are dropped here along with everything that waits for a further move, tick or key.
        // Otherwise the tree would believe the button is still down when the focus returns.
        ChangeStates(0, tsEditPending | tsNodeHeightTracking | tsNodeHeightTrackPending | tsIncrementalSearching |
                            tsLeftButtonDown | tsMiddleButtonDown | tsOLEDragPending | tsRightButtonDown |
                            tsScrolling | tsScrollPending | tsVCLDragPending);
        // With a selection the whole client area is renewed, since selected rows look different
        // without the focus. Otherwise the focused row is enough if toGhostedIfUnfocused is set.
        if (SelectedCount() > 0 || !(TreeOptions().PaintOptions() & toGhostedIfUnfocused))
            Invalidate();
        else
            InvalidateNode(FocusedNode());
        // No embedded document objects live on this system's forms, so the window under the last
        // message position never takes the active control away from the form.
        FocusChanged(false);
        return;
    case WM_SETCURSOR:
        // Only for the tree's own client area: child windows pass their message up to the parent,
        // and frame and header have cursors of their own. During panning the cursor belongs to
        // UpdatePanningCursor.
        if (reinterpret_cast<HWND>(message.WParam) == HandleIfAllocated() && LOWORD(message.LParam) == HTCLIENT &&
            !(TreeStates() & tsWheelPanning)) {
            POINT p{};
            GetCursorPos(&p);
            ::ScreenToClient(HandleIfAllocated(), &p);
            ::SetCursor(CursorHandleAt(p));
            message.Result = 1;
            return;
        }
        break;
    case WM_PRINT:
        if (!((message.LParam & PRF_CHECKVISIBLE) && !IsWindowVisible(HandleIfAllocated()))) {
            HDC dc = reinterpret_cast<HDC>(message.WParam);
            if (Header().Options() & hoVisible) {
                // The device context covers the whole window from its corner, the same coordinates
                // that HeaderRect uses, so no shift is needed here as it is for the client area.
                TRect r = HeaderRect();
                PaintHeader(dc, r, EffectiveOffsetX());
            }
            if (message.LParam & PRF_CLIENT)
                PrintClientArea(dc);
        }
        // The system would print the client over the header at the window's origin; the tree
        // paints its whole client area itself, so there is nothing to erase either.
        message.LParam &= ~LPARAM(PRF_CLIENT | PRF_ERASEBKGND);
        break;
    case WM_SYSCOLORCHANGE:
        // The shared images are drawn in system colours.
        RebuildTreeImages();
        break;
    case WM_PRINTCLIENT: {
        ui::Canvas& canvas = Canvas();
        // Prints the whole client area without regard to a clip box or tsPainting, unlike
        // PaintWindow. The guard takes the foreign context off the shared canvas even if a handler
        // raises.
        canvas.SetHandle(reinterpret_cast<HDC>(message.WParam));
        struct Release {
            ui::Canvas& canvas;
            ~Release() { canvas.SetHandle(nullptr); }
        } release{canvas};
        PaintTreeArea(canvas, TRect{0, 0, ClientWidth(), ClientHeight()});
        message.Result = 0;
        return;
    }
    case ui::CM_MOUSELEAVE:
        ChangeStates(0, tsHint);
        if (PVirtualNode hot = HotNode()) {
            // The pointer left: the hot node is reported as left and forgotten. The handler may
            // delete it (it is then forgotten already) or free the tree.
            const Lifeline lifeline(*this);
            DoHotChange(hot, nullptr);
            if (!lifeline.Alive())
                return;
            hot = HotNode();
            if (hot && ((TreeOptions().PaintOptions() & toHotTrack) || (TreeOptions().MiscOptions() & toCheckSupport)))
                InvalidateNode(hot);
            StoreHotNode(nullptr);
        }
        // Auto-scrolling ends when the pointer leaves, but panning lives on the same timer and has
        // to continue outside the window.
        if (!(TreeStates() & tsWheelPanning)) {
            m_port->KillTimer(ScrollTimer);
            ChangeStates(0, tsScrollPending | tsScrolling);
        }
        Header().Columns().SetHoverIndex(NoColumn);
        Header().Columns().SetDownIndex(NoColumn);
        break;
    // The 3D look and the reading direction are the tree's own properties, not taken from its
    // parent through change messages: SetCtl3D re-creates the window of a single border, and
    // SetBiDiMode moves the offsets, orders the columns and repaints the header itself.
    case ui::CM_COLORCHANGED:
    case ui::CM_FONTCHANGED:
        ui::CustomControl::WndProc(message);
        // While loading, or without a window, there is nothing to draw anew; the buttons follow
        // when the window exists.
        if (!Loading() && HandleAllocated()) {
            RebuildButtons();
            Invalidate();
        }
        return;
    case TVM_GETITEMW:
        message.Result = HandleGetItem(message.LParam);
        return;
    case TVM_GETITEMRECT:
        message.Result = HandleGetItemRect(message.WParam, message.LParam);
        return;
    case TVM_GETNEXTITEM:
        message.Result = HandleGetNextItem(message.WParam, message.LParam);
        return;
    default:
        break;
    }
    ui::CustomControl::WndProc(message);
}

PVirtualNode TVirtualTreeControl::HeightTrackNodeAt(const THitInfo& hit)
{
    // A height can be dragged only at a row's upper or lower edge inside a fixed column. The
    // column's validity is tested before it is used as an index, as the hit may lie beyond the
    // last column.
    if (!(TreeOptions().MiscOptions() & toNodeHeightResize) || !hit.HitNode || !(hit.HitPositions & hiOnItem) ||
        !(hit.HitPositions & (hiUpperSplitter | hiLowerSplitter)) ||
        !Header().Columns().IsValidColumn(hit.HitColumn) || !Header().Columns()[hit.HitColumn].Fixed())
        return nullptr;
    // The upper edge of a row is the lower edge of the visible row above, and that one is resized.
    // Above the first row there is none, which ends as null, as does the hidden root.
    PVirtualNode node = (hit.HitPositions & hiUpperSplitter) ? GetPreviousVisible(hit.HitNode, true) : hit.HitNode;
    return node == RootNode() ? nullptr : node;
}

HCURSOR TVirtualTreeControl::CursorHandleAt(POINT client)
{
    ReleaseScope releaseScope(*this);   // public: the hit test's and the cursor's handlers
    THitInfo hit;
    GetHitTestInfoAt(client.x, client.y, true, hit);
    // Where a press would drag a row's height.
    if (HeightTrackNodeAt(hit)) {
        if (HCURSOR split = TreeCursor(62))
            return split;
    }
    ui::Cursor cursor = CursorAt(client);
    // A hot cursor of crDefault means that none was chosen, and CursorAt's answer stays.
    // OnGetCursor runs after this and may replace either; what is still crDefault at the end is
    // shown as the arrow.
    if ((TreeOptions().PaintOptions() & toHotTrack) && hit.HitNode && hit.HitNode == HotNode() &&
        m_hot_cursor != ui::crDefault)
        cursor = m_hot_cursor;
    if (OnGetCursor)
        OnGetCursor(this, cursor);
    return ui::CursorHandle(cursor == ui::crDefault ? ui::crArrow : cursor);
}

// ---------------------------------------------------------------- keys that scroll

bool TVirtualTreeControl::ScrollByKey(WORD key, ui::ShiftState shift)
{
    ReleaseScope releaseScope(*this);
    bool ctrl = (shift & ui::ssCtrl) != 0, shifted = (shift & ui::ssShift) != 0;
    bool alt = (shift & ui::ssAlt) != 0;
    // Without Ctrl these keys move the focus and are left to others, and Alt marks a different
    // command. False leaves the key unused for the caller.
    if (!ctrl || alt)
        return false;
    int factor = UseRightToLeftAlignment() ? -1 : 1;
    switch (key) {
    // Offsets are 0 at the start and go negative as the view moves on. With OffsetY at -300 and a
    // client height of 100, Ctrl+PageUp leads to -200 and Ctrl+PageDown to -400. With Shift the
    // same keys move sideways.
    case VK_PRIOR:
        if (shifted)
            SetOffsetX(OffsetX() + ClientWidth());
        else
            SetOffsetY(OffsetY() + ClientHeight());
        return true;
    case VK_NEXT:
        if (shifted)
            SetOffsetX(OffsetX() - ClientWidth());
        else
            SetOffsetY(OffsetY() - ClientHeight());
        return true;
    case VK_UP:
        SetOffsetY(OffsetY() + int(DefaultNodeHeight()));
        return true;
    case VK_DOWN:
        SetOffsetY(OffsetY() - int(DefaultNodeHeight()));
        return true;
    case VK_LEFT:
        // The factor turns the step round for right-to-left columns, so that the arrow keys move
        // the view in the direction they point.
        SetOffsetX(OffsetX() + Header().Columns().GetScrollWidth() * factor);
        return true;
    case VK_RIGHT:
        SetOffsetX(OffsetX() - Header().Columns().GetScrollWidth() * factor);
        return true;
    case VK_HOME:
    case VK_END: {
        if (shifted || (TreeOptions().MiscOptions() & toGridExtensions))
            return false;
        // Rows are not mirrored, and OffsetX 0 is the start of the reading direction in both layouts.
        bool home = key == VK_HOME;
        PVirtualNode target = home ? GetFirstVisible(nullptr, true) : GetLastVisible(nullptr, true);
        if (target)
            ScrollIntoView(target, (TreeOptions().SelectionOptions() & toCenterScrollIntoView) != 0,
                           !(TreeOptions().AutoOptions() & toDisableAutoscrollOnFocus));
        // For End a value far beyond the range is handed over, relying on SetOffsetX to stop at
        // the last position. Half of INT_MIN leaves room, so that adding a width to it cannot
        // overflow.
        SetOffsetX(home ? 0 : INT_MIN / 2);
        return true;
    }
    default:
        return false;
    }
}

// ---------------------------------------------------------------- tree-view compatibility

PVirtualNode TVirtualTreeControl::NodeFromItemHandle(LPARAM item)
{
    // Handles come from other processes' tools: only a node of this tree is ever dereferenced.
    if (item == 0)
        return nullptr;
    auto candidate = reinterpret_cast<PVirtualNode>(item);
    if (candidate == RootNode())
        return nullptr;
    // Compares pointers and does not touch what the handle points to, so a made-up number does no
    // harm. The walk takes time in proportion to the number of nodes and initialises none of them,
    // as asking about an item should not run the application's init handlers.
    for (PVirtualNode node = GetFirstNoInit(); node; node = GetNextNoInit(node))
        if (node == candidate)
            return node;
    return nullptr;
}

LRESULT TVirtualTreeControl::HandleGetItem(LPARAM lparam)
{
    auto* item = reinterpret_cast<TVITEMW*>(lparam);
    // The node comes from hItem, which the caller has filled in only when the mask says so.
    if (!item || !(item->mask & TVIF_HANDLE))
        return 0;
    PVirtualNode node = NodeFromItemHandle(reinterpret_cast<LPARAM>(item->hItem));
    if (!node)
        return 0;
    if (item->mask & TVIF_CHILDREN)
        item->cChildren = int(node->ChildCount);
    if (item->mask & (TVIF_IMAGE | TVIF_SELECTEDIMAGE)) {
        bool ghosted = false;
        int index = -1;
        if (item->mask & TVIF_IMAGE) {
            // -1 stands for no image and is set before each question, so a handler that does not
            // answer leaves no image and not the index of the previous question.
            QueryImageIndex(node, TVTImageKind::ikNormal, NoColumn, ghosted, index);
            item->iImage = index;
        }
        if (item->mask & TVIF_SELECTEDIMAGE) {
            index = -1;
            QueryImageIndex(node, TVTImageKind::ikSelected, NoColumn, ghosted, index);
            item->iSelectedImage = index;
        }
    }
    if (item->mask & TVIF_STATE) {
        // The bits this answer covers: 0x1, selected, cut, drop target and expanded in the low
        // byte, the overlay index in bits 8 to 11 and the state image in bits 12 to 15. A further
        // bit reported below has to be added here.
        item->stateMask = 0xFF2F;
        UINT state = 0;
        if (node == FocusedNode())
            state |= 0x1; // focused
        if (Selected(node))
            state |= TVIS_SELECTED;
        if (treeview::HasState(node, vsCutOrCopy))
            state |= TVIS_CUT;
        if (node == DropTargetNode())
            state |= TVIS_DROPHILITED;
        if (Expanded(node))
            state |= TVIS_EXPANDED;
        bool ghosted = false;
        int stateIndex = -1, overlay = -1;
        QueryImageIndex(node, TVTImageKind::ikState, NoColumn, ghosted, stateIndex);
        QueryImageIndex(node, TVTImageKind::ikOverlay, NoColumn, ghosted, overlay);
        // The tree counts images from 0 with -1 for none, the message from 1 with 0 for none,
        // hence the added 1. State image 2 becomes 3 and gives 0x3000, -1 gives 0; overlay 0 gives
        // 0x100. Four bits leave room for indexes 0 to 14.
        state |= UINT((stateIndex + 1) & 0xF) << 12;
        state |= UINT((overlay + 1) & 0xF) << 8;
        item->state = state;
    }
    if ((item->mask & TVIF_TEXT) && item->pszText && item->cchTextMax > 0) {
        core::String text = ItemText(node);
        // One place is kept for the closing zero: a buffer of 10 takes 9 characters of a longer
        // text. The test above makes sure that cchTextMax - 1 is not negative.
        size_t count = std::min<size_t>(text.size(), size_t(item->cchTextMax - 1));
        std::copy_n(text.begin(), count, item->pszText);
        item->pszText[count] = 0;
    }
    return 1;
}

LRESULT TVirtualTreeControl::HandleGetItemRect(WPARAM wparam, LPARAM lparam)
{
    auto* rect = reinterpret_cast<RECT*>(lparam);
    if (!rect)
        return 0;
    LPARAM handle = 0;
    // The message passes the item's handle in the first bytes of the rectangle that receives the
    // answer. It must be read before the rectangle is written, and is copied byte by byte because
    // a RECT is not aligned for a pointer.
    std::memcpy(&handle, rect, sizeof(handle));
    PVirtualNode node = NodeFromItemHandle(handle);
    if (!node)
        return 0;
    // Whether a node is visible and how high it is may be decided by its init handler, so it has
    // to run before the place is calculated.
    if (!treeview::HasState(node, vsInitialized))
        InitializeNode(node);
    // The init handler may have deleted the node: it has no place any more.
    if (IsDeletedNode(node) || !treeview::HasState(node, vsVisible))
        return 0;
    *rect = ToRECT(GetDisplayRect(node, NoColumn, wparam != 0));
    return 1;
}

LRESULT TVirtualTreeControl::HandleGetNextItem(WPARAM wparam, LPARAM lparam)
{
    PVirtualNode item = NodeFromItemHandle(lparam);
    PVirtualNode result = nullptr;
    // Requests relative to an item answer null for an unknown handle; root, first and last
    // visible, drop target and focused node do not look at the handle. The null result tells the
    // caller that there is no such item.
    switch (wparam) {
    case TVGN_ROOT: result = GetFirst(); break;
    case TVGN_NEXT: result = item ? GetNextSibling(item) : nullptr; break;
    case TVGN_PREVIOUS: result = item ? GetPreviousSibling(item) : nullptr; break;
    // The hidden root is not an item for the outside: a top-level node answers that it has no
    // parent.
    case TVGN_PARENT: result = item && item->Parent != RootNode() ? item->Parent : nullptr; break;
    case TVGN_CHILD: result = item ? GetFirstChild(item) : nullptr; break;
    case TVGN_FIRSTVISIBLE: result = GetFirstVisible(); break;
    case TVGN_NEXTVISIBLE: result = item ? GetNextVisible(item) : nullptr; break;
    case TVGN_PREVIOUSVISIBLE: result = item ? GetPreviousVisible(item) : nullptr; break;
    case TVGN_DROPHILITE: result = DropTargetNode(); break;
    case TVGN_CARET: result = FocusedNode(); break;
    case TVGN_LASTVISIBLE: result = GetLastVisible(); break;
    default: break;
    }
    return reinterpret_cast<LRESULT>(result);
}

} // namespace treeview
