// List boxes over the system LISTBOX class.
#include "ui/listbox.h"

namespace ui {

// The selection lives in the window while there is one and in m_item_index otherwise. Changes to
// the items arrive through the sink methods, which update whichever of the two applies.
// CreateHandle fills a new window and restores the selection, and DestroyingHandle reads it back,
// so it survives a window being recreated.
ListBox::ListBox(core::Component* owner) : WinControl(owner), m_items(std::make_unique<ItemStrings>(static_cast<ItemStrings::Sink&>(*this)))
{
    SetControlStyle(ControlStyle() & ~(csClickEvents | csAcceptsControls));
    SetTabStop(true);
    SetColor(clWindow);
    SetBounds(0, 0, 121, 97);
}

// Destroying the window here lets virtual calls made on the way still reach this class's
// overrides; from the base destructor they would not.
ListBox::~ListBox() { DestroyHandle(); }

int ListBox::ItemIndex() const
{
    if (HWND h = HandleIfAllocated())
        return int(SendMessageW(h, LB_GETCURSEL, 0, 0));
    return m_item_index;
}

void ListBox::SetItemIndex(int index)
{
    if (index < -1 || index >= m_items->Count())
        index = -1;
    // -1 clears the selection in the window too. LB_SETCURSEL sends no LBN_SELCHANGE, so setting
    // the index from code does not call Click.
    m_item_index = index;
    if (HWND h = HandleIfAllocated())
        SendMessageW(h, LB_SETCURSEL, WPARAM(index), 0);
}

int ListBox::TopIndex() const
{
    HWND h = HandleIfAllocated();
    return h ? int(SendMessageW(h, LB_GETTOPINDEX, 0, 0)) : 0;
}

void ListBox::CreateParams(CreateParamsRec& params)
{
    WinControl::CreateParams(params);
    params.ClassName = L"LISTBOX";
    // Without LBS_NOTIFY the list box would not send the selection and double-click notifications
    // that WndProc handles.
    params.Style |= LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | LBS_HASSTRINGS;
    params.ExStyle |= WS_EX_CLIENTEDGE;
}

void ListBox::CreateHandle()
{
    // Saved before Refill, whose ItemsCleared call sets m_item_index to -1.
    int index = m_item_index;
    WinControl::CreateHandle();
    m_items->Refill();
    if (index >= 0)
        SendMessageW(HandleIfAllocated(), LB_SETCURSEL, WPARAM(index), 0);
}

// Must run while the handle is still valid: a choice made by the user is known only to the window.
void ListBox::DestroyingHandle() { m_item_index = int(SendMessageW(HandleIfAllocated(), LB_GETCURSEL, 0, 0)); }

void ListBox::ItemInserted(int index, const core::String& text)
{
    if (HWND h = HandleIfAllocated()) {
        // The message needs null-terminated wchar_t text. With LBS_HASSTRINGS the list box keeps
        // its own copy, so this one may go afterwards.
        std::wstring w(text.begin(), text.end());
        SendMessageW(h, LB_INSERTSTRING, WPARAM(index), LPARAM(w.c_str()));
    } else {
        m_item_index = IndexAfterInsert(m_item_index, index);
    }
}

void ListBox::ItemDeleted(int index)
{
    if (HWND h = HandleIfAllocated())
        SendMessageW(h, LB_DELETESTRING, WPARAM(index), 0);
    else
        m_item_index = IndexAfterDelete(m_item_index, index);
}

void ListBox::ItemChanged(int index, const core::String& text)
{
    HWND h = HandleIfAllocated();
    // Read before the delete, which drops the selection of the replaced item. Without a window,
    // replacing selected item 2 turns the index into -1 and the insert leaves it there, so the
    // saved 2 is put back.
    const int selected = h ? int(SendMessageW(h, LB_GETCURSEL, 0, 0)) : m_item_index;
    ItemDeleted(index);
    ItemInserted(index, text);
    if (h && selected == index)
        SendMessageW(h, LB_SETCURSEL, WPARAM(index), 0);
    else if (!h)
        m_item_index = selected;
}

void ListBox::ItemsCleared()
{
    if (HWND h = HandleIfAllocated())
        SendMessageW(h, LB_RESETCONTENT, 0, 0);
    m_item_index = -1;
}

void ListBox::ItemsUpdating(bool updating)
{
    // As for combo boxes: no scroll-bar update and repaint per item while a fill runs.
    if (HWND h = HandleIfAllocated()) {
        SendMessageW(h, WM_SETREDRAW, updating ? FALSE : TRUE, 0);
        // Turning redraw on again does not repaint by itself.
        if (!updating)
            InvalidateRect(h, nullptr, TRUE);
    }
}

void ListBox::WndProc(Message& message)
{
    if (message.Msg == CN_COMMAND) {
        switch (HIWORD(message.WParam)) {
        case LBN_SELCHANGE:
            Click();
            return;
        case LBN_DBLCLK:
            DblClick();
            return;
        default:
            break;
        }
    }
    WinControl::WndProc(message);
}

} // namespace ui
