// Forms: top-level windows with modal loops, closing rules, dialog keys and menu shortcuts.
#include "ui/form.h"

#include "core/exception.h"
#include "core/flagscope.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/menu.h"

namespace ui {

// Turns the form's properties into a top-level or MDI window and runs its life: creation, showing,
// activation, modal loop, closing and release. The properties are plain members that CreateParams
// and CreateHandle read when the window is made, so a setter either changes the live window or has
// it made again. Messages enter through WndProc, which calls the virtual hooks that raise the
// events. While the form is modal, Close only records a result, and the loop in ShowModal then
// asks the close query through CloseModal. A form starts hidden, and AfterConstruction has to be
// called for OnCreate to come.
Form::Form(core::Component* owner) : WinControl(owner)
{
    Control::SetVisible(false);
    SetColor(clBtnFace);
    SetBounds(0, 0, 320, 240);
}

Form::~Form()
{
    // Freed without an owner's BeforeDestruction (a form held by the program itself): the event
    // still comes, though only the Form part is left by now.
    BeforeDestruction();
    // The menu was given this form through SetWindow, so it is told to let go while the form's
    // members still exist.
    if (m_menu)
        SetMenu(nullptr);
    Application::Instance().ControlDestroying(this);
}

void Form::AfterConstruction()
{
    if (m_created)
        return;
    // Set before the handler runs, so a second call from inside OnCreate does nothing, and an
    // OnCreate that throws is not raised again.
    m_created = true;
    DoCreate();
}

// Reached from an owner's BeforeDestruction and again from the destructor; the flag, set before
// the call, keeps OnDestroy to one run. An exception from the handler is dealt with here, because
// one that escaped a destructor would end the program.
void Form::Destroying()
{
    if (!m_destroy_raised) {
        m_destroy_raised = true;
        if (OnDestroy) {
            try {
                OnDestroy(this);
            } catch (...) {
                core::HandleException();
            }
        }
    }
    WinControl::Destroying();
}

void Form::DoCreate()
{
    if (OnCreate)
        OnCreate(this);
}

void Form::SetBorderStyle(FormBorderStyle style)
{
    if (style == m_border_style)
        return;
    m_border_style = style;
    // The frame styles come from CreateParams, which takes effect when a window is made.
    RecreateWnd();
}

void Form::SetBorderIcons(BorderIcons icons)
{
    if (icons == m_border_icons)
        return;
    m_border_icons = icons;
    RecreateWnd();
}

void Form::SetFormStyle(ui::FormStyle style)
{
    if (style == m_form_style)
        return;
    // A frame or an MDI child is another kind of window: it is made again.
    const bool remake = style == fsMDIForm || style == fsMDIChild || m_form_style == fsMDIForm ||
                        m_form_style == fsMDIChild;
    m_form_style = style;
    if (remake)
        RecreateWnd();
    else
        UpdateWindowPos();
}

// Moves the window into or out of the always-on-top group. SWP_NOMOVE and SWP_NOSIZE make Windows
// ignore the four zeros, which would otherwise shrink the window to nothing at the corner, and
// SWP_NOACTIVATE leaves the active window as it is. An MDI child is left out, since it lives
// inside the frame's client.
void Form::UpdateWindowPos()
{
    if (HandleAllocated() && !IsMDIChild())
        SetWindowPos(HandleIfAllocated(), m_form_style == fsStayOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// Asks the window itself, since the user can minimise or maximise it without going through
// SetWindowState. Without a window the answer is wsNormal.
ui::WindowState Form::WindowState() const
{
    HWND h = HandleIfAllocated();
    if (h && IsIconic(h))
        return wsMinimized;
    if (h && IsZoomed(h))
        return wsMaximized;
    return wsNormal;
}

void Form::SetWindowState(ui::WindowState state)
{
    // ShowWindow with these commands would also make a hidden form appear, so only a visible form
    // gets one. For a hidden form the requested state is not kept.
    HWND h = Handle();
    if (Visible())
        ShowWindow(h, state == wsMinimized ? SW_MINIMIZE : state == wsMaximized ? SW_MAXIMIZE : SW_RESTORE);
}

// The first test matters: with no window of its own and no active window in the thread, both sides
// of the comparison would be null and count as equal.
bool Form::Active() const { return HandleIfAllocated() && GetActiveWindow() == HandleIfAllocated(); }

void Form::SetActiveControl(WinControl* control)
{
    // Before the form is shown the control is only remembered, and CM_VISIBLECHANGED focuses it
    // later.
    m_active_control = control;
    if (control && Visible() && control->CanFocus())
        ::SetFocus(control->Handle());
}

void Form::FocusChanged(WinControl* control)
{
    // When the form's own window takes the focus, the last control stays remembered, so
    // WM_ACTIVATE can give the focus back to it.
    if (control == this)
        return;
    // Enter and exit follow the focus itself, not ActiveControl, which may be set before the form shows.
    WinControl* old = m_entered;
    // Both fields change before CM_EXIT goes out. If the exit handler of A moves the focus to C
    // while B was taking it, the nested call leaves m_entered at C, and this call stops without
    // entering B.
    m_active_control = control;
    m_entered = control;
    if (old && old != control) {
        old->Perform(CM_EXIT, 0, 0);
        // The exit handler may have freed the control taking the focus (its removal forgets it
        // here) or moved the focus on, which entered its own control.
        if (m_entered != control)
            return;
    }
    // The focus coming back to the control that had it last, as after a switch to another window,
    // is no new entry, but the broadcast still goes out.
    if (control != old)
        control->Perform(CM_ENTER, 0, 0);
    Perform(CM_FOCUSCHANGED, 0, LPARAM(control));
}

// The control may already be partly destroyed, so its address is compared and nothing of it is
// called.
void Form::ControlRemoved(Control* control)
{
    if (m_active_control == control)
        m_active_control = nullptr;
    if (m_entered == control)
        m_entered = nullptr;
    if (static_cast<Control*>(m_default_button) == control)
        m_default_button = nullptr;
    if (static_cast<Control*>(m_cancel_button) == control)
        m_cancel_button = nullptr;
}

void Form::SetMenu(MainMenu* menu)
{
    if (m_menu == menu)
        return;
    MainMenu* old = m_menu;
    // Stored before either SetWindow call, so code reached from them that asks for Menu() sees the
    // new menu.
    m_menu = menu;
    if (old)
        old->SetWindow(nullptr);
    if (menu)
        menu->SetWindow(this);
}

// Grows the wanted client rectangle by the frame and, if there is a menu, by one menu row. With a
// frame of 8 pixels on each side, a client width of 300 becomes the range -8 to 308, so the window
// is 316 wide. The styles come from CreateParams rather than from a window, so this also works
// before one exists; for an MDI child it throws when there is no frame.
void Form::SetClientSize(int width, int height)
{
    CreateParamsRec params;
    CreateParams(params);
    RECT r{0, 0, width, height};
    AdjustWindowRectEx(&r, params.Style, m_menu != nullptr && !IsMDIChild(), params.ExStyle);
    SetBounds(Left(), Top(), r.right - r.left, r.bottom - r.top);
}

void Form::SetDefaultButton(Button* button, bool value)
{
    // Clearing counts only for the button that holds the role: if A and then B became the default,
    // clearing A leaves B in place. SetCancelButton keeps the same rule.
    if (value)
        m_default_button = button;
    else if (m_default_button == button)
        m_default_button = nullptr;
}

void Form::SetCancelButton(Button* button, bool value)
{
    if (value)
        m_cancel_button = button;
    else if (m_cancel_button == button)
        m_cancel_button = nullptr;
}

void Form::CreateParams(CreateParamsRec& params)
{
    WinControl::CreateParams(params);
    // Both style fields start afresh here, dropping what the base class put in them.
    // WS_CLIPCHILDREN keeps the form's own painting off its child controls.
    params.Style = WS_CLIPCHILDREN;
    params.ExStyle = 0;
    switch (m_border_style) {
    case bsNone: params.Style |= WS_POPUP; break;
    case bsSingle: params.Style |= WS_CAPTION | WS_BORDER; break;
    case bsSizeable: params.Style |= WS_CAPTION | WS_THICKFRAME; break;
    case bsDialog: params.Style |= WS_POPUP | WS_CAPTION | DS_MODALFRAME; params.ExStyle |= WS_EX_DLGMODALFRAME; break;
    case bsToolWindow: params.Style |= WS_CAPTION | WS_BORDER; params.ExStyle |= WS_EX_TOOLWINDOW; break;
    case bsSizeToolWin: params.Style |= WS_CAPTION | WS_THICKFRAME; params.ExStyle |= WS_EX_TOOLWINDOW; break;
    }
    // Windows shows the minimise and maximise boxes only together with the system menu, hence the
    // nesting. The default icons (1 | 2 | 4) give a bsSizeable form all three, while bsDialog and
    // the tool windows get just WS_SYSMENU from the same value.
    if (m_border_style != bsNone && (m_border_icons & biSystemMenu)) {
        params.Style |= WS_SYSMENU;
        if (m_border_style != bsDialog && m_border_style != bsToolWindow && m_border_style != bsSizeToolWin) {
            if (m_border_icons & biMinimize)
                params.Style |= WS_MINIMIZEBOX;
            if (m_border_icons & biMaximize)
                params.Style |= WS_MAXIMIZEBOX;
        }
    }
    if (!Enabled())
        params.Style |= WS_DISABLED;
    if (m_form_style == fsStayOnTop)
        params.ExStyle |= WS_EX_TOPMOST;
    // The main form owns the taskbar button; every other form is owned by it.
    Form* main = Application::Instance().MainForm();
    // A form made before the main form has its window gets no owner and a taskbar button of its
    // own.
    if (main == this || !main || !main->HandleAllocated()) {
        params.WndParent = nullptr;
        params.ExStyle |= WS_EX_APPWINDOW;
    } else {
        params.WndParent = main->HandleIfAllocated();
    }
    if (IsMDIChild()) {
        // The frame's Handle() is asked for before m_client_handle is read, since making the
        // frame's window is what brings the client into being.
        Form* frame = MDIParent();
        if (!frame || !frame->Handle() || !frame->m_client_handle)
            throw core::EInvalidOperation(u"Cannot create form. No MDI forms are currently active");
        // WS_POPUP, which bsNone and bsDialog set above, cannot be combined with WS_CHILD.
        params.Style = (params.Style & ~DWORD(WS_POPUP)) | WS_CHILD;
        params.ExStyle = (params.ExStyle & ~DWORD(WS_EX_APPWINDOW | WS_EX_TOPMOST | WS_EX_DLGMODALFRAME)) | WS_EX_MDICHILD;
        params.WndParent = frame->m_client_handle;
    }
}

void Form::CreateHandle()
{
    if (m_form_style == fsMDIForm && !m_client_handle)
        CreateMDIClient();
    WinControl::CreateHandle();
    // Menu, icons and opacity belong to the window and are lost when it is made again, so they are
    // applied after each creation.
    if (m_menu)
        m_menu->SetWindow(this);
    // Every window of a program shows the program's own icon (icon resource 1) when it has one, in
    // its caption and on the taskbar; without one the system's default stays.
    const HINSTANCE module = GetModuleHandleW(nullptr);
    if (HICON big = LoadIconW(module, MAKEINTRESOURCEW(1))) {
        SendMessageW(Handle(), WM_SETICON, ICON_BIG, LPARAM(big));
        const int small = GetSystemMetrics(SM_CXSMICON);
        // The small image is loaded at its own size instead of scaling the big one. LR_SHARED
        // leaves the icon to the system, so nothing here destroys it.
        if (auto* icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, small, small, LR_SHARED)))
            SendMessageW(Handle(), WM_SETICON, ICON_SMALL, LPARAM(icon));
    }
    // Comes after the program's icon so that the form's own replaces it.
    if (m_icon)
        SetIcon(m_icon);
    ApplyAlpha();
}

void Form::SetBorderWidth(int value)
{
    if (value == m_border_width)
        return;
    m_border_width = value;
    Realign();
    Invalidate();
}

void Form::AlignControls(RECT& rect)
{
    // The border comes off first, then the base class takes its share from rect. With a border of
    // 4, a client of 300 by 200 becomes 4,4 to 296,196; a top-aligned control 40 high then leaves
    // 4,44 to 296,196. The leftover can turn negative in a small window, which is why the MDI
    // client's size stops at 0.
    InflateRect(&rect, -m_border_width, -m_border_width);
    WinControl::AlignControls(rect);
    // The MDI client takes what the aligned controls leave.
    if (m_client_handle)
        MoveWindow(m_client_handle, rect.left, rect.top, std::max(0L, rect.right - rect.left),
                   std::max(0L, rect.bottom - rect.top), TRUE);
}

void Form::SetAlphaBlend(bool value)
{
    m_alpha_blend = value;
    ApplyAlpha();
}

void Form::SetAlphaBlendValue(BYTE value)
{
    m_alpha_value = value;
    ApplyAlpha();
}

void Form::ApplyAlpha()
{
    HWND h = HandleIfAllocated();
    // Without a window the values just stay in the members, and CreateHandle calls this again.
    if (!h)
        return;
    LONG_PTR ex = GetWindowLongPtrW(h, GWL_EXSTYLE);
    if (m_alpha_blend) {
        // The layered style has to be on before SetLayeredWindowAttributes, which fails on other
        // windows.
        if (!(ex & WS_EX_LAYERED))
            SetWindowLongPtrW(h, GWL_EXSTYLE, ex | WS_EX_LAYERED);
        SetLayeredWindowAttributes(h, 0, m_alpha_value, LWA_ALPHA);
    } else if (ex & WS_EX_LAYERED) {
        SetWindowLongPtrW(h, GWL_EXSTYLE, ex & ~LONG_PTR(WS_EX_LAYERED));
        // Once the layered style is gone the window and its children have to be painted afresh.
        RedrawWindow(h, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN);
    }
}

void Form::SetIcon(HICON icon)
{
    m_icon = icon;
    if (HWND h = HandleIfAllocated(); h && icon) {
        SendMessageW(h, WM_SETICON, ICON_BIG, LPARAM(icon));
        SendMessageW(h, WM_SETICON, ICON_SMALL, LPARAM(icon));
    }
}

void Form::PaintWindow(HDC dc)
{
    if (!OnPaint)
        return;
    ui::Canvas canvas(dc);
    canvas.Font().Assign(Font());
    canvas.SetBrushColor(GetColor());
    m_canvas = &canvas;
    // The canvas is a local object, so m_canvas has to be cleared even when OnPaint throws. Being
    // declared after the canvas, this guard runs before the canvas is destroyed.
    struct Reset {
        ui::Canvas*& c;
        ~Reset() { c = nullptr; }
    } reset{m_canvas};
    OnPaint(this);
}

bool Form::Showing() const { return HandleIfAllocated() && IsWindowVisible(HandleIfAllocated()); }

void Form::PlaceOnShow()
{
    // Placement happens on the first showing only, so a form that was moved and hidden comes back
    // where it was left.
    if (m_placed)
        return;
    m_placed = true;
    if (m_position == poScreenCenter || m_position == poMainFormCenter || m_position == poOwnerFormCenter) {
        RECT area{};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
        // The work area of the screen stays the reference when the main form is missing, hidden or
        // this form itself. In an area of 1920 by 1040, a form of 320 by 240 lands at 800,400.
        Form* main = Application::Instance().MainForm();
        if (m_position != poScreenCenter && main && main != this && main->Visible())
            area = main->BoundsRect();
        SetBounds(area.left + (area.right - area.left - Width()) / 2, area.top + (area.bottom - area.top - Height()) / 2,
                  Width(), Height());
    }
}

void Form::SetVisible(bool visible)
{
    // A form whose property says visible but whose window is hidden still goes on to
    // Control::SetVisible; a request that both already agree with stops here.
    if (visible == Visible() && (!visible || Showing()))
        return;
    Control::SetVisible(visible);
}

void Form::Show()
{
    SetVisible(true);
    if (HandleAllocated())
        SetForegroundWindow(HandleIfAllocated());
}

int Form::ShowModal()
{
    // A form that is visible, disabled or already in a modal loop is refused before anything has
    // been changed.
    if (Visible() || !Enabled() || m_modal)
        throw core::EInvalidOperation(u"Cannot make a visible window modal");
    // A window that kept the mouse capture would go on getting the mouse input meant for the modal
    // form.
    if (GetCapture())
        ReleaseCapture();
    HWND self = Handle();
    // Every other enabled top-level window of the thread is disabled while the form is modal.
    std::vector<HWND> disabled;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM param) -> BOOL {
            auto* list = reinterpret_cast<std::vector<HWND>*>(param);
            // Only windows enabled at this moment are listed, which makes nesting work. If modal
            // form A has disabled the main form and then opens B, B's list holds A but not the
            // main form, so the end of B enables A alone.
            if (IsWindowVisible(window) && IsWindowEnabled(window))
                list->push_back(window);
            return TRUE;
        },
        LPARAM(&disabled));
    disabled.erase(std::remove(disabled.begin(), disabled.end(), self), disabled.end());
    for (HWND w : disabled)
        EnableWindow(w, FALSE);
    HWND previous = GetActiveWindow();
    // Handlers run by the loop may have destroyed some of these windows, so each is checked first.
    auto enableOthers = [&] {
        for (HWND w : disabled)
            if (IsWindow(w))
                EnableWindow(w, TRUE);
    };
    // Set before Show, so a Close called from OnShow records mrCancel for the loop instead of
    // hiding the form. The result is reset to drop one left from an earlier run.
    m_modal = true;
    m_modal_result = mrNone;
    Application& app = Application::Instance();
    // A release of the form inside its own loop waits until the loop is over; a form deleted in
    // it all the same (its owner went) clears the entry, and nothing of it is touched after that.
    // A form that calls Release in its own loop and sets no modal result stays up until closed.
    MethodEntry entry(this);
    // The caller gets this value when the form is deleted during its loop.
    int result = mrCancel;
    try {
        Show();
        // A result set by a handler, even in OnShow, leads to CloseModal before another message is
        // waited for. If the close is refused, CloseModal puts mrNone back, the second test fails
        // and the loop goes on. entry.control is tested again after each step that can run
        // handlers, since the form may be gone by then.
        while (entry.control) {
            if (app.Terminated())
                m_modal_result = mrCancel;
            else if (m_modal_result == mrNone)
                app.HandleMessage();
            if (entry.control && m_modal_result != mrNone)
                CloseModal();
            if (entry.control && m_modal_result != mrNone) {
                result = m_modal_result;
                break;
            }
        }
    } catch (...) {
        enableOthers();
        if (entry.control) {
            m_modal = false;
            Hide();
        }
        throw;
    }
    // The others are enabled before the form is hidden. Hidden first, it would leave Windows no
    // enabled window of this program to activate, and another program could come to the front.
    enableOthers();
    if (previous && IsWindow(previous))
        SetActiveWindow(previous);
    if (entry.control) {
        Hide();
        m_modal = false;
    }
    return result;
}

// Decides whether a modal result stands: a refusal by OnCloseQuery, or caNone from OnClose, sets
// it back to mrNone and keeps the loop running. Any other action lets the result stand, and
// ShowModal hides the form. When the application is ending nobody is asked, so the loop cannot be
// held open.
void Form::CloseModal()
{
    CloseAction action = caHide;
    if (!Application::Instance().Terminated()) {
        if (!CloseQuery()) {
            m_modal_result = mrNone;
            return;
        }
        DoClose(action);
    }
    if (action == caNone)
        m_modal_result = mrNone;
}

bool Form::CloseQuery()
{
    bool canClose = true;
    if (OnCloseQuery)
        OnCloseQuery(this, canClose);
    return canClose;
}

void Form::DoClose(CloseAction& action)
{
    if (OnClose)
        OnClose(this, action);
}

void Form::Close()
{
    // Returns at once with the form still up. The query is left to CloseModal, so it is asked once
    // and not here as well.
    if (m_modal) {
        m_modal_result = mrCancel;
        return;
    }
    if (!CloseQuery())
        return;
    bool isMain = Application::Instance().MainForm() == this;
    // An MDI child cannot hide in its client: it is minimised, or stays without a minimise button.
    CloseAction action = isMain ? caFree : IsMDIChild() ? (m_border_icons & biMinimize ? caMinimize : caNone) : caHide;
    DoClose(action);
    if (action == caNone)
        return;
    // For the main form, any action but caNone ends the application, whatever OnClose chose.
    if (isMain) {
        Application::Instance().Terminate();
        return;
    }
    switch (action) {
    case caHide: Hide(); break;
    case caMinimize: SetWindowState(wsMinimized); break;
    // Close often runs inside a handler of one of the form's own controls, so the form is released
    // later rather than deleted under it.
    case caFree: Release(); break;
    default: break;
    }
}

// The message is posted, not sent, so this returns while the form still exists. It names the form
// by window handle instead of by pointer.
void Form::Release()
{
    if (HWND h = Handle())
        PostMessageW(Application::Instance().Handle(), CM_RELEASE, WPARAM(h), 0);
}

// The first taker ends the search: OnShortCut, then the main menu, then the popup menus among the
// components this form owns.
bool Form::IsShortCut(WORD key, ShiftState shift)
{
    bool handled = false;
    if (OnShortCut)
        OnShortCut(key, shift, handled);
    if (handled)
        return true;
    ShortCut shortcut = MakeShortCut(key, shift);
    if (m_menu && m_menu->IsShortCut(shortcut))
        return true;
    // Popup menus of the form answer their shortcuts too.
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* popup = dynamic_cast<ui::PopupMenu*>(Components(i)); popup && popup->IsShortCut(shortcut))
            return true;
    return false;
}

void Form::FocusControl(WinControl* control) { SetActiveControl(control); }

bool Form::DialogKey(WORD key)
{
    switch (key) {
    // Tab moves forward and Shift+Tab back, starting from the active control; the key counts as
    // taken even if the focus had nowhere to go.
    case VK_TAB:
        SelectNext(m_active_control, !(KeyboardShiftState() & ssShift), true);
        return true;
    case VK_RETURN:
    case VK_ESCAPE: {
        Message message{CM_DIALOGKEY, key, 0, 0};
        // A focused button takes Enter itself; otherwise the default (Enter) or cancel (Esc) button.
        if (key == VK_RETURN)
            if (auto* focused = dynamic_cast<Button*>(m_active_control); focused && focused->Focused() && focused->CanFocus()) {
                focused->Click();
                return true;
            }
        Button* button = key == VK_RETURN ? m_default_button : m_cancel_button;
        // A default or cancel button that cannot take the focus now is not clicked; false then
        // lets WndProc pass the key on to the base class.
        if (button && button->CanFocus()) {
            button->Click();
            return true;
        }
        (void)message;
        return false;
    }
    default:
        return false;
    }
}

void Form::Activate()
{
    if (OnActivate)
        OnActivate(this);
}

void Form::Deactivate()
{
    if (OnDeactivate)
        OnDeactivate(this);
}

void Form::DoShow()
{
    if (OnShow)
        OnShow(this);
}

void Form::DoHide()
{
    if (OnHide)
        OnHide(this);
}

void Form::WndProc(Message& message)
{
    switch (message.Msg) {
    case CM_VISIBLECHANGED: {
        // OnShow and OnHide follow the form's visibility: a window hidden and shown again without
        // it (minimised to the tray and restored) raises neither.
        core::FlagRestore changing(m_visibility_changing, true);
        if (message.WParam) {
            HWND h = Handle();
            m_showing_phase = true;
            struct EndPhase {
                bool& flag;
                ~EndPhase() { flag = false; }
            } endPhase{m_showing_phase};
            // Placed before ShowWindow, so the form does not appear in one spot and jump to
            // another.
            PlaceOnShow();
            ShowWindow(h, SW_SHOW);
            UpdateWindowPos();
            // Showing does not make an MDI child the active one; the client has to be told.
            if (IsMDIChild())
                SendMessageW(GetParent(h), WM_MDIACTIVATE, WPARAM(h), 0);
            // The focus goes to the active control, or to the first one in Tab order.
            WinControl* target = m_active_control;
            // An active control that was set early may be unable to take the focus by now, so the
            // first one that can is used instead.
            if (!target || !target->CanFocus())
                target = FindNextControl(nullptr, true, true);
            if (target)
                ::SetFocus(target->Handle());
        } else if (HandleAllocated()) {
            ShowWindow(HandleIfAllocated(), SW_HIDE);
        }
        return;
    }
    case WM_SHOWWINDOW:
        WinControl::WndProc(message);
        // ShowWindow sends this message before it returns, so the flag is still on when
        // CM_VISIBLECHANGED caused it. Showing or hiding by other means finds it off and raises no
        // event.
        if (!m_visibility_changing)
            return;
        if (message.WParam)
            DoShow();
        else
            DoHide();
        return;
    case WM_ACTIVATE:
        WinControl::WndProc(message);
        // OnActivate runs before the focus is restored, so an active control it chooses is the one
        // focused. The base class goes first because default handling puts the focus on the form's
        // own window.
        Perform(LOWORD(message.WParam) != WA_INACTIVE ? CM_ACTIVATE : CM_DEACTIVATE, 0, 0);
        if (LOWORD(message.WParam) != WA_INACTIVE && m_active_control && m_active_control->CanFocus() &&
            m_active_control->HandleAllocated())
            ::SetFocus(m_active_control->HandleIfAllocated());
        return;
    case CM_ACTIVATE:
        Activate();
        return;
    case CM_DEACTIVATE:
        Deactivate();
        return;
    case CM_DIALOGKEY:
        if (DialogKey(WORD(message.WParam))) {
            message.Result = 1;
            return;
        }
        break;
    case CM_DIALOGCHAR: {
        // Alt+letter: the first control anywhere on the form whose caption accelerator matches.
        std::vector<Control*> stack(1, this);
        while (!stack.empty()) {
            Control* c = stack.back();
            stack.pop_back();
            if (c != this && c->Perform(CM_DIALOGCHAR, message.WParam, 0)) {
                message.Result = 1;
                return;
            }
            if (auto* w = dynamic_cast<WinControl*>(c))
                for (int i = w->ControlCount() - 1; i >= 0; --i)
                    stack.push_back(w->Controls(i));
        }
        return;
    }
    case WM_CLOSE:
        // Not passed on, because the default handling would destroy the window without regard to
        // the query.
        Close();
        return;
    case WM_MDIACTIVATE:
        WinControl::WndProc(message);
        // LParam is the child being activated, 0 when none is. A child that loses its place to
        // another does nothing here, since the other one gets the message too.
        if (IsMDIChild() && (HWND(message.LParam) == HandleIfAllocated() || message.LParam == 0))
            MDIChildActivated(HWND(message.LParam) == HandleIfAllocated());
        return;
    case WM_NCDESTROY:
        // The client window goes down with its frame; the cleared handle lets CreateHandle make a
        // new one.
        m_client_handle = nullptr;
        break;
    case WM_GETMINMAXINFO: {
        // The base class goes first, so a limit of 0 leaves its value standing. A maximum is
        // written twice: ptMaxTrackSize bounds dragging, ptMaxSize the maximised window.
        WinControl::WndProc(message);
        auto* info = reinterpret_cast<MINMAXINFO*>(message.LParam);
        const SizeConstraints& c = m_constraints;
        if (c.MinWidth > 0)
            info->ptMinTrackSize.x = c.MinWidth;
        if (c.MinHeight > 0)
            info->ptMinTrackSize.y = c.MinHeight;
        if (c.MaxWidth > 0)
            info->ptMaxTrackSize.x = info->ptMaxSize.x = c.MaxWidth;
        if (c.MaxHeight > 0)
            info->ptMaxTrackSize.y = info->ptMaxSize.y = c.MaxHeight;
        return;
    }
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of this value itself, so they are masked off before
        // comparing: 0xF022 still counts as SC_MINIMIZE (0xF020).
        if ((message.WParam & 0xFFF0) == SC_MINIMIZE && Application::Instance().MainForm() == this) {
            Application::Instance().Minimize();
            return;
        }
        if ((message.WParam & 0xFFF0) == SC_RESTORE && Application::Instance().MainForm() == this &&
            Application::Instance().IsMinimized()) {
            Application::Instance().Restore();
            return;
        }
        break;
    case WM_SIZE:
        // The main window can be restored without a system command; this brings the application
        // out of its minimised state as well.
        if (message.WParam == SIZE_RESTORED && Application::Instance().MainForm() == this &&
            Application::Instance().IsMinimized())
            Application::Instance().Restore();
        break;
    case WM_COMMAND:
        // Menu items and accelerators come with LParam 0 and a high word of 0 or 1. Notifications
        // from controls carry a window handle in LParam and go on to the base class.
        if (message.LParam == 0 && HIWORD(message.WParam) <= 1 && Menu::DispatchCommand(LOWORD(message.WParam))) {
            message.Result = 0;
            return;
        }
        break;
    case WM_MEASUREITEM:
    case WM_DRAWITEM:
        // Menus are asked first; an item that none of them claims goes on to the base class.
        if (Menu::DispatchOwnerDraw(message.Msg, message.WParam, message.LParam)) {
            message.Result = TRUE;
            return;
        }
        break;
    default:
        break;
    }
    WinControl::WndProc(message);
}

} // namespace ui
