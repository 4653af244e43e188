// Tool bars over the system tool-bar window class. The bar keeps its buttons and writes them into
// the window whenever one changes; each system button carries its ToolButton in its data and its
// index as command identifier.
#include "ui/toolbar.h"

#include "core/exception.h"
#include "ui/imagelist.h"
#include "ui/messages.h"

#include <commctrl.h>

namespace ui {

// ---- ToolButton ----

int ToolButton::Index() const
{
    // The position is searched on each call and not stored. The setters below pass it on as the
    // index of the system button.
    for (int i = 0; i < m_bar.ButtonCount(); ++i)
        if (m_bar.m_buttons[size_t(i)].get() == this)
            return i;
    // UpdateButton ignores -1, so a setter on a button that is not in the list changes only its
    // fields.
    return -1;
}

void ToolButton::SetCaption(core::StringView caption)
{
    // UpdateButton sends only state and image, so a new caption needs the full rebuild of
    // UpdateButtons.
    m_caption = core::String(caption);
    m_bar.UpdateButtons();
}

void ToolButton::SetImageIndex(int index)
{
    m_image_index = index;
    m_bar.UpdateButton(Index());
}

void ToolButton::SetEnabled(bool value)
{
    m_enabled = value;
    m_bar.UpdateButton(Index());
}

void ToolButton::SetDown(bool value)
{
    m_down = value;
    m_bar.UpdateButton(Index());
}

void ToolButton::SetMarked(bool value)
{
    m_marked = value;
    m_bar.UpdateButton(Index());
}

void ToolButton::SetIndeterminate(bool value)
{
    m_indeterminate = value;
    m_bar.UpdateButton(Index());
}

RECT ToolButton::BoundsRect() const
{
    // Without a window the rectangle stays all zero. Such a rectangle contains no point, so
    // ButtonAt then finds nothing.
    RECT r{};
    if (HWND h = m_bar.HandleIfAllocated())
        SendMessageW(h, TB_GETITEMRECT, WPARAM(Index()), LPARAM(&r));
    return r;
}

int ToolButton::Width() const
{
    const RECT r = BoundsRect();
    return r.right - r.left;
}

int ToolButton::Height() const
{
    const RECT r = BoundsRect();
    return r.bottom - r.top;
}

// ---- ToolBar ----

ToolBar::ToolBar(core::Component* owner) : WinControl(owner)
{
    // Without csAcceptsControls, WinControl::CreateParams leaves WS_CLIPCHILDREN out of the style.
    SetControlStyle(ControlStyle() & ~csAcceptsControls);
    SetColor(clBtnFace);
    SetBounds(0, 0, 150, 29);
    SetAlign(alTop);
    // When the image list reports a change, the rebuild sends the list's current handle to the
    // window again.
    m_image_link.OnChange = [this] { UpdateButtons(); };
}

ToolBar::~ToolBar() { m_canvas.SetHandle(nullptr); }

ToolButton* ToolBar::Buttons(int index) const
{
    if (index < 0 || index >= ButtonCount())
        throw core::EListError(u"List index out of bounds (" + core::IntToStr(index) + u")");
    return m_buttons[size_t(index)].get();
}

ToolButton* ToolBar::AddButton(core::StringView caption, ToolButtonStyle style, int imageIndex)
{
    m_buttons.push_back(std::make_unique<ToolButton>(*this, style));
    // The bar owns the button through a unique_ptr, so the pointer answered here stays valid when
    // m_buttons grows. The fields are set directly because each setter would touch the window, and
    // one rebuild at the end is enough.
    ToolButton* button = m_buttons.back().get();
    button->m_caption = core::String(caption);
    button->m_image_index = imageIndex;
    UpdateButtons();
    return button;
}

ToolButton* ToolBar::ButtonAt(int x, int y) const
{
    const POINT p{x, y};
    for (const auto& b : m_buttons) {
        const RECT r = b->BoundsRect();
        if (PtInRect(&r, p))
            return b.get();
    }
    return nullptr;
}

void ToolBar::SetFlat(bool value)
{
    if (value == m_flat)
        return;
    // TBSTYLE_FLAT is read in CreateParams, so the window is made anew. CreateHandle then fills
    // the new window with the buttons.
    m_flat = value;
    RecreateWnd();
}

void ToolBar::SetShowCaptions(bool value)
{
    m_show_captions = value;
    UpdateButtons();
}

void ToolBar::SetList(bool value)
{
    if (value == m_list)
        return;
    m_list = value;
    RecreateWnd();
}

void ToolBar::SetButtonSize(int width, int height)
{
    m_button_width = width;
    m_button_height = height;
    UpdateButtons();
}

void ToolBar::SetImages(ImageList* images)
{
    ImageList* before = m_images;
    // The field must change before Follow runs, because Follow compares the old list with both
    // fields to see whether it is still held.
    m_images = images;
    Follow(before, images);
    if (images)
        images->RegisterChanges(&m_image_link);
    else if (before)
        before->UnRegisterChanges(&m_image_link);
    UpdateButtons();
}

void ToolBar::SetHotImages(ImageList* images)
{
    ImageList* before = m_hot_images;
    m_hot_images = images;
    Follow(before, images);
}

void ToolBar::Follow(ImageList* before, ImageList* after)
{
    // A list may serve as images and hot images at once. If it is taken out of one role only, the
    // other field still equals before and the free notification stays.
    if (before && before != after && before != m_images && before != m_hot_images)
        before->RemoveFreeNotification(this);
    if (after)
        after->FreeNotification(this);
}

void ToolBar::Notification(core::Component* component, core::Operation operation)
{
    WinControl::Notification(component, operation);
    if (operation != core::opRemove)
        return;
    // Two separate tests, because the same list can be in both fields. Only the normal images are
    // in the window, so only their loss needs a rebuild.
    if (component == m_hot_images)
        m_hot_images = nullptr;
    if (component == m_images) {
        m_images = nullptr;
        UpdateButtons();
    }
}

void ToolBar::CreateParams(CreateParamsRec& params)
{
    WinControl::CreateParams(params);
    params.ClassName = TOOLBARCLASSNAMEW;
    // The CCS styles keep the system from placing and sizing the bar itself, which is left to
    // SetBounds and the alignment in the parent.
    params.Style |= CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER | (m_flat ? TBSTYLE_FLAT : 0) |
                    (m_list ? TBSTYLE_LIST : 0);
}

void ToolBar::CreateHandle()
{
    WinControl::CreateHandle();
    // The window must know the size of TBBUTTON before the first button is added, so this goes
    // before UpdateButtons.
    SendMessageW(Handle(), TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    UpdateButtons();
}

namespace {

BYTE NativeStyle(ToolButtonStyle style)
{
    switch (style) {
    case tbsCheck: return BTNS_CHECK;
    case tbsDropDown: return BTNS_DROPDOWN;
    case tbsSeparator:
    case tbsDivider: return BTNS_SEP;
    default: return BTNS_BUTTON;
    }
}

// The whole state is built from the button's fields, so sending it replaces every state bit the
// window held for the button.
BYTE NativeState(const ToolButton& b)
{
    return BYTE((b.Enabled() ? TBSTATE_ENABLED : 0) | (b.Down() ? TBSTATE_CHECKED : 0) |
                (b.Marked() ? TBSTATE_MARKED : 0) | (b.Indeterminate() ? TBSTATE_INDETERMINATE : 0));
}

} // namespace

// Empties the window and adds all buttons again from m_buttons. Without a window it does nothing,
// since CreateHandle calls it once the window exists.
void ToolBar::UpdateButtons()
{
    HWND h = HandleIfAllocated();
    if (!h)
        return;
    // Deleting index 0 moves the others down, so the loop ends when the count reaches zero.
    while (SendMessageW(h, TB_BUTTONCOUNT, 0, 0) > 0)
        SendMessageW(h, TB_DELETEBUTTON, 0, 0);
    SendMessageW(h, TB_SETIMAGELIST, 0, LPARAM(m_images ? m_images->Handle() : nullptr));
    std::vector<std::wstring> texts;
    // The native records point into these strings. Without the reservation a growing vector would
    // move them and leave iString dangling.
    texts.reserve(m_buttons.size());
    std::vector<TBBUTTON> native(m_buttons.size());
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        const ToolButton& b = *m_buttons[i];
        TBBUTTON& n = native[i];
        // The command identifier equals the index. CustomDraw, UpdateButton and the click handling
        // in WndProc rely on this.
        n.idCommand = int(i);
        n.fsStyle = NativeStyle(b.Style());
        n.fsState = NativeState(b);
        n.iBitmap = b.Style() == tbsSeparator || b.Style() == tbsDivider ? 0 : b.ImageIndex();
        n.dwData = DWORD_PTR(&b);
        texts.emplace_back(b.Caption().begin(), b.Caption().end());
        // -1 means no text. It is used when captions are off and for an empty caption.
        n.iString = m_show_captions && !texts.back().empty() ? INT_PTR(texts.back().c_str()) : -1;
    }
    if (!native.empty())
        SendMessageW(h, TB_ADDBUTTONSW, WPARAM(native.size()), LPARAM(native.data()));
    SendMessageW(h, TB_SETBUTTONSIZE, 0, MAKELPARAM(m_button_width, m_button_height));
    InvalidateRect(h, nullptr, TRUE);
}

void ToolBar::UpdateButton(int index)
{
    HWND h = HandleIfAllocated();
    if (!h || index < 0 || index >= ButtonCount())
        return;
    const ToolButton& b = *m_buttons[size_t(index)];
    // TB_SETSTATE takes a command identifier, while TB_SETBUTTONINFOW takes an index here because
    // of TBIF_BYINDEX. The same number serves both.
    SendMessageW(h, TB_SETSTATE, WPARAM(index), MAKELPARAM(NativeState(b), 0));
    TBBUTTONINFOW info{};
    info.cbSize = sizeof(info);
    info.dwMask = TBIF_BYINDEX | TBIF_IMAGE;
    info.iImage = b.ImageIndex();
    SendMessageW(h, TB_SETBUTTONINFOW, WPARAM(index), LPARAM(&info));
}

LRESULT ToolBar::CustomDraw(LPARAM lparam)
{
    auto& draw = *reinterpret_cast<NMTBCUSTOMDRAW*>(lparam);
    NMCUSTOMDRAW& cd = draw.nmcd;
    // Takes the DC off the canvas on every way out, also when an event handler throws, because the
    // DC is valid only during the notification.
    struct Unbind {
        ui::Canvas& canvas;
        ~Unbind() { canvas.SetHandle(nullptr); }
    };
    if (cd.dwDrawStage == CDDS_PREPAINT) {
        // The system sends the stage for single buttons only if this stage asks for it, so it asks
        // only when a button handler is set.
        LRESULT result = OnAdvancedCustomDrawButton ? CDRF_NOTIFYITEMDRAW : CDRF_DODEFAULT;
        if (!OnAdvancedCustomDraw)
            return result;
        bool defaultDraw = true;
        m_canvas.SetHandle(cd.hdc);
        Unbind unbind{m_canvas};
        OnAdvancedCustomDraw(this, cd.rc, cdPrePaint, defaultDraw);
        return result;
    }
    if (cd.dwDrawStage != CDDS_ITEMPREPAINT || !OnAdvancedCustomDrawButton)
        return CDRF_DODEFAULT;
    const int index = int(SendMessageW(Handle(), TB_COMMANDTOINDEX, cd.dwItemSpec, 0));
    if (index < 0 || index >= ButtonCount())
        return CDRF_DODEFAULT;
    CustomDrawState state = 0;
    const UINT s = cd.uItemState;
    const std::pair<UINT, CustomDrawStateFlag> map[] = {
        {CDIS_SELECTED, cdsSelected}, {CDIS_GRAYED, cdsGrayed},   {CDIS_DISABLED, cdsDisabled},
        {CDIS_CHECKED, cdsChecked},   {CDIS_FOCUS, cdsFocused},   {CDIS_DEFAULT, cdsDefault},
        {CDIS_HOT, cdsHot},           {CDIS_MARKED, cdsMarked},   {CDIS_INDETERMINATE, cdsIndeterminate},
    };
    // Each system bit is translated on its own. A checked button under the mouse has CDIS_CHECKED
    // and CDIS_HOT, which gives 8 + 64 = 72.
    for (const auto& [bit, flag] : map)
        if (s & bit)
            state |= flag;
    ToolBarDrawFlags flags = 0;
    bool defaultDraw = true;
    m_canvas.SetHandle(cd.hdc);
    Unbind unbind{m_canvas};
    OnAdvancedCustomDrawButton(this, m_buttons[size_t(index)].get(), state, cdPrePaint, flags, defaultDraw);
    // Skipping the default drawing wins over the flags, which only shape what the system draws.
    if (!defaultDraw)
        return CDRF_SKIPDEFAULT;
    // With no flag set the result is 0, which is CDRF_DODEFAULT.
    return (flags & tbNoEdges ? TBCDRF_NOEDGES : 0) | (flags & tbHiliteHotTrack ? TBCDRF_HILITEHOTTRACK : 0) |
           (flags & tbNoOffset ? TBCDRF_NOOFFSET : 0) | (flags & tbNoMark ? TBCDRF_NOMARK : 0) |
           (flags & tbNoEtchedEffect ? TBCDRF_NOETCHEDEFFECT : 0);
}

void ToolBar::WndProc(Message& message)
{
    // The notification goes to the parent window first and comes back through ReflectToChild as
    // CN_NOTIFY.
    if (message.Msg == CN_NOTIFY && reinterpret_cast<NMHDR*>(message.LParam)->code == UINT(NM_CUSTOMDRAW)) {
        message.Result = CustomDraw(message.LParam);
        return;
    }
    if (message.Msg == CN_COMMAND) {
        // A check button's state follows the system's after a click.
        const int index = int(LOWORD(message.WParam));
        // m_down is written directly, as SetDown would send the state back to the window it has
        // just been read from.
        if (index >= 0 && index < ButtonCount() && m_buttons[size_t(index)]->Style() == tbsCheck)
            m_buttons[size_t(index)]->m_down = SendMessageW(Handle(), TB_ISBUTTONCHECKED, WPARAM(index), 0) != 0;
        return;
    }
    WinControl::WndProc(message);
}

} // namespace ui
