// Windowed controls and the one window procedure of the library.
#include "ui/wincontrol.h"

#include "core/exception.h"
#include "ui/application.h"
#include "ui/canvas.h"
#include "ui/form.h"

#include <commctrl.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace ui {

// Makes windows on demand and runs their messages through one window procedure, which finds the
// control in a shared handle map and calls its window method. Handle makes the parents' windows
// first; CreateWnd then registers a class and creates the window, and CreateHandle does the same
// for the children. A window is bound to its control by its first message and unbound at
// WM_NCDESTROY. WndProc reflects notifications to the child they concern, offers keys to the form
// and passes mouse messages to windowless children. DefaultHandler ends the path in the base
// class's own procedure.
LRESULT CALLBACK StaticWindowProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam);

namespace {

// Handle -> object, at full pointer width. Windows are used on the thread that made them, but the
// map itself is shared, so it is guarded.
std::mutex g_map_mutex;
// A local static is made on first use, so it does not depend on the order in which global objects
// are constructed. The caller must hold g_map_mutex, as Bind, Unbind and FindControl do.
std::unordered_map<HWND, WinControl*>& Map()
{
    static std::unordered_map<HWND, WinControl*> map;
    return map;
}

// The control whose window is being made on this thread: the first message of the new window binds it.
thread_local WinControl* t_creating = nullptr;

// Here original is the window procedure of the base class, which becomes the control's
// m_default_proc.
struct ClassInfo {
    std::wstring name;
    WNDPROC original = nullptr;
};
std::mutex g_class_mutex;
// Keyed by base, style and own name as RegisterClassFor joins them, not by the registered class
// name. Use it only under g_class_mutex.
std::unordered_map<std::wstring, ClassInfo>& Classes()
{
    static std::unordered_map<std::wstring, ClassInfo> classes;
    return classes;
}
// Gives the base procedure by class atom, for messages to a window that has no control in the map.
// It is guarded by g_class_mutex too.
std::unordered_map<ATOM, WNDPROC>& ClassProcs()
{
    static std::unordered_map<ATOM, WNDPROC> procs;
    return procs;
}

void Bind(HWND window, WinControl* control)
{
    std::lock_guard lock(g_map_mutex);
    Map()[window] = control;
}

void Unbind(HWND window)
{
    std::lock_guard lock(g_map_mutex);
    Map().erase(window);
}

WNDPROC ClassProc(HWND window)
{
    std::lock_guard lock(g_class_mutex);
    auto it = ClassProcs().find(ATOM(GetClassWord(window, GCW_ATOM)));
    return it == ClassProcs().end() ? nullptr : it->second;
}

// Registers the library's window class for a base class (a superclass of a system control, or the
// plain window class for an empty base) and answers its name and the base's window procedure.
ClassInfo RegisterClassFor(const std::wstring& base, UINT classStyle, const std::wstring& own)
{
    // All three parts decide the class. For base BUTTON with style CS_DBLCLKS (8) and no own name,
    // the key is "BUTTON#8#" and the class is named "ui.BUTTON.8".
    std::wstring key = base + L"#" + std::to_wstring(classStyle) + L"#" + own;
    // The lock is held until the class is stored, so two threads cannot both try to register the
    // same name.
    std::lock_guard lock(g_class_mutex);
    auto it = Classes().find(key);
    if (it != Classes().end())
        return it->second;

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    ClassInfo info;
    if (base.empty()) {
        wc.style = classStyle;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        info.original = DefWindowProcW;
    } else {
        // A common control's class is unknown until its library is initialised, so a failed lookup
        // initialises the common controls and tries once more before it throws.
        if (!GetClassInfoExW(nullptr, base.c_str(), &wc)) {
            INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
            InitCommonControlsEx(&icc);
            if (!GetClassInfoExW(nullptr, base.c_str(), &wc))
                throw core::EOSError(u"Window class not found: " + core::String(base.begin(), base.end()), GetLastError());
        }
        wc.cbSize = sizeof wc;
        // Only the double-click bit is taken from classStyle for a system class. Its other style
        // bits stay as the system set them.
        if (!(classStyle & CS_DBLCLKS))
            wc.style &= ~UINT(CS_DBLCLKS);
        info.original = wc.lpfnWndProc;
    }
    info.name = L"ui." + (base.empty() ? std::wstring(L"Window") : base) + L"." + std::to_wstring(classStyle);
    if (!own.empty())
        info.name += L"." + own;
    // The record still holds the base class's values, such as its extra window bytes, which the
    // base procedure needs. Only the procedure, module, name and menu are replaced.
    wc.lpfnWndProc = StaticWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = info.name.c_str();
    wc.lpszMenuName = nullptr;
    ATOM atom = RegisterClassExW(&wc);
    if (!atom)
        throw core::EOSError(u"Cannot register a window class", GetLastError());
    ClassProcs()[atom] = info.original;
    Classes()[key] = info;
    return info;
}

// Child identifiers run up to 0x7FFF and then start again at 100, so they fit the 16 bits that
// WM_COMMAND has for them. After a wrap a number can come up again.
int NextChildId()
{
    static int id = 100;
    id = id >= 0x7FFF ? 100 : id + 1;
    return id;
}

// These messages carry client coordinates, as RouteMouse expects. The wheel carries screen
// coordinates and goes through CM_MOUSEWHEEL instead.
bool IsMouseMessage(UINT msg) { return msg >= WM_MOUSEFIRST && msg <= WM_MBUTTONDBLCLK && msg != WM_MOUSEWHEEL; }

} // namespace

LRESULT CALLBACK StaticWindowProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    WinControl* control = WinControl::FindControl(window);
    // CreateWindowExW sends messages before it returns, so the handle is not known to the map yet.
    // t_creating is cleared at once, so that a window made inside the control's handler is not
    // taken for this one.
    if (!control && t_creating) {
        control = t_creating;
        t_creating = nullptr;
        control->m_handle = window;
        Bind(window, control);
    }
    // A window of one of our classes with no bound control still gets its base procedure, so a
    // system control goes on behaving as one.
    if (!control) {
        WNDPROC original = ClassProc(window);
        return original ? CallWindowProcW(original, window, msg, wparam, lparam)
                        : DefWindowProcW(window, msg, wparam, lparam);
    }
    Message message{msg, wparam, lparam, 0};
    // The message handler may delete the control. The entry is looked at again after the call,
    // before the control is touched.
    Control::MethodEntry entry(control);
    try {
        control->m_window_proc(message);
    } catch (...) {
        // Nothing may unwind through the system's window procedure.
        core::HandleException();
    }
    // WM_NCDESTROY is the last message a window gets, so the handle leaves the map here, before
    // the system can use the value for another window.
    if (msg == WM_NCDESTROY) {
        Unbind(window);
        if (entry.control && control->m_handle == window)
            control->Detach();
    }
    return message.Result;
}

WinControl::WinControl(core::Component* owner) : Control(owner)
{
    SetControlStyle(ControlStyle() | csAcceptsControls);
}

WinControl::~WinControl()
{
    // The parent frees its children, as the platform does; each takes itself out of the list.
    m_freeing_controls = true;
    // The loop ends only because each child removes itself through RemoveControl. Deleting from
    // the back suits EraseLast, which finds the last child at its first step.
    while (!m_controls.empty())
        delete m_controls.back();
    // Hooks installed by wrappers may refer to parts of the object that are already gone.
    SetWindowProc(nullptr);
    DestroyHandle();
    if (m_brush)
        DeleteObject(m_brush);
}

WinControl* WinControl::FindControl(HWND window)
{
    if (!window)
        return nullptr;
    std::lock_guard lock(g_map_mutex);
    auto it = Map().find(window);
    return it == Map().end() ? nullptr : it->second;
}

HWND WinControl::Handle()
{
    if (!m_handle) {
        // The parent's CreateHandle makes the windows of its children, often including this one.
        // Hence m_handle is tested a second time before a window is made here.
        if (Parent())
            Parent()->HandleNeeded(); // makes the children's windows too
        if (!m_handle) {
            // csCreating is set only while the window is being made. The earlier state is put back
            // on success and on failure alike.
            const ControlStates before = ControlState();
            SetControlState(before | csCreating);
            try {
                CreateWnd();
                CreateHandle();
            } catch (...) {
                SetControlState(before);
                throw;
            }
            SetControlState(before);
        }
    }
    return m_handle;
}

Control* WinControl::Controls(int index) const
{
    if (index < 0 || index >= int(m_controls.size()))
        throw core::EListError(u"List index out of bounds (" + core::IntToStr(index) + u")");
    return m_controls[size_t(index)];
}

void WinControl::SetTabStop(bool value)
{
    if (value == m_tab_stop)
        return;
    m_tab_stop = value;
    if (m_handle) {
        // A live window keeps its own copy of the style. A window made later takes the bit from
        // m_tab_stop in CreateParams.
        LONG_PTR style = GetWindowLongPtrW(m_handle, GWL_STYLE);
        SetWindowLongPtrW(m_handle, GWL_STYLE, value ? (style | WS_TABSTOP) : (style & ~LONG_PTR(WS_TABSTOP)));
    }
    Perform(CM_TABSTOPCHANGED, 0, 0);
}

int WinControl::TabOrder() const
{
    if (!Parent())
        return -1;
    auto& list = Parent()->m_tab_list;
    auto it = std::find(list.begin(), list.end(), this);
    return it == list.end() ? -1 : int(it - list.begin());
}

void WinControl::SetTabOrder(int order)
{
    if (!Parent())
        return;
    auto& list = Parent()->m_tab_list;
    auto it = std::find(list.begin(), list.end(), this);
    if (it == list.end())
        return;
    // The control is taken out first, so order counts places among the others. With three
    // controls, order 5 is clamped to 2, the size of the shortened list, and the control goes
    // last.
    list.erase(it);
    order = std::clamp(order, 0, int(list.size()));
    list.insert(list.begin() + order, this);
}

bool WinControl::Showing() const { return m_handle && IsWindowVisible(m_handle); }

RECT WinControl::ClientRect() const
{
    // Without a window there is no border to subtract, so the full size stands in and children can
    // be aligned before any window exists.
    RECT r{0, 0, Width(), Height()};
    if (m_handle)
        GetClientRect(m_handle, &r);
    return r;
}

bool WinControl::Focused() const { return m_handle && GetFocus() == m_handle; }

bool WinControl::CanFocus() const
{
    // One hidden or disabled ancestor is enough to refuse the focus. Whether a window exists is
    // not asked, since SetFocus makes one through Handle.
    for (const Control* c = this; c; c = c->Parent())
        if (!c->Visible() || !c->Enabled())
            return false;
    return true;
}

void WinControl::SetFocus()
{
    if (Form* form = ParentForm(); form && form != this && !form->Visible())
        form->SetActiveControl(this); // focused when the form shows
    else
        ::SetFocus(Handle());
}

void WinControl::Invalidate()
{
    if (m_handle)
        InvalidateRect(m_handle, nullptr, TRUE);
}

void WinControl::Update()
{
    if (m_handle)
        UpdateWindow(m_handle);
}

void WinControl::BringToFront()
{
    Control::BringToFront();
    if (m_handle)
        SetWindowPos(m_handle, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void WinControl::DestroyHandle()
{
    if (!m_handle)
        return;
    // Children go first, while their windows still exist, so that each can read back its text and
    // state. Destroying the parent's window would take theirs with it.
    for (Control* c : m_controls)
        if (auto* w = dynamic_cast<WinControl*>(c))
            w->DestroyHandle();
    DestroyingHandle();
    DestroyWnd();
}

void WinControl::DestroyWnd()
{
    if (!m_handle)
        return;
    // GetText reads from the window, while the qualified SetTextBuf stores only in the object.
    // CreateParams later takes the caption from there.
    Control::SetTextBuf(GetText()); // what the user typed outlives the window
    m_destroying_handle = true;
    HWND window = m_handle;
    DestroyWindow(window);
    m_destroying_handle = false;
    if (m_handle == window) { // destroyed on another path without WM_NCDESTROY reaching us
        Unbind(window);
        Detach();
    }
}

void WinControl::Detach()
{
    // With both fields null, DefaultHandler answers 0 and Handle makes a new window at the next
    // use.
    m_handle = nullptr;
    m_default_proc = nullptr;
    m_capture_control = nullptr;
    m_showing = false;
}

void WinControl::RecreateWnd()
{
    // Without a window there is nothing to renew, as the next creation calls CreateParams and sees
    // the new settings anyway.
    if (!m_handle)
        return;
    // The focus is read before the old window goes, because destroying it loses the focus.
    bool focused = Focused();
    DestroyHandle();
    HandleNeeded();
    if (focused)
        ::SetFocus(m_handle);
}

void WinControl::CreateParams(CreateParamsRec& params)
{
    // The stored text is used because there is no window to ask yet. ClassName stays empty, which
    // means the plain window, unless a derived class names another.
    core::String text = Control::GetText();
    params.Caption.assign(text.begin(), text.end());
    params.Style = WS_CHILD | WS_CLIPSIBLINGS;
    if (ControlStyle() & csAcceptsControls)
        params.Style |= WS_CLIPCHILDREN;
    if (Visible())
        params.Style |= WS_VISIBLE;
    if (!Enabled())
        params.Style |= WS_DISABLED;
    if (m_tab_stop)
        params.Style |= WS_TABSTOP;
    params.X = Left();
    params.Y = Top();
    params.Width = Width();
    params.Height = Height();
    // The parent's handle is only read and never created here, because creating it would make the
    // children's windows while this one is being made. CreateWnd refuses a child whose parent has
    // no window.
    params.WndParent = Parent() ? Parent()->HandleIfAllocated() : nullptr;
}

void WinControl::CreateWnd()
{
    CreateParamsRec params;
    CreateParams(params);
    if ((params.Style & WS_CHILD) && !params.WndParent)
        throw core::EInvalidOperation(u"Control '" + Name() + u"' has no parent window");
    CreateWindowHandle(params);
}

void WinControl::CreateWindowHandle(const CreateParamsRec& params)
{
    ClassInfo info = RegisterClassFor(params.ClassName, params.ClassStyle, params.OwnClass);
    // Must be set before CreateWindowExW, since the messages sent during the call already reach
    // DefaultHandler.
    m_default_proc = info.original;
    HMENU id = (params.Style & WS_CHILD) ? reinterpret_cast<HMENU>(INT_PTR(NextChildId())) : nullptr;
    t_creating = this;
    HWND window = CreateWindowExW(params.ExStyle, info.name.c_str(), params.Caption.c_str(), params.Style, params.X,
                                  params.Y, params.Width, params.Height, params.WndParent, id,
                                  GetModuleHandleW(nullptr), nullptr);
    // Cleared also when no message has taken it, as after a failed call. Otherwise the next
    // unknown window on this thread would be bound to this control.
    t_creating = nullptr;
    if (!window) {
        m_handle = nullptr;
        throw core::EOSError(u"Cannot create the window of '" + Name() + u"'", GetLastError());
    }
    // Binds the window here if the first-message path in StaticWindowProc has not done so.
    if (!m_handle) {
        m_handle = window;
        Bind(window, this);
    }
}

void WinControl::CreateHandle()
{
    SendMessageW(m_handle, WM_SETFONT, WPARAM(Font().Handle()), 0);
    // Each child runs the same two steps, so the tree is built from the top down. Children that
    // already have a window are passed over.
    for (Control* c : m_controls)
        if (auto* w = dynamic_cast<WinControl*>(c); w && !w->m_handle) {
            w->CreateWnd();
            w->CreateHandle();
        }
    // Layout waits until the children have windows, and UpdateShowing comes last to report what
    // has become visible.
    Realign();
    UpdateShowing();
}

void WinControl::InsertControl(Control* control)
{
    // Sent before the lists change. CM_CONTROLCHANGE at the end tells of the finished change, with
    // 1 for insertion, and RemoveControl sends the same pair with 0.
    Perform(CM_CONTROLLISTCHANGE, WPARAM(control), 1);
    m_controls.push_back(control);
    // AlignControls returns early when this count is zero, so it must match the aligned children
    // in m_controls. RemoveControl takes it down again.
    if (control->Align() != alNone)
        ++m_aligned_count;
    // The parent must be set before the messages below, through which the child takes over the
    // parent's font, colour and hint setting.
    control->SetParentPointer(this);
    if (auto* w = dynamic_cast<WinControl*>(control))
        m_tab_list.push_back(w);
    if (control->ParentFont())
        control->Perform(CM_PARENTFONTCHANGED, 0, 0);
    if (control->ParentColor())
        control->Perform(CM_PARENTCOLORCHANGED, 0, 0);
    if (control->ParentShowHint())
        control->Perform(CM_PARENTSHOWHINTCHANGED, 0, 0);
    // Only a parent with a window gives the child one at once. Otherwise the child waits for the
    // parent's CreateHandle.
    if (auto* w = dynamic_cast<WinControl*>(control); w && m_handle && !w->m_handle) {
        w->CreateWnd();
        w->CreateHandle();
    }
    if (!control->IsWindowed())
        control->Invalidate();
    control->RequestAlign();
    Perform(CM_CONTROLCHANGE, WPARAM(control), 1);
}

namespace {

// Takes an item out of a list, searching from the end: children mostly go last first.
template <class T>
void EraseLast(std::vector<T*>& list, const Control* item)
{
    const auto it = std::find(list.rbegin(), list.rend(), item);
    if (it != list.rend())
        list.erase(std::next(it).base());
}

} // namespace

void WinControl::RemoveControl(Control* control)
{
    // A parent that is going away neither repaints nor lays out what is left of it.
    const bool going = m_freeing_controls || HasState(core::csDestroying);
    Perform(CM_CONTROLLISTCHANGE, WPARAM(control), 0);
    // Every form above is told, not only the nearest, so that none keeps a pointer to the control.
    for (Control* p = this; p; p = p->Parent())
        if (auto* form = dynamic_cast<Form*>(p))
            form->ControlRemoved(control);
    // Done while the control still has its parent and place, since both are needed to find the
    // area to repaint.
    if (!control->IsWindowed() && !going)
        control->Invalidate();
    // A removed control must not stay the target of RouteMouse, so the capture ends with it.
    if (m_capture_control == control) {
        m_capture_control = nullptr;
        if (m_handle && GetCapture() == m_handle)
            ReleaseCapture();
    }
    EraseLast(m_controls, control);
    if (control->Align() != alNone)
        --m_aligned_count;
    EraseLast(m_tab_list, control);
    // Only the window of a live windowed control is ours to destroy; a dying one does it itself.
    if (auto* w = dynamic_cast<WinControl*>(control); w && w->m_handle)
        w->DestroyHandle();
    control->SetParentPointer(nullptr);
    if (!going)
        Realign();
    Perform(CM_CONTROLCHANGE, WPARAM(control), 0);
}

Control* WinControl::ControlAtPos(POINT point, bool allowDisabled) const
{
    // The last child is the topmost, so the search runs backwards and the first hit is the one the
    // user sees. A disabled child is passed over unless allowed, and one beneath it can be found.
    for (auto it = m_controls.rbegin(); it != m_controls.rend(); ++it) {
        Control* c = *it;
        RECT r = c->BoundsRect();
        if (c->Visible() && (allowDisabled || c->Enabled()) && PtInRect(&r, point))
            return c;
    }
    return nullptr;
}

void WinControl::Broadcast(Message& message)
{
    // Children may be removed by a handler: walk a copy.
    std::vector<Control*> children = m_controls;
    for (Control* c : children) {
        // The first child that answers other than zero ends the walk, and its answer stays in
        // message.Result for the caller.
        message.Result = c->Perform(message.Msg, message.WParam, message.LParam);
        if (message.Result != 0)
            return;
    }
}

void WinControl::GetTabOrderList(std::vector<WinControl*>& list) const
{
    for (WinControl* w : m_tab_list) {
        list.push_back(w);
        w->GetTabOrderList(list);
    }
}

WinControl* WinControl::FindNextControl(WinControl* current, bool forward, bool checkTabStop) const
{
    std::vector<WinControl*> list;
    GetTabOrderList(list);
    if (list.empty())
        return nullptr;
    auto it = std::find(list.begin(), list.end(), current);
    // If current is not in the list, the start is chosen so that the first step lands on the first
    // control going forward and on the last going backward.
    int start = it == list.end() ? (forward ? -1 : 0) : int(it - list.begin());
    int n = int(list.size());
    for (int step = 1; step <= n; ++step) {
        // Adding n keeps the index positive when stepping back. With n = 4, one step back from 0
        // gives -1 % 4 = -1, then 3; one step forward from 3 gives 0.
        int i = ((start + (forward ? step : -step)) % n + n) % n;
        WinControl* w = list[size_t(i)];
        if (w != current && w->CanFocus() && (!checkTabStop || w->TabStop()))
            return w;
    }
    return nullptr;
}

void WinControl::SelectNext(WinControl* current, bool forward, bool checkTabStop)
{
    if (WinControl* next = FindNextControl(current, forward, checkTabStop))
        next->SetFocus();
}

core::String WinControl::GetText() const
{
    if (!m_handle)
        return Control::GetText();
    int length = GetWindowTextLengthW(m_handle);
    std::wstring buffer(size_t(length) + 1, L'\0');
    // The count passed includes the closing null, hence length + 1. The number really copied
    // decides the result, since the earlier length may be larger than the text.
    int got = GetWindowTextW(m_handle, buffer.data(), length + 1);
    return core::String(buffer.begin(), buffer.begin() + std::max(got, 0));
}

void WinControl::SetTextBuf(core::StringView text)
{
    Control::SetTextBuf(text);
    if (m_handle) {
        std::wstring w(text.begin(), text.end());
        SetWindowTextW(m_handle, w.c_str());
    }
}

void WinControl::BoundsChanged()
{
    // With a window, the resulting WM_SIZE lays out the children. Without one no message comes, so
    // they are aligned directly.
    if (m_handle)
        SetWindowPos(m_handle, nullptr, Left(), Top(), Width(), Height(), SWP_NOZORDER | SWP_NOACTIVATE);
    else
        Realign();
}

HBRUSH WinControl::BackgroundBrush()
{
    // The brush is kept until the colour changes and belongs to the control. Callers must not
    // delete it, nor keep it past a colour change.
    if (!m_brush || m_brush_color != GetColor()) {
        if (m_brush)
            DeleteObject(m_brush);
        m_brush_color = GetColor();
        m_brush = CreateSolidBrush(ColorToRGB(m_brush_color));
    }
    return m_brush;
}

void WinControl::Realign()
{
    RECT r = ClientRect();
    const ControlStates before = ControlState();
    // csAligning marks the control as laying out its children. The earlier state is restored
    // rather than the bit cleared, so a nested call leaves it set for the outer one.
    SetControlState(before | csAligning);
    try {
        AlignControls(r);
    } catch (...) {
        SetControlState(before);
        throw;
    }
    SetControlState(before);
}

void WinControl::AlignControls(RECT& rect)
{
    if (m_aligned_count == 0)
        return;
    // The order decides who gets the corners. In a 200 by 100 area, a top child 29 high leaves 71
    // rows; a left child 50 wide then gets 50 by 71, and the client child the remaining 150 by 71.
    static const ui::Align order[] = {alTop, alBottom, alLeft, alRight, alClient};
    for (ui::Align align : order) {
        for (Control* c : m_controls) {
            if (c->Align() != align || !c->Visible())
                continue;
            int w = c->Width(), h = c->Height();
            switch (align) {
            case alTop: c->SetBounds(rect.left, rect.top, rect.right - rect.left, h); rect.top += h; break;
            case alBottom: c->SetBounds(rect.left, rect.bottom - h, rect.right - rect.left, h); rect.bottom -= h; break;
            case alLeft: c->SetBounds(rect.left, rect.top, w, rect.bottom - rect.top); rect.left += w; break;
            case alRight: c->SetBounds(rect.right - w, rect.top, w, rect.bottom - rect.top); rect.right -= w; break;
            // The rectangle is not reduced here, so several client children get the same area and
            // lie over each other.
            case alClient: c->SetBounds(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top); break;
            default: break;
            }
        }
    }
}

void WinControl::UpdateShowing()
{
    bool now = m_handle && IsWindowVisible(m_handle);
    // The message goes out only when visibility really changes, so repeated calls are harmless.
    if (now != m_showing) {
        m_showing = now;
        Perform(CM_SHOWINGCHANGED, 0, 0);
    }
    // Children are visited even if this control has not changed, since each compares its own last
    // state. The copy keeps the walk valid if a handler changes the list.
    for (Control* c : std::vector<Control*>(m_controls))
        if (auto* w = dynamic_cast<WinControl*>(c))
            w->UpdateShowing();
}

void WinControl::PaintControls(HDC dc)
{
    for (Control* c : m_controls) {
        if (c->IsWindowed() || !c->Visible())
            continue;
        RECT r = c->BoundsRect();
        RECT clip{};
        // A child wholly outside the area to be painted is skipped.
        if (GetClipBox(dc, &clip) != NULLREGION && !IntersectRect(&clip, &clip, &r))
            continue;
        int saved = SaveDC(dc);
        POINT origin{};
        GetViewportOrgEx(dc, &origin);
        // The child paints as if its top left corner were 0, 0. Adding to the present origin lets
        // this nest: with an origin of 10, a child at 5 starts at 15.
        SetViewportOrgEx(dc, origin.x + r.left, origin.y + r.top, nullptr);
        IntersectClipRect(dc, 0, 0, r.right - r.left, r.bottom - r.top);
        try {
            c->Perform(WM_PAINT, WPARAM(dc), 0);
        } catch (...) {
            // Origin and clipping are put back before the exception goes on, or the caller would
            // continue with a shifted DC.
            RestoreDC(dc, saved);
            throw;
        }
        RestoreDC(dc, saved);
    }
}

void WinControl::KeyDown(WORD& key, ShiftState shift)
{
    if (OnKeyDown)
        OnKeyDown(this, key, shift);
}

void WinControl::KeyUp(WORD& key, ShiftState shift)
{
    if (OnKeyUp)
        OnKeyUp(this, key, shift);
}

void WinControl::KeyPress(core::Char& key)
{
    if (OnKeyPress)
        OnKeyPress(this, key);
}

bool WinControl::WantsKey(WORD key) { return Perform(CM_WANTSPECIALKEY, key, 0) != 0; }

bool WinControl::DoMouseWheel(ShiftState shift, int delta, POINT mouse)
{
    // A wheel turn that no handler claims stays false, which makes CM_MOUSEWHEEL go on to the
    // parent.
    bool handled = false;
    if (OnMouseWheel)
        OnMouseWheel(this, shift, delta, mouse, handled);
    return handled;
}

void WinControl::Resize()
{
    if (OnResize)
        OnResize(this);
}

bool WinControl::ReflectToChild(Message& message)
{
    HWND child = nullptr;
    switch (message.Msg) {
    case WM_COMMAND:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_CHARTOITEM:
    case WM_VKEYTOITEM:
        // For a menu command or the window's own scroll bar this is null. FindControl then answers
        // null and the message stays with this control.
        child = reinterpret_cast<HWND>(message.LParam);
        break;
    case WM_NOTIFY:
        child = reinterpret_cast<NMHDR*>(message.LParam)->hwndFrom;
        break;
    case WM_DRAWITEM: {
        auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(message.LParam);
        if (item->CtlType != ODT_MENU)
            child = item->hwndItem;
        break;
    }
    case WM_MEASUREITEM: {
        auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(message.LParam);
        // This message carries no window handle, so the child is found by the identifier from
        // NextChildId.
        if (item->CtlType != ODT_MENU)
            child = GetDlgItem(m_handle, int(item->CtlID));
        break;
    }
    case WM_COMPAREITEM:
        child = reinterpret_cast<COMPAREITEMSTRUCT*>(message.LParam)->hwndItem;
        break;
    case WM_DELETEITEM:
        child = reinterpret_cast<DELETEITEMSTRUCT*>(message.LParam)->hwndItem;
        break;
    default:
        return false;
    }
    WinControl* target = FindControl(child);
    // Only direct children: a grandchild's notification belongs to its own parent.
    if (!target || target == this || target->Parent() != this)
        return false;
    message.Result = target->Perform(CN_BASE + message.Msg, message.WParam, message.LParam);
    return true;
}

void WinControl::HandleKeyDown(Message& message, bool system)
{
    WORD key = WORD(message.WParam);
    ShiftState shift = KeyboardShiftState();
    Form* form = ParentForm();
    // Shortcuts of the form come before everything else, even before the control's own OnKeyDown.
    if (form && form->IsShortCut(key, shift)) {
        // Ctrl and a letter also produce a control character, which HandleChar must drop. For
        // Ctrl+C this is 67 - 65 + 1 = 3.
        m_swallow_char = (shift & ssCtrl) && key >= 'A' && key <= 'Z' ? core::Char(key - 'A' + 1) : 0;
        message.Result = 0;
        return;
    }
    if (system) {
        // Alt+letter: the accelerator of a caption, also of a control outside the visible area.
        core::Char ch = core::Char(MapVirtualKeyW(key, MAPVK_VK_TO_CHAR));
        if (form && ch > u' ' && form->Perform(CM_DIALOGCHAR, ch, 0)) {
            // Stored in lower case because HandleChar lowers the character before comparing. Alt+F
            // is thus dropped whether it arrives as f or F.
            m_swallow_char = core::Char(ch >= u'A' && ch <= u'Z' ? ch - u'A' + u'a' : ch);
            message.Result = 0;
            return;
        }
        DefaultHandler(message);
        return;
    }
    // With KeyPreview the form sees the key before the control. A handler that sets the key to 0
    // has used it up, and nothing after it sees the key.
    if (form && form != this && form->KeyPreview()) {
        form->KeyDown(key, shift);
        if (key == 0) {
            message.Result = 0;
            return;
        }
    }
    KeyDown(key, shift);
    if (key == 0) {
        message.Result = 0;
        return;
    }
    // Ctrl or Alt excludes the dialog meaning, so Ctrl+Tab is not a move of the focus. WantsKey
    // comes before the form is asked, so a control can keep these keys.
    if ((key == VK_RETURN || key == VK_ESCAPE || key == VK_TAB) && !(shift & (ssCtrl | ssAlt)) && form &&
        !WantsKey(key) && form->Perform(CM_DIALOGKEY, key, shift)) {
        m_swallow_char = key == VK_RETURN ? u'\r' : key == VK_ESCAPE ? core::Char(27) : u'\t';
        message.Result = 0;
        return;
    }
    // A handler may have put another key in place of the pressed one, and the base procedure must
    // see that one.
    message.WParam = key;
    DefaultHandler(message);
}

void WinControl::HandleChar(Message& message)
{
    auto ch = core::Char(message.WParam);
    bool system = message.Msg == WM_SYSCHAR;
    core::Char swallow = m_swallow_char;
    // The mark is good for one character only. If that character does not match, it is handled as
    // usual and later ones are not affected.
    m_swallow_char = 0;
    if (swallow) {
        core::Char lower = ch >= u'A' && ch <= u'Z' ? core::Char(ch - u'A' + u'a') : ch;
        if (lower == swallow || ch == swallow)
            return;
    }
    if (system) {
        DefaultHandler(message);
        return;
    }
    Form* form = ParentForm();
    if (form && form != this && form->KeyPreview()) {
        form->KeyPress(ch);
        if (ch == 0)
            return;
    }
    KeyPress(ch);
    if (ch == 0)
        return;
    message.WParam = ch;
    DefaultHandler(message);
}

void WinControl::RouteMouse(Message& message)
{
    // The halves are read as signed numbers, because during a capture the mouse can be left of or
    // above the window. 0xFFFB then means -5.
    POINT pt{short(LOWORD(message.LParam)), short(HIWORD(message.LParam))};
    // While a windowless child holds the mouse, it gets every mouse message, wherever the pointer
    // is.
    Control* target = m_capture_control;
    if (!target) {
        Control* c = ControlAtPos(pt, false);
        if (c && !c->IsWindowed())
            target = c;
    }
    UINT msg = message.Msg;
    bool down = msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN || msg == WM_LBUTTONDBLCLK;
    bool up = msg == WM_LBUTTONUP || msg == WM_RBUTTONUP || msg == WM_MBUTTONUP;
    if (!target) {
        Control::WndProc(message);
        return;
    }
    if (down && (target->ControlStyle() & csCaptureMouse)) {
        // A windowless child cannot hold the system's capture, so this window takes it and
        // remembers for whom.
        m_capture_control = target;
        SetCapture(m_handle);
    }
    // The point is shifted into the child's own coordinates. A click at x = 30 on a child whose
    // left edge is 20 arrives as 10.
    target->Perform(msg, message.WParam, MAKELPARAM(pt.x - target->Left(), pt.y - target->Top()));
    // Only the pointers are compared here. If the handler removed the child, RemoveControl has
    // already cleared m_capture_control and the test fails.
    if (up && m_capture_control == target) {
        m_capture_control = nullptr;
        if (GetCapture() == m_handle)
            ReleaseCapture();
    }
    message.Result = 0;
}

void WinControl::WndProc(Message& message)
{
    // Reflection comes first, so the child has the first say on its own notifications. Once
    // reflected, the message goes no further here.
    if (m_handle && ReflectToChild(message))
        return;
    // True for the plain window. It paints and erases itself below, while a system control leaves
    // both to its own procedure.
    bool ownWindow = m_default_proc == DefWindowProcW;
    switch (message.Msg) {
    case WM_KEYDOWN:
        HandleKeyDown(message, false);
        return;
    case WM_SYSKEYDOWN:
        HandleKeyDown(message, true);
        return;
    case WM_KEYUP: {
        WORD key = WORD(message.WParam);
        KeyUp(key, KeyboardShiftState());
        if (key == 0)
            return;
        break;
    }
    case WM_CHAR:
    case WM_SYSCHAR:
        HandleChar(message);
        return;
    case WM_SETFOCUS:
        // The base procedure takes the focus first, for example to show its caret, and the form is
        // told afterwards.
        DefaultHandler(message);
        if (Form* form = ParentForm())
            form->FocusChanged(this);
        return;
    case CM_ENTER:
        if (OnEnter)
            OnEnter(this);
        return;
    case CM_EXIT:
        if (OnExit)
            OnExit(this);
        return;
    case CM_FOCUSCHANGED:
        Broadcast(message);
        // The answer 0 keeps a Broadcast in the parent going, so the message can reach all
        // branches of the tree.
        message.Result = 0;
        return;
    case CM_VISIBLECHANGED:
        if (m_handle) {
            ShowWindow(m_handle, message.WParam ? SW_SHOWNA : SW_HIDE);
            UpdateShowing();
        }
        return;
    case CM_ENABLEDCHANGED:
        if (m_handle)
            EnableWindow(m_handle, Enabled());
        return;
    case CM_FONTCHANGED: {
        if (m_handle) {
            SendMessageW(m_handle, WM_SETFONT, WPARAM(Font().Handle()), TRUE);
            Invalidate();
        }
        Message notify{CM_PARENTFONTCHANGED, 0, 0, 0};
        for (Control* c : std::vector<Control*>(m_controls))
            c->Perform(notify.Msg, 0, 0);
        return;
    }
    case CM_COLORCHANGED:
        Invalidate();
        for (Control* c : std::vector<Control*>(m_controls))
            c->Perform(CM_PARENTCOLORCHANGED, 0, 0);
        return;
    case CM_SHOWHINTCHANGED:
        for (Control* c : std::vector<Control*>(m_controls))
            c->Perform(CM_PARENTSHOWHINTCHANGED, 0, 0);
        return;
    case CN_CTLCOLOREDIT:
    case CN_CTLCOLORSTATIC:
    case CN_CTLCOLORBTN:
    case CN_CTLCOLORLISTBOX: {
        HDC dc = reinterpret_cast<HDC>(message.WParam);
        SetTextColor(dc, ColorToRGB(Enabled() ? Font().FontColor() : clGrayText));
        SetBkColor(dc, ColorToRGB(GetColor()));
        // The system uses the brush after this call returns, so it must be the one the control
        // keeps, not a temporary one.
        message.Result = reinterpret_cast<LRESULT>(BackgroundBrush());
        return;
    }
    case WM_MOUSEWHEEL:
        if (Perform(CM_MOUSEWHEEL, message.WParam, message.LParam) != 0) {
            message.Result = 0;
            return;
        }
        // The plain window's default procedure would pass the wheel to the parent window, but
        // CM_MOUSEWHEEL has already gone up the chain. A system control may still scroll itself.
        if (!ownWindow)
            DefaultHandler(message);
        return;
    case CM_MOUSEWHEEL: {
        POINT pt{short(LOWORD(message.LParam)), short(HIWORD(message.LParam))};
        // The high word is signed, so 0xFF88 is -120, one notch towards the user.
        int delta = short(HIWORD(message.WParam));
        if (DoMouseWheel(KeysToShiftState(LOWORD(message.WParam)), delta, pt))
            message.Result = 1;
        else if (Parent())
            message.Result = Parent()->Perform(CM_MOUSEWHEEL, message.WParam, message.LParam);
        return;
    }
    case WM_MOUSELEAVE: {
        Control* mouse = Application::Instance().MouseControl();
        // The mouse control may also be a windowless child, which gets no leave message of its
        // own.
        if (mouse == this || (mouse && mouse->Parent() == this && !mouse->IsWindowed()))
            Application::Instance().SetMouseControl(nullptr);
        DefaultHandler(message);
        return;
    }
    case WM_SETCURSOR:
        if (reinterpret_cast<HWND>(message.WParam) == m_handle && LOWORD(message.LParam) == HTCLIENT) {
            POINT pt{};
            GetCursorPos(&pt);
            ::ScreenToClient(m_handle, &pt);
            Control* c = ControlAtPos(pt, false);
            // Windowless children have no window to set a cursor for, so this window shows theirs.
            // crDefault leaves the choice to the normal handling.
            ui::Cursor cursor = (c && !c->IsWindowed()) ? c->Cursor() : Cursor();
            if (cursor != crDefault) {
                ::SetCursor(CursorHandle(cursor));
                message.Result = TRUE;
                return;
            }
        }
        break;
    case WM_ERASEBKGND:
        if (ownWindow) {
            RECT r{};
            GetClientRect(m_handle, &r);
            FillRect(reinterpret_cast<HDC>(message.WParam), &r, BackgroundBrush());
            message.Result = 1;
            return;
        }
        break;
    case WM_PAINT:
        if (ownWindow) {
            PAINTSTRUCT ps{};
            // A DC passed in wParam belongs to the sender, so BeginPaint and EndPaint are left out
            // for it. PaintControls sends WM_PAINT in this form.
            HDC dc = message.WParam ? reinterpret_cast<HDC>(message.WParam) : BeginPaint(m_handle, &ps);
            try {
                PaintWindow(dc);
                PaintControls(dc);
            } catch (...) {
                if (!message.WParam)
                    EndPaint(m_handle, &ps);
                throw;
            }
            if (!message.WParam)
                EndPaint(m_handle, &ps);
            return;
        }
        break;
    case WM_SIZE:
        DefaultHandler(message);
        // Children are laid out before OnResize runs, so its handler finds them in their new
        // places.
        Realign();
        Resize();
        return;
    case WM_WINDOWPOSCHANGED: {
        DefaultHandler(message);
        auto* pos = reinterpret_cast<WINDOWPOS*>(message.LParam);
        if (!(pos->flags & SWP_NOMOVE) || !(pos->flags & SWP_NOSIZE)) {
            RECT r{};
            GetWindowRect(m_handle, &r);
            // GetWindowRect answers screen coordinates, but a child's position is kept relative to
            // its parent's client area.
            if (HWND parent = GetParent(m_handle); parent && (GetWindowLongPtrW(m_handle, GWL_STYLE) & WS_CHILD))
                MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
            // The fields are written directly. Going through SetBounds would move the window again
            // in answer to its own move.
            m_left = r.left;
            m_top = r.top;
            m_width = r.right - r.left;
            m_height = r.bottom - r.top;
        }
        if (pos->flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW))
            UpdateShowing();
        return;
    }
    default:
        if (m_handle && IsMouseMessage(message.Msg)) {
            RouteMouse(message);
            return;
        }
        break;
    }
    Control::WndProc(message);
}

void WinControl::DefaultHandler(Message& message)
{
    // Applies before the window is made and after Detach, when there is no procedure to call.
    if (!m_handle || !m_default_proc) {
        message.Result = 0;
        return;
    }
    // Component messages and reflected notifications are the library's own: no window procedure
    // of the system knows them. Registered messages (0xC000 and up) go on as usual.
    if (message.Msg >= CM_BASE && message.Msg < 0xC000) {
        if (message.Msg > CN_BASE) {
            // A reflected notification the child did not handle: what the parent would have answered.
            HWND parent = GetParent(m_handle);
            // Colour messages need a brush as their answer, so the parent window's default
            // supplies one. Other unhandled notifications keep the result they have.
            if (parent && message.Msg - CN_BASE >= WM_CTLCOLORMSGBOX && message.Msg - CN_BASE <= WM_CTLCOLORSTATIC)
                message.Result = DefWindowProcW(parent, message.Msg - CN_BASE, message.WParam, message.LParam);
        }
        return;
    }
    message.Result = CallWindowProcW(m_default_proc, m_handle, message.Msg, message.WParam, message.LParam);
}

} // namespace ui
