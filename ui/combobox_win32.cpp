// Combo boxes over the system COMBOBOX class.
#include "ui/combobox.h"

namespace ui {

ComboBox::ComboBox(core::Component* owner) : WinControl(owner), m_items(std::make_unique<ItemStrings>(static_cast<ItemStrings::Sink&>(*this)))
{
    SetControlStyle(ControlStyle() & ~(csClickEvents | csAcceptsControls));
    SetTabStop(true);
    SetColor(clWindow);
    SetBounds(0, 0, 145, 21);
}

ComboBox::~ComboBox()
{
    // The list must not call back into a half-destroyed control.
    DestroyHandle();
}

int ComboBox::ItemIndex() const
{
    if (HWND h = HandleIfAllocated())
        return int(SendMessageW(h, CB_GETCURSEL, 0, 0));
    return m_item_index;
}

void ComboBox::SetItemIndex(int index)
{
    if (index < -1 || index >= m_items->Count())
        index = -1;
    m_item_index = index;
    if (HWND h = HandleIfAllocated())
        SendMessageW(h, CB_SETCURSEL, WPARAM(index), 0);
    else
        Control::SetTextBuf(index >= 0 ? m_items->Get(index) : core::String());
}

void ComboBox::SetStyle(ComboBoxStyle style)
{
    if (style == m_style)
        return;
    m_style = style;
    RecreateWnd();
}

bool ComboBox::DroppedDown() const
{
    HWND h = HandleIfAllocated();
    return h && SendMessageW(h, CB_GETDROPPEDSTATE, 0, 0) != 0;
}

void ComboBox::SetDroppedDown(bool value) { SendMessageW(Handle(), CB_SHOWDROPDOWN, value, 0); }

void ComboBox::Clear()
{
    m_items->Clear();
    m_item_index = -1;
    SetText(u"");
}

int ComboBox::WindowHeight() const
{
    // The window's height includes the open list.
    return Height() + m_drop_down_count * 16 + 2;
}

void ComboBox::CreateParams(CreateParamsRec& params)
{
    WinControl::CreateParams(params);
    params.ClassName = L"COMBOBOX";
    params.Style |= WS_VSCROLL | CBS_AUTOHSCROLL;
    params.Style |= m_style == csDropDownList ? CBS_DROPDOWNLIST : m_style == csSimple ? CBS_SIMPLE : CBS_DROPDOWN;
    if (m_style == csOwnerDrawFixed)
        params.Style |= CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS;
    if (m_style != csSimple)
        params.Height = WindowHeight();
}

void ComboBox::CreateHandle()
{
    int index = m_item_index;
    core::String text = Control::GetText();
    WinControl::CreateHandle();
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    m_list = GetComboBoxInfo(HandleIfAllocated(), &info) ? info.hwndList : nullptr;
    m_items->Refill();
    if (index >= 0)
        SendMessageW(HandleIfAllocated(), CB_SETCURSEL, WPARAM(index), 0);
    else if (m_style != csDropDownList && m_style != csOwnerDrawFixed)
        SetTextBuf(text);
}

void ComboBox::DestroyingHandle()
{
    m_item_index = int(SendMessageW(HandleIfAllocated(), CB_GETCURSEL, 0, 0));
    m_list = nullptr;
    m_list_room = 0;
}

void ComboBox::BoundsChanged()
{
    if (HWND h = HandleIfAllocated())
        SetWindowPos(h, nullptr, Left(), Top(), Width(), m_style == csSimple ? Height() : WindowHeight(),
                     SWP_NOZORDER | SWP_NOACTIVATE);
}

void ComboBox::ItemInserted(int index, const core::String& text)
{
    // Straight to the combo's own list, which is where the combo passes the item on (no style of ours
    // changes its text on the way), else to the system's procedure: no control or wrapper of the
    // library handles this message, and under Wine each way round costs about as much again as the
    // insert itself, which for a list of thousands is milliseconds.
    if (!HandleIfAllocated()) {
        m_item_index = IndexAfterInsert(m_item_index, index);
        return;
    }
    const LPARAM item = LPARAM(reinterpret_cast<const wchar_t*>(text.c_str()));
    // The system's list grows its item table a few entries at a time, and under Wine each growth of a
    // table beyond half a megabyte is a fresh copy: a list of a million items took minutes. From a
    // long list on, room for as many again is asked for whenever it runs out.
    const int count = m_items->Count();
    if (count >= kStorageStep && count > m_list_room) {
        m_list_room = count * 2;
        SendMessageW(m_list ? m_list : HandleIfAllocated(), m_list ? LB_INITSTORAGE : CB_INITSTORAGE, WPARAM(count),
                     LPARAM(count) * 16);
    }
    if (m_list) {
        SendMessageW(m_list, LB_INSERTSTRING, WPARAM(index), item);
    } else {
        Message message{CB_INSERTSTRING, WPARAM(index), item, 0};
        WinControl::DefaultHandler(message);
    }
}

void ComboBox::ItemDeleted(int index)
{
    if (HWND h = HandleIfAllocated())
        SendMessageW(h, CB_DELETESTRING, WPARAM(index), 0);
    else
        m_item_index = IndexAfterDelete(m_item_index, index);
}

void ComboBox::ItemChanged(int index, const core::String& text)
{
    HWND h = HandleIfAllocated();
    const int selected = h ? int(SendMessageW(h, CB_GETCURSEL, 0, 0)) : m_item_index;
    ItemDeleted(index);
    ItemInserted(index, text);
    if (h && selected == index) {
        SendMessageW(h, CB_SETCURSEL, WPARAM(index), 0);
    } else if (!h) {
        m_item_index = selected;
        if (selected == index)
            Control::SetTextBuf(text);
    }
}

void ComboBox::ItemsCleared()
{
    if (HWND h = HandleIfAllocated())
        SendMessageW(h, CB_RESETCONTENT, 0, 0);
    m_list_room = 0;
    m_item_index = -1;
}

void ComboBox::ItemsUpdating(bool updating)
{
    // Filling a long list item by item would otherwise update the list's scroll bar and repaint it
    // for every item.
    if (HWND h = HandleIfAllocated()) {
        SendMessageW(h, WM_SETREDRAW, updating ? FALSE : TRUE, 0);
        if (!updating)
            InvalidateRect(h, nullptr, TRUE);
    }
}

bool ComboBox::WantsKey(WORD key)
{
    // While the list is open, Enter and Esc close it rather than pressing the form's buttons.
    if ((key == VK_RETURN || key == VK_ESCAPE) && DroppedDown())
        return true;
    return WinControl::WantsKey(key);
}

void ComboBox::DrawItem(int index, const RECT& rect, OwnerDrawState state)
{
    if (OnDrawItem) {
        OnDrawItem(this, index, rect, state);
        return;
    }
    m_canvas.FillRect(rect);
    if (index >= 0 && index < m_items->Count())
        m_canvas.TextOut(rect.left + 2, rect.top, m_items->Get(index));
}

void ComboBox::WndProc(Message& message)
{
    if (message.Msg == CN_DRAWITEM) {
        const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(message.LParam);
        const OwnerDrawState state = item.itemState;
        m_canvas.SetHandle(item.hDC);
        struct Unbind {
            ui::Canvas& canvas;
            ~Unbind() { canvas.SetHandle(nullptr); }
        } unbind{m_canvas};
        m_canvas.Font().Assign(Font());
        m_canvas.SetBrushStyle(bsSolid);
        if (state & odSelected) {
            m_canvas.SetBrushColor(clHighlight);
            m_canvas.Font().SetColor(clHighlightText);
        } else {
            m_canvas.SetBrushColor(GetColor());
        }
        DrawItem(int(item.itemID), item.rcItem, state);
        if (state & odFocused)
            DrawFocusRect(item.hDC, &item.rcItem);
        message.Result = 1;
        return;
    }
    if (message.Msg == CN_COMMAND) {
        switch (HIWORD(message.WParam)) {
        case CBN_SELCHANGE:
            // Only the user's choice arrives here: CB_SETCURSEL from the program sends nothing.
            Click();
            Select();
            return;
        case CBN_EDITCHANGE:
            Change();
            return;
        case CBN_DROPDOWN:
            if (OnDropDown)
                OnDropDown(this);
            return;
        case CBN_CLOSEUP:
            if (OnCloseUp)
                OnCloseUp(this);
            return;
        default:
            break;
        }
    }
    WinControl::WndProc(message);
}

void ComboBox::Change()
{
    if (OnChange)
        OnChange(this);
}

void ComboBox::Select()
{
    if (OnSelect)
        OnSelect(this);
    else
        Change();
}

} // namespace ui
