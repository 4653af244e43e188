// Controls: properties, the window method and the handling common to windowed and windowless ones.
#include "ui/control.h"

#include "ui/canvas.h"
#include "ui/dragsource.h"

#include "core/exception.h"
#include "ui/application.h"
#include "ui/form.h"
#include "ui/wincontrol.h"

namespace ui {

// Gives controls their shared behaviour around one replaceable window method. Setters such as
// SetColor store a value and then announce it through Perform, which runs that method; unless it
// was replaced, WndProc follows, turning mouse messages into overridable methods and events and
// repainting windowless controls after changes. Perform holds a MethodEntry on a per-thread chain
// meanwhile, and a dying control clears its own entries there. Changes of bounds, visibility or
// alignment end at the parent, which realigns. Font, colour and hint display follow the parent
// until they are set directly.
ShiftState KeyboardShiftState()
{
    ShiftState state = 0;
    // GetKeyState sets the top bit while a key is down, so a negative short means pressed; the low
    // bit is only the toggle.
    if (GetKeyState(VK_SHIFT) < 0)
        state |= ssShift;
    if (GetKeyState(VK_CONTROL) < 0)
        state |= ssCtrl;
    if (GetKeyState(VK_MENU) < 0)
        state |= ssAlt;
    return state;
}

ShiftState KeysToShiftState(WPARAM keys)
{
    ShiftState state = 0;
    if (keys & MK_SHIFT)
        state |= ssShift;
    if (keys & MK_CONTROL)
        state |= ssCtrl;
    if (keys & MK_LBUTTON)
        state |= ssLeft;
    if (keys & MK_RBUTTON)
        state |= ssRight;
    if (keys & MK_MBUTTON)
        state |= ssMiddle;
    // The key flags of a mouse message have no bit for Alt, so it is read from the keyboard state.
    if (GetKeyState(VK_MENU) < 0)
        state |= ssAlt;
    return state;
}

HCURSOR CursorHandle(Cursor cursor)
{
    const wchar_t* id = IDC_ARROW;
    switch (cursor) {
    case crCross: id = IDC_CROSS; break;
    case crIBeam: id = IDC_IBEAM; break;
    case crSizeNESW: id = IDC_SIZENESW; break;
    case crSizeNS: case crVSplit: id = IDC_SIZENS; break;
    case crSizeNWSE: id = IDC_SIZENWSE; break;
    case crSizeWE: case crHSplit: id = IDC_SIZEWE; break;
    case crUpArrow: id = IDC_UPARROW; break;
    case crHourGlass: id = IDC_WAIT; break;
    case crNo: id = IDC_NO; break;
    case crHandPoint: id = IDC_HAND; break;
    default: break;
    }
    // With a null instance this loads a shared system cursor, which callers must not destroy.
    // Unlisted values, crDefault among them, give the arrow.
    return LoadCursorW(nullptr, id);
}

namespace {
// control is component, or lies below it or is owned by it (at any step up).
bool IsWithin(const Control* control, const core::Component* component)
{
    // Owners are climbed from each parent in turn, so a button with an unrelated owner still
    // counts as within the form it sits on.
    for (const Control* c = control; c; c = c->Parent())
        for (const core::Component* o = c; o; o = o->Owner())
            if (o == component)
                return true;
    return false;
}
} // namespace

Control::MethodEntry*& Control::MethodEntries()
{
    thread_local MethodEntry* entries = nullptr;
    return entries;
}

Control::MethodEntry::MethodEntry(Control* control) : control(control), m_outer(MethodEntries())
{
    MethodEntries() = this;
}

Control::MethodEntry::~MethodEntry()
{
    // Entries live on the stack and unwind innermost first, so restoring m_outer is enough. The
    // unlinking comes before the call, so that MethodRunning no longer counts this entry there.
    MethodEntries() = m_outer;
    Application::MethodReturned();
}

namespace {
Control* NearestControl(const core::Component* component)
{
    for (const core::Component* c = component; c; c = c->Owner())
        if (auto* control = dynamic_cast<const Control*>(c))
            return const_cast<Control*>(control);
    return nullptr;
}
} // namespace

// With no control among the owners the entry holds null, which MethodRunning skips.
Control::ComponentCode::ComponentCode(const core::Component* component) : m_entry(NearestControl(component)) {}

bool Control::MethodRunning(const core::Component* component)
{
    for (const MethodEntry* e = MethodEntries(); e; e = e->m_outer)
        if (e->control && IsWithin(e->control, component))
            return true;
    return false;
}

Control::Control(core::Component* owner) : core::Component(owner)
{
    m_window_proc = [this](Message& message) { WndProc(message); };
    m_font.OnChange = [this] { FontChanged(); };
}

Control::~Control()
{
    // Nested messages can leave several entries for one control, so the walk goes through the
    // whole chain.
    for (MethodEntry* e = MethodEntries(); e; e = e->m_outer)
        if (e->control == this)
            e->control = nullptr;
    Application::Instance().ControlDestroying(this);
    if (m_parent)
        m_parent->RemoveControl(this);
    m_font.OnChange = nullptr;
}

void Control::SetParent(WinControl* parent)
{
    if (parent == m_parent)
        return;
    // The check runs before anything changes: a control put into itself or its own descendant
    // would make the parent chain a loop and the walks up it endless.
    for (Control* p = parent; p; p = p->m_parent)
        if (p == this)
            throw core::EInvalidOperation(u"A control cannot have itself as its parent");
    if (m_parent)
        m_parent->RemoveControl(this);
    if (parent)
        parent->InsertControl(this);
}

void Control::SetBounds(int left, int top, int width, int height)
{
    // Clamped before the comparison, so a width of -5 on a control already 0 wide is no change.
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (left == m_left && top == m_top && width == m_width && height == m_height)
        return;
    // A windowless control is drawn on its parent, so the old rectangle is invalidated here and
    // the new one after the move.
    if (!IsWindowed())
        Invalidate();
    m_left = left;
    m_top = top;
    m_width = width;
    m_height = height;
    BoundsChanged();
    if (!IsWindowed())
        Invalidate();
    RequestAlign();
}

RECT Control::ClientRect() const { return RECT{0, 0, m_width, m_height}; }

void Control::SetAlign(ui::Align align)
{
    if (align == m_align)
        return;
    // Keeps the parent's count of aligned children: alNone to alTop adds 1, alTop to alLeft 0,
    // alLeft to alNone -1. It must run while m_align still holds the old value.
    if (m_parent)
        m_parent->m_aligned_count += (align != alNone) - (m_align != alNone);
    m_align = align;
    RequestAlign();
}

// Every change of a child's rectangle reaches the parent: aligned siblings move, and containers
// that depend on their children's extent (scroll boxes) update.
void Control::RequestAlign()
{
    if (m_parent)
        m_parent->Realign();
}

void Control::SetVisible(bool visible)
{
    if (visible == m_visible)
        return;
    if (!IsWindowed())
        Invalidate();
    m_visible = visible;
    Perform(CM_VISIBLECHANGED, visible ? 1 : 0, 0);
    if (!IsWindowed())
        Invalidate();
    RequestAlign();
}

// A control without a parent gives false here, so true can only come from an override further up.
bool Control::Showing() const { return m_visible && m_parent && m_parent->Showing(); }

void Control::SetEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    Perform(CM_ENABLEDCHANGED, enabled ? 1 : 0, 0);
}

void Control::SetText(core::StringView text)
{
    if (GetText() == text)
        return;
    SetTextBuf(text);
    Perform(CM_TEXTCHANGED, 0, 0);
}

void Control::SetTextBuf(core::StringView text) { m_text = core::String(text); }

void Control::SetColor(Color color)
{
    // Cleared even when the colour is the same: naming the parent's present colour still detaches
    // the control from later changes.
    m_parent_color = false;
    if (color == m_color)
        return;
    m_color = color;
    Perform(CM_COLORCHANGED, 0, 0);
}

void Control::SetParentColor(bool value)
{
    if (value == m_parent_color)
        return;
    m_parent_color = value;
    if (value && m_parent)
        Perform(CM_PARENTCOLORCHANGED, 0, 0);
}

void Control::SetParentFont(bool value)
{
    if (value == m_parent_font)
        return;
    m_parent_font = value;
    if (value && m_parent)
        Perform(CM_PARENTFONTCHANGED, 0, 0);
}

void Control::FontChanged()
{
    // The flag is set while the parent's font is being copied in; a change at another time is the
    // control's own and ends the following.
    if (!m_font_updating)
        m_parent_font = false;
    Perform(CM_FONTCHANGED, 0, 0);
}

void Control::SetCursor(ui::Cursor cursor)
{
    if (cursor == m_cursor)
        return;
    m_cursor = cursor;
    Perform(CM_CURSORCHANGED, 0, 0);
}

void Control::SetShowHint(bool value)
{
    m_parent_show_hint = false;
    if (value == m_show_hint)
        return;
    m_show_hint = value;
    Perform(CM_SHOWHINTCHANGED, 0, 0);
}

void Control::SetParentShowHint(bool value)
{
    if (value == m_parent_show_hint)
        return;
    m_parent_show_hint = value;
    if (value && m_parent)
        Perform(CM_PARENTSHOWHINTCHANGED, 0, 0);
}

void Control::PaintTo(HDC dc)
{
    // The whole state is kept, so a PaintTo nested in another leaves csPaintCopy set for the outer
    // one.
    const ControlStates before = m_control_state;
    m_control_state |= csPaintCopy;
    try {
        if (IsWindowed())
            PaintWithCanvas(dc);
        else
            Perform(WM_PAINT, WPARAM(dc), 0);
    } catch (...) {
        m_control_state = before;
        throw;
    }
    m_control_state = before;
}

void Control::PaintWithCanvas(HDC dc)
{
    Canvas canvas(dc);
    canvas.Font().Assign(Font());
    canvas.SetBrushColor(GetColor());
    Paint(canvas);
}

LRESULT Control::Perform(UINT msg, WPARAM wparam, LPARAM lparam)
{
    Message message{msg, wparam, lparam, 0};
    // The entry makes MethodRunning true for this control during the call. The result sits in a
    // local, so returning it does not read a control its handler deleted.
    MethodEntry entry(this);
    m_window_proc(message);
    return message.Result;
}

void Control::SetWindowProc(WndMethod method)
{
    m_window_proc = method ? std::move(method) : DefaultWindowProc();
}

WndMethod Control::DefaultWindowProc()
{
    return [this](Message& message) { WndProc(message); };
}

void Control::Invalidate()
{
    if (m_parent && m_parent->HandleAllocated() && m_width > 0 && m_height > 0) {
        // What lies outside the parent's client area is never painted: such a rectangle is not
        // handed to the system (a bar of thousands of titles has nearly all of them out of sight).
        const RECT r = BoundsRect();
        // Both rectangles are in the parent's client coordinates: a control spanning 500 to 600 in
        // a parent 300 wide does not intersect and is skipped.
        const RECT client = m_parent->ClientRect();
        RECT seen;
        if (IntersectRect(&seen, &r, &client))
            InvalidateRect(m_parent->HandleIfAllocated(), &r, TRUE);
    }
}

void Control::Update()
{
    if (m_parent)
        m_parent->Update();
}

void Control::Repaint()
{
    Invalidate();
    Update();
}

void Control::Click()
{
    if (OnClick)
        OnClick(this);
}

void Control::BringToFront()
{
    if (!m_parent)
        return;
    auto& list = m_parent->m_controls;
    auto it = std::find(list.begin(), list.end(), this);
    if (it != list.end()) {
        list.erase(it);
        list.push_back(this);
    }
    Invalidate();
}

// A control with a window asks the system: its client area starts inside its frame (a form's
// caption and borders), which its bounds do not tell.
POINT Control::ClientToScreen(POINT point) const
{
    if (IsWindowed())
        if (HWND window = static_cast<const WinControl*>(this)->HandleIfAllocated()) {
            ::ClientToScreen(window, &point);
            return point;
        }
    // Point 5,5 of a control at 10,20 becomes 15,25 in the parent, which carries on from there.
    point.x += m_left;
    point.y += m_top;
    return m_parent ? m_parent->ClientToScreen(point) : point;
}

POINT Control::ScreenToClient(POINT point) const
{
    if (IsWindowed())
        if (HWND window = static_cast<const WinControl*>(this)->HandleIfAllocated()) {
            ::ScreenToClient(window, &point);
            return point;
        }
    if (m_parent)
        point = m_parent->ScreenToClient(point);
    point.x -= m_left;
    point.y -= m_top;
    return point;
}

Form* Control::ParentForm() const
{
    const Control* top = this;
    while (top->m_parent)
        top = top->m_parent;
    return dynamic_cast<Form*>(const_cast<Control*>(top));
}

void Control::WndProc(Message& message)
{
    // The casts to short keep the sign: with the mouse captured, a point left of the control may
    // arrive as 0xFFFB, which is -5.
    auto x = int(short(LOWORD(message.LParam)));
    auto y = int(short(HIWORD(message.LParam)));
    switch (message.Msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // Without csCaptureMouse the press is not remembered, so the release raises no Click.
        if (m_control_style & csCaptureMouse)
            m_mouse_down = true;
        // The drag takes the press over: MouseDown and DefaultHandler do not run.
        if (message.Msg == WM_LBUTTONDOWN && m_drag_mode == dmAutomatic) {
            BeginDrag(false);
            return;
        }
        // The second press comes as WM_LBUTTONDBLCLK instead of WM_LBUTTONDOWN, and its release
        // clicks again: Click, DblClick, Click by default.
        if (message.Msg == WM_LBUTTONDBLCLK && (m_control_style & csDoubleClicks))
            DblClick();
        MouseDown(mbLeft, KeysToShiftState(message.WParam) | (message.Msg == WM_LBUTTONDBLCLK ? ShiftState(ssDouble) : 0u), x, y);
        break;
    case WM_RBUTTONDOWN:
        MouseDown(mbRight, KeysToShiftState(message.WParam), x, y);
        break;
    case WM_MBUTTONDOWN:
        MouseDown(mbMiddle, KeysToShiftState(message.WParam), x, y);
        break;
    case WM_LBUTTONUP: {
        bool wasDown = m_mouse_down;
        m_mouse_down = false;
        MouseUp(mbLeft, KeysToShiftState(message.WParam), x, y);
        RECT r = ClientRect();
        // The right and bottom edges are exclusive: a client width of 100 accepts x from 0 to 99.
        if (wasDown && (m_control_style & csClickEvents) && x >= r.left && x < r.right && y >= r.top && y < r.bottom)
            Click();
        break;
    }
    case WM_RBUTTONUP:
        MouseUp(mbRight, KeysToShiftState(message.WParam), x, y);
        break;
    case WM_MBUTTONUP:
        MouseUp(mbMiddle, KeysToShiftState(message.WParam), x, y);
        break;
    case WM_MOUSEMOVE:
        Application::Instance().SetMouseControl(this);
        MouseMove(KeysToShiftState(message.WParam), x, y);
        break;
    case CM_MOUSEENTER:
        MouseEnter();
        return;
    case CM_DRAG:
        HandleDragTargetMessage(message);
        return;
    case CM_MOUSELEAVE:
        MouseLeave();
        return;
    case CM_DIALOGCHAR:
        message.Result = DialogChar(core::Char(message.WParam)) ? 1 : 0;
        return;
    case WM_PAINT:
        // A windowless control is painted by its parent sending WM_PAINT with the DC through the
        // window method, so that whoever chained the method can paint in its place.
        if (!IsWindowed() && message.WParam) {
            PaintWithCanvas(reinterpret_cast<HDC>(message.WParam));
            return;
        }
        break;
    case CM_PARENTFONTCHANGED:
        if (m_parent_font && m_parent) {
            // When Assign fires OnChange, FontChanged would clear m_parent_font without this flag.
            m_font_updating = true;
            m_font.Assign(m_parent->Font());
            m_font_updating = false;
        }
        return;
    case CM_PARENTCOLORCHANGED:
        if (m_parent_color && m_parent && m_color != m_parent->m_color) {
            // Written directly, since SetColor would clear m_parent_color.
            m_color = m_parent->m_color;
            Perform(CM_COLORCHANGED, 0, 0);
        }
        return;
    case CM_PARENTSHOWHINTCHANGED:
        if (m_parent_show_hint && m_parent)
            m_show_hint = m_parent->m_show_hint;
        return;
    case CM_FONTCHANGED:
    case CM_COLORCHANGED:
    case CM_TEXTCHANGED:
    case CM_ENABLEDCHANGED:
    case CM_VISIBLECHANGED:
        if (!IsWindowed())
            Invalidate();
        return;
    default:
        break;
    }
    // Cases that break arrive here after their events; those that return never do.
    DefaultHandler(message);
}

void Control::DefaultHandler(Message& message) { (void)message; }

// An override that skips the inherited method silences the event.
void Control::MouseDown(MouseButton button, ShiftState shift, int x, int y)
{
    if (OnMouseDown)
        OnMouseDown(this, button, shift, x, y);
}

void Control::MouseUp(MouseButton button, ShiftState shift, int x, int y)
{
    if (OnMouseUp)
        OnMouseUp(this, button, shift, x, y);
}

void Control::MouseMove(ShiftState shift, int x, int y)
{
    if (OnMouseMove)
        OnMouseMove(this, shift, x, y);
}

void Control::DblClick()
{
    if (OnDblClick)
        OnDblClick(this);
}

void Control::MouseEnter()
{
    if (OnMouseEnter)
        OnMouseEnter(this);
}

void Control::MouseLeave()
{
    if (OnMouseLeave)
        OnMouseLeave(this);
}

} // namespace ui
