// Frame bar, its items and title buttons.
#include "skin/controls/framebar.h"

#include "skin/controls/label.h"
#include "core/exception.h"
#include "core/collection.h"
#include "ui/application.h"

#include <cmath>
#include <optional>

namespace skin {

// ---- Title buttons ----

namespace {

// Holds the box's own scroll range while titles come and go: it would otherwise be worked out again
// from every child for each title placed or removed. Released, the range is worked out once.
class AutoScrollHold {
public:
    // Only a box that was scrolling automatically is switched off and on again. One with
    // AutoScroll off, as with automatic frame sizes, stays off, and a box being destroyed is not
    // touched.
    explicit AutoScrollHold(ui::ScrollBox& box) : m_box(box), m_on(box.AutoScroll() && !IsDestroying(&box))
    {
        if (m_on)
            m_box.SetAutoScroll(false);
    }
    ~AutoScrollHold() { Release(); }
    void Release()
    {
        if (m_on) {
            // Cleared first, so that a Release() by hand followed by the destructor switches the
            // range on just once.
            m_on = false;
            m_box.SetAutoScroll(true);
        }
    }

private:
    ui::ScrollBox& m_box;
    bool m_on;
};

// Posted to the bar when a released title button's own handling has returned.
constexpr UINT UM_FREETITLES = WM_APP + 0x3F10;

const char16_t kTitleButtonName[] = u"sTitleButton";

core::String TitleButtonName(int number) { return kTitleButtonName + core::IntToStr(number); }

// The number of a title-button name ("sTitleButton7" gives 7, in any letter case), else 0.
int TitleButtonNumber(core::StringView name)
{
    const core::StringView prefix = kTitleButtonName;
    // At most nine digits are accepted, so the sum below cannot overflow: 999999999 still fits an
    // int. The bare prefix without digits gives 0, like any foreign name.
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 9 || !core::SameText(name.substr(0, prefix.size()), prefix))
        return 0;
    int number = 0;
    for (char16_t c : name.substr(prefix.size())) {
        if (c < u'0' || c > u'9')
            return 0;
        number = number * 10 + (c - u'0');
    }
    return number;
}

} // namespace

frame_bar::TsTitleButton::TsTitleButton(core::Component* owner, int) : TsSpeedButton(owner)
{
    // A bar may hold thousands of titles: they do not hear of each other coming and going. The
    // menus and images a title shows are watched through free notification.
    SetListening(false);
    SkinData()->COC = ckBarTitle;
    SkinData()->SetSkinSection(DefaultSectionOf(ckBarTitle));
    // Named after the smallest free number among the owner's components. A bar knows below which
    // number all are taken, so that adding a title does not try every number before it.
    if (owner) {
        auto* bar = dynamic_cast<TsFrameBar*>(owner);
        int n = bar ? bar->m_first_free_title_number : 1;
        // With 1 to 5 taken and 3 then removed, the bar's mark drops to 3: the next title becomes
        // 3 and the mark 4, and the one after it passes 4 and 5 and becomes 6.
        while (owner->FindComponent(TitleButtonName(n)))
            ++n;
        SetName(TitleButtonName(n));
        if (bar)
            bar->m_first_free_title_number = n + 1;
    }
    SetAlignment(ui::taLeftJustify);
    SetSpacing(8);
    SetMargin(5);
}

void frame_bar::TsTitleButton::SetPopupMenu(ui::PopupMenu* menu)
{
    if (menu == m_popup_menu)
        return;
    // The old menu must stop reporting to this button before the pointer changes. The new one is
    // watched, so that Notification() can clear the pointer when the menu is freed.
    if (m_popup_menu)
        m_popup_menu->RemoveFreeNotification(this);
    m_popup_menu = menu;
    if (menu)
        menu->FreeNotification(this);
}

void frame_bar::TsTitleButton::MouseUp(ui::MouseButton button, ui::ShiftState shift, int x, int y)
{
    TsSpeedButton::MouseUp(button, shift, x, y);
    if (button == ui::mbRight && m_popup_menu) {
        // The mouse position is relative to the button, whereas the menu opens at screen
        // coordinates.
        const POINT at = ClientToScreen(POINT{x, y});
        m_popup_menu->SetPopupComponent(this);
        m_popup_menu->Popup(at.x, at.y);
    }
}

// A counter and not a flag, because handling nests: a click that arrives through the window
// procedure counts twice, and a message loop run by a handler may add more.
frame_bar::TsTitleButton::Busy::Busy(TsTitleButton& button) : button(button) { ++button.m_busy; }

frame_bar::TsTitleButton::Busy::~Busy()
{
    // Only the outermost handling asks for the freeing. The request is posted, not sent, so that
    // the calls still on the stack have returned before the bar deletes the button.
    if (--button.m_busy == 0 && button.m_released)
        if (auto* bar = dynamic_cast<TsFrameBar*>(button.Owner()); bar && bar->HandleAllocated())
            PostMessageW(bar->HandleIfAllocated(), UM_FREETITLES, 0, 0);
}

void frame_bar::TsTitleButton::WndProc(ui::Message& message)
{
    const Busy busy(*this);
    TsSpeedButton::WndProc(message);
}

void frame_bar::TsTitleButton::Click()
{
    const Busy busy(*this);
    TsSpeedButton::Click();
}

void frame_bar::TsTitleButton::Release()
{
    if (m_busy == 0) {
        // Nothing of the button is under way, so it can go at once. The caller must not touch it
        // after Release() in either case.
        delete this;
        return;
    }
    if (m_released)
        return;
    // The handling under way ends as for a button being freed: no fade, nothing painted.
    m_released = true;
    // The item is on its way out while the button lives on for a moment, so the link back to it is
    // cut.
    TitleItem = nullptr;
    StopFade();
    SetParent(nullptr);
    BeforeDestruction();
    // The bar keeps the button on its list until UM_FREETITLES arrives. Until it is deleted it
    // remains a component of the bar, and its name stays taken.
    if (auto* bar = dynamic_cast<TsFrameBar*>(Owner()))
        bar->m_released_titles.push_back(this);
}

void frame_bar::TsTitleButton::Notification(core::Component* component, core::Operation operation)
{
    TsSpeedButton::Notification(component, operation);
    if (operation == core::opRemove && component == m_popup_menu)
        m_popup_menu = nullptr;
}

int frame_bar::TsTitleButton::CurrentState()
{
    int state = TsSpeedButton::CurrentState();
    // The title of an open frame shows state 1 where it would otherwise show 0. Any other state of
    // the button is kept, so pressing still shows.
    return state == 0 && m_active ? 1 : state;
}

// ---- Items ----

TsTitleItem::TsTitleItem(TsFrameBar& bar) : m_bar(bar)
{
    // The bar owns the button, but the button has no parent yet: Arrange() puts it on the bar when
    // it first places it.
    TitleButton = new TsTitleButton(&bar);
    TitleButton->TitleItem = this;
    TitleButton->OnClick = [this](core::Object* sender) { TitleClick(sender); };
}

TsTitleItem::~TsTitleItem()
{
    // When the whole bar is being destroyed, the button is left to it as its owner. Otherwise the
    // item removes its button and frame itself, and the button goes through Release() because this
    // may run inside its own click.
    if (!IsDestroying(&m_bar)) {
        TitleButton->SetVisible(false);
        TitleButton->Release();
        delete Frame;
    }
    TitleButton = nullptr;
    Frame = nullptr;
}

int TsTitleItem::Index() const { return m_bar.Items().IndexOf(this); }

void TsTitleItem::SetCaption(core::StringView value)
{
    TitleButton->SetCaption(value);
    m_caption = value;
}

void TsTitleItem::SetVisible(bool value)
{
    if (value == m_visible)
        return;
    m_visible = value;
    if (value) {
        // The skin indexes are brought up to date before the button goes back onto the bar.
        TitleButton->SkinData()->UpdateIndexes();
        TitleButton->SetParent(&m_bar);
    } else {
        TitleButton->SetParent(nullptr);
    }
    m_bar.ArrangeTitles();
}

void TsTitleItem::SetImageIndex(int value)
{
    m_image_index = value;
    TitleButton->SetImageIndex(value);
    // The bar hands a new image list only to visible buttons; one that missed it catches up here.
    if (TitleButton->Images() != m_bar.Images())
        TitleButton->SetImages(m_bar.Images());
}

void TsTitleItem::SetCursor(ui::Cursor value)
{
    m_cursor = value;
    TitleButton->SetCursor(value);
}

void TsTitleItem::Assign(const TsTitleItem& source)
{
    // Copies the look and settings of a title. The events, the open or closed state and the frame
    // are not taken over.
    SetCaption(source.Caption());
    SetCursor(source.Cursor());
    SetImageIndex(source.ImageIndex());
    SetSkinSection(source.SkinSection());
    SetMargin(source.Margin());
    SetSpacing(source.Spacing());
    SetTag(source.Tag());
    SetVisible(source.Visible());
    SetPopupMenu(source.PopupMenu());
}

void TsTitleItem::TitleClick(core::Object* sender)
{
    if (IsDesigning(&m_bar))
        return;
    if (OnClick) {
        // The handler may delete this item or clear the bar: it runs from a copy, and the item is
        // not touched again once it has gone.
        const std::weak_ptr<int> alive = m_alive;
        const ui::NotifyEvent handler = OnClick;
        handler(sender);
        if (alive.expired())
            return;
    }
    if (State == stClosed) {
        State = stOpening;
        // With only one open title allowed, the open ones are marked as closing, and the
        // arrangement below moves them all in the same passes. The clicked item is already
        // opening, so the loop does not catch it.
        if (!m_bar.AllowAllOpen())
            for (int i = 0; i < m_bar.Items().Count(); ++i) {
                if (m_bar.Items()[i]->State == stOpened)
                    m_bar.Items()[i]->State = stClosing;
                m_bar.TitleWalked();
            }
    } else if (State == stOpened && m_bar.AllowAllClose()) {
        State = stClosing;
    }
    m_bar.ArrangeTitles();
}

// ---- Collection ----

TsTitleItem* TsTitles::Items(int index) const
{
    if (index < 0 || index >= Count())
        throw core::EListError(u"List index out of bounds (" + core::IntToStr(index) + u")");
    return m_items[size_t(index)].get();
}

TsTitleItem* TsTitles::Add()
{
    // The item joins the list before the layout, or its button would not be placed. Between
    // BeginUpdate() and EndUpdate() that layout does nothing.
    m_items.push_back(std::make_unique<TsTitleItem>(m_bar));
    ++m_version;
    TsTitleItem* item = m_items.back().get();
    m_bar.Rearrange();
    // Sets no image, but also gives the new button the bar's image list.
    item->SetImageIndex(-1);
    item->State = stClosed;
    return item;
}

void TsTitles::Delete(int index)
{
    // Called only for its range check, which throws before anything is changed.
    Items(index);
    // The item is taken out of the list before it is destroyed, so whatever its destruction sets
    // off finds a list without it.
    auto item = std::move(m_items[size_t(index)]);
    m_items.erase(m_items.begin() + index);
    ++m_version;
    item.reset();
    if (!IsDestroying(&m_bar))
        m_bar.ArrangeTitles();
}

void TsTitles::Clear()
{
    if (m_items.empty())
        return;
    // The list is emptied first and the items are destroyed from a local one, so code that runs
    // meanwhile sees a bar without titles. The bar is not laid out here.
    auto items = std::move(m_items);
    m_items.clear();
    ++m_version;
    // The last first: each title button leaves the end of its owner's list then, not its front.
    AutoScrollHold hold(m_bar);
    while (!items.empty())
        items.pop_back();
}

void TsTitles::EndUpdate()
{
    // A call without a matching BeginUpdate() is ignored. With nested pairs, only the call that
    // brings the count back to 0 arranges the bar.
    if (m_update_count > 0 && --m_update_count == 0 && !IsDestroying(&m_bar)) {
        m_bar.Rearrange();
        // Taken up here also when the bar was not laid out (hidden, or left without titles).
        m_bar.TakeUpDeferredSize();
    }
}

int TsTitles::IndexOf(const TsTitleItem* item) const
{
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].get() == item)
            return int(i);
    return -1;
}

// ---- Bar ----

TsFrameBar::TsFrameBar(core::Component* owner) : TsScrollBox(owner)
{
    m_common->COC = ckBar;
    m_common->SetSkinSection(DefaultSectionOf(ckBar));
    // Messages can reach the bar before this line, during the base constructor, which is why
    // WndProc() tests m_items before using it.
    m_items = std::make_unique<TsTitles>(*this);
    SetCaption(u" ");
    SetAlign(ui::alLeft);
    HorzScrollBar().SetRange(0);
}

TsFrameBar::~TsFrameBar()
{
    BeforeDestruction();
    // The pointer is already null while the items are being destroyed, so messages that arrive
    // meanwhile skip the titles.
    m_items.reset();
}

void TsFrameBar::Loaded()
{
    TsScrollBox::Loaded();
    for (int i = 0; i < m_items->Count(); ++i) {
        TsTitleItem* item = (*m_items)[i];
        // Gives each title button the bar's own skin manager, so that they follow the same skin.
        item->TitleButton->SkinData()->SetSkinManager(m_common->FSkinManager);
        item->TitleButton->SetCursor(item->Cursor());
    }
    if (Visible())
        Rearrange();
}

void TsFrameBar::SetTitleHeight(int value)
{
    m_title_height = value;
    if (!IsLoading(this))
        Rearrange();
}

void TsFrameBar::SetSpacing(int value)
{
    m_spacing = value;
    if (!IsLoading(this))
        Rearrange();
}

void TsFrameBar::SetAllowAllOpen(bool value)
{
    m_allow_all_open = value;
    // Automatic frame size gives all the free space to one open frame, so it cannot go together
    // with several open ones. Each of the two settings turns the other off.
    if (value)
        m_auto_frame_size = false;
    if (!IsLoading(this))
        Rearrange();
}

void TsFrameBar::SetAutoFrameSize(bool value)
{
    m_auto_frame_size = value;
    if (value) {
        m_allow_all_open = false;
        // The open frame is sized to fill the bar, so there should be nothing to scroll. Setting
        // the property back to false does not switch scrolling on again.
        SetAutoScroll(false);
    }
    if (!IsLoading(this))
        Rearrange();
}

void TsFrameBar::SetBarBorderWidth(int value)
{
    m_border_width = value;
    if (HandleAllocated())
        RecreateWnd();
    if (!IsLoading(this))
        Rearrange();
}

void TsFrameBar::OpenItem(int index, bool allowAnimation)
{
    TsTitleItem* item = (*m_items)[index];
    item->State = allowAnimation ? stOpening : stOpened;
    if (!m_allow_all_open) {
        for (int i = 0; i < m_items->Count(); ++i)
            if ((*m_items)[i]->State == stOpened)
                (*m_items)[i]->State = stClosing;
        // If this title was open already, the loop above has marked it as closing; this puts it
        // back to open.
        item->State = stOpened;
    }
    Arrange(allowAnimation);
}

void TsFrameBar::CloseItem(int index, bool allowAnimation)
{
    (*m_items)[index]->State = allowAnimation ? stClosing : stClosed;
    Arrange(allowAnimation);
}

void TsFrameBar::ExpandAll(bool allowAnimation)
{
    for (int i = 0; i < m_items->Count(); ++i)
        (*m_items)[i]->State = allowAnimation ? stOpening : stOpened;
    Arrange(true);
}

void TsFrameBar::CollapseAll(bool allowAnimation)
{
    for (int i = 0; i < m_items->Count(); ++i)
        (*m_items)[i]->State = allowAnimation ? stClosing : stClosed;
    Arrange(true);
}

void TsFrameBar::ChangeSize(int index, bool allowAnimation, int height)
{
    TsTitleItem* item = (*m_items)[index];
    // A frame that exists takes the height at once. Otherwise FrameSize keeps it, and PlaceFrame()
    // or the animation uses it once a frame is created.
    if (item->Frame)
        item->Frame->SetHeight(height);
    item->FrameSize = height;
    item->State = allowAnimation ? stOpening : stOpened;
    Arrange(allowAnimation);
}

RECT TsFrameBar::WorkRect()
{
    bool single = BorderStyle() == ui::bsSingleBorder;
    // With a border width of 2, a bar 200 wide without a frame gives 2 to 198. With a single
    // border the right edge starts at 196 and the inset is 4, which gives 4 to 192.
    RECT r{0, 0, single ? Width() - 4 : Width(), Height()};
    int inset = m_border_width + (single ? 2 : 0);
    InflateRect(&r, -inset, -inset);
    // A visible vertical scroll bar takes its width from the titles, so the result changes when
    // the scroll bar comes or goes.
    if (HandleAllocated() && (GetWindowLongPtrW(HandleIfAllocated(), GWL_STYLE) & WS_VSCROLL))
        r.right -= GetSystemMetrics(SM_CXVSCROLL);
    return r;
}

int TsFrameBar::ScrollOffset()
{
    // The wrapper's position while skinned; otherwise the window's own, so that a bar scrolled
    // without a skin lays its titles out where they are.
    if (m_list_sw && m_list_sw->sBarVert && m_list_sw->sBarVert->ScrollInfo.nMax > 0)
        return m_list_sw->sBarVert->ScrollInfo.nPos;
    if (HandleAllocated() && (GetWindowLongPtrW(HandleIfAllocated(), GWL_STYLE) & WS_VSCROLL))
        return GetScrollPos(HandleIfAllocated(), SB_VERT);
    return 0;
}

void TsFrameBar::Pause(unsigned ms)
{
    if (m_pause)
        m_pause(ms);
    else
        Sleep(ms);
}

TFrame* TsFrameBar::DefaultFrame()
{
    auto* frame = new TFrame(this);
    frame->SetHeight(150);
    // The frame as owner serves twice: the adapter finds the frame to hook through it, and is
    // freed with it. The label is owned the same way.
    auto* adapter = new TsFrameAdapter(frame);
    adapter->SkinData()->SetSkinManager(m_common->FSkinManager);
    adapter->SkinData()->SetSkinSection(u"BARPANEL");
    auto* label = new TsLabel(frame);
    label->SetParent(frame);
    label->SetAlign(ui::alClient);
    label->SetAlignment(ui::taCenter);
    label->SetLayout(ui::tlCenter);
    label->SetWordWrap(true);
    label->Font().SetColor(255);
    label->SetCaption(u"Frame creation\r\nevent has not been defined.");
    return frame;
}

bool TsFrameBar::PlaceFrame(TsTitleItem& item, int y, int w, int h)
{
    // The frame is created only now, when its title first opens, and not at design time. A handler
    // may leave it null; the result is then false and an opening title stays in that state.
    if (!item.Frame && !IsDesigning(this)) {
        if (item.OnCreateFrame)
            item.OnCreateFrame(&item, item.Frame);
        else
            item.Frame = DefaultFrame();
    }
    TFrame* frame = item.Frame;
    if (!frame)
        return false;
    // A size of 0 means not yet known, and the frame's own height is taken. DestroyFrame() sets it
    // back to 0 so that the next frame is measured anew.
    if (item.FrameSize == 0)
        item.FrameSize = frame->Height();
    // A height of -1 asks for the whole frame; other values show only that many pixels of it.
    if (h == -1) {
        h = item.FrameSize;
        frame->SetHeight(item.FrameSize);
    }
    if (!frame->Parent())
        frame->SetParent(this);
    // The frame keeps its full height and slides out from under the title. For a frame of 150 with
    // 50 to show, its top lies 100 above y, and the region lets only the rows from 100 to 150 be
    // seen.
    frame->SetBounds(item.TitleButton->Left(), y + h - frame->Height(), w, frame->Height());
    if (h != 0) {
        if (frame->HandleAllocated() || frame->Parent()) {
            HRGN region = h == frame->Height() ? CreateRectRgn(0, 0, w, frame->Height())
                                               : CreateRectRgn(0, frame->Height() - h, w, frame->Height());
            // Once SetWindowRgn succeeds, the system owns the region and it must not be deleted.
            // Only after a failure does it still belong to this code.
            if (!SetWindowRgn(frame->Handle(), region, FALSE))
                DeleteObject(region);
        }
        frame->Show();
    } else {
        if (frame->HandleAllocated())
            SetWindowRgn(frame->HandleIfAllocated(), CreateRectRgn(0, 0, 0, 0), FALSE);
        frame->Hide();
    }
    return true;
}

void TsFrameBar::DestroyFrame(TsTitleItem& item)
{
    bool canDestroy = true;
    // The handler may refuse by clearing canDestroy. The frame then lives on, and the caller has
    // to hide it.
    if (item.OnFrameDestroy)
        item.OnFrameDestroy(this, item.Frame, canDestroy);
    if (canDestroy) {
        delete item.Frame;
        item.Frame = nullptr;
    }
    item.FrameSize = 0;
}

void TsFrameBar::TitleActivity(TsTitleItem& item, bool active)
{
    // The mark changes only when a title has settled as open or closed, so a title does not change
    // its look halfway through the animation.
    if (item.TitleButton->Active() != active && (item.State == stClosed || item.State == stOpened)) {
        item.TitleButton->SetActive(active);
        item.TitleButton->SkinData()->Invalidate();
    }
}

// Everything an arrangement switches while it runs, put back on every way out (an exception of a
// frame handler included).
class ArrangeScope {
public:
    explicit ArrangeScope(TsFrameBar& bar) : m_bar(bar)
    {
        m_bar.Arranging = true;
        SuppressHints();
        Engine().FadingSuspended = true;
        Engine().HoverSuspended = true;
    }
    ~ArrangeScope()
    {
        if (m_redraw_off)
            RedrawOn();
        if (m_updating)
            m_bar.m_common->EndUpdate();
        Engine().FadingSuspended = false;
        m_bar.Arranging = false;
        Engine().HoverSuspended = false;
        RestoreHints();
    }
    void RedrawOff()
    {
        // Both the skin's updates and the window's redrawing are held, so that titles moved one
        // after another are not painted in half-finished positions.
        m_bar.m_common->BeginUpdate();
        m_updating = true;
        if (m_bar.HandleAllocated())
            SendMessageW(m_bar.HandleIfAllocated(), WM_SETREDRAW, FALSE, 0);
        m_redraw_off = true;
    }
    void RedrawOn()
    {
        if (m_bar.HandleAllocated())
            SendMessageW(m_bar.HandleIfAllocated(), WM_SETREDRAW, TRUE, 0);
        m_redraw_off = false;
        if (m_updating)
            m_bar.m_common->EndUpdate();
        // With both flags cleared, the destructor has nothing left to undo. If an exception ends a
        // pass early they are still set, and the destructor switches everything back on.
        m_updating = false;
    }

private:
    TsFrameBar& m_bar;
    bool m_redraw_off = false;
    bool m_updating = false;
};

namespace {

void RedrawBar(ui::WinControl& bar)
{
    if (bar.Showing() && bar.HandleAllocated())
        RedrawWindow(bar.HandleIfAllocated(), nullptr, nullptr, RDW_FRAME | RDW_ALLCHILDREN | RDW_ERASE | RDW_INVALIDATE);
}

void NotifyRepaintWindow()
{
    if (HWND wnd = RepaintNotifyWindow())
        SendAcMessage(wnd, scSkinRefresh, 0);
}

} // namespace

void TsFrameBar::Arrange(bool allowAnimation)
{
    // The Arranging test stops a second arrangement from starting inside this one, for instance
    // from a message handled between the passes. A bar that is updating is arranged by its last
    // EndUpdate().
    if (!Visible() || Arranging || HasState(core::csReading) || m_items->Count() == 0 || m_items->Updating())
        return;
    // Without animation there is one pass, number 0; with it there are four, 0 to 3.
    int steps = (!allowAnimation || IsDesigning(this) || !m_animation || IsLoading(this)) ? 0 : 3;
    bool single = BorderStyle() == ui::bsSingleBorder;
    int y = 0;
    int freeSpace = -1;
    {
        ArrangeScope scope(*this);
        RECT work = WorkRect();
        if (m_auto_frame_size) {
            SetAutoScroll(false);
            y = work.top;
            for (int i = 0; i < m_items->Count(); ++i) {
                TsTitleItem* item = (*m_items)[i];
                if (!item->Visible() || !item->TitleButton->Visible())
                    continue;
                y += m_title_height;
                if (item->State == stOpened || item->State == stOpening)
                    y += m_border_width;
                y += m_border_width;
            }
            // What is left for the one open frame. A work area from 2 to 502 with three titles of
            // 28, one of them open, and a border width of 2 gives y = 2 + 84 + 2 + 6 = 94, so the
            // frame gets 500 - 94 = 406.
            freeSpace = (work.bottom - work.top) - y;
        }
        unsigned version = m_items->Version();
        AutoScrollHold hold(*this);
        // A frame of 150 opens as 0, 50, 100, 150 and closes as 150, 100, 50, 0. State changes are
        // made in the last pass, when the size is final.
        for (int step = 0; step <= steps; ++step) {
            scope.RedrawOff();
            y = work.top;
            int w = work.right - work.left;
            // y counts from the top of the whole content. The offset turns it into a position in
            // the scrolled window, and is read anew in each pass because scrolling may happen
            // between them.
            int offset = ScrollOffset();
            for (int i = 0; i < m_items->Count(); ++i) {
                TsTitleItem& item = *(*m_items)[i];
                TitleWalked();
                if (!item.Visible() || !item.TitleButton->Visible())
                    continue;
                item.TitleButton->SetBounds(work.left, y - offset, w, m_title_height);
                if (item.TitleButton->Parent() != this)
                    item.TitleButton->SetParent(this);
                y += m_title_height;
                int h = item.FrameSize;
                // With animation off, a first opening has no size to grow to. It goes straight to
                // open, where the frame's own height is used.
                if (item.State == stOpening && h == 0 && !m_animation)
                    item.State = stOpened;
                bool skipRest = false;
                switch (item.State) {
                case stOpened:
                    if (freeSpace != -1) {
                        h = item.FrameSize = freeSpace;
                        if (item.Frame)
                            item.Frame->SetHeight(freeSpace);
                    }
                    PlaceFrame(item, y - offset, w, -1);
                    // On a first opening h was read before the frame existed. PlaceFrame() has now
                    // measured it, and the titles below need that height to move down.
                    if (h == 0 && item.Frame)
                        h = item.Frame->Height();
                    break;
                case stClosing:
                    // Rounded, since a height need not divide by three: 100 closes as 100, 67, 33,
                    // 0.
                    h = steps ? int(std::nearbyint(double(h) / steps * (steps - step))) : 0;
                    if (step == steps) {
                        item.Closing = false;
                        DestroyFrame(item);
                        h = 0;
                        y += m_border_width;
                        item.State = stClosed;
                        TitleActivity(item, false);
                        // A frame still here was kept by its OnFrameDestroy handler, so it is
                        // hidden at height 0 instead.
                        if (item.Frame)
                            PlaceFrame(item, y - offset, w, 0);
                        // This branch has already moved y on and reset the title's mark; going
                        // through the common end as well would add the border twice.
                        skipRest = true;
                    } else {
                        PlaceFrame(item, y - offset, w, h);
                        // One pause for each moving title in a pass. A single title opening waits
                        // four times, 40 ms in all, and one closing three times, since the last
                        // pass does not wait.
                        if (steps > 0)
                            Pause(10);
                    }
                    break;
                case stOpening: {
                    y += m_spacing;
                    if (step == steps && freeSpace != -1) {
                        h = item.FrameSize = freeSpace;
                        if (item.Frame)
                            item.Frame->SetHeight(freeSpace);
                    }
                    if (steps > 0)
                        h = int(std::nearbyint(double(h) / steps * step));
                    if (PlaceFrame(item, y - offset, w, h)) {
                        if (step == steps)
                            item.State = stOpened;
                        if (steps > 0)
                            Pause(10);
                    }
                    break;
                }
                case stClosed:
                    // A title closed without animation arrives here with its frame still alive. If
                    // the handler keeps the frame, it is hidden and the question is put again at
                    // each later pass.
                    if (item.Frame) {
                        DestroyFrame(item);
                        h = 0;
                        if (item.Frame)
                            PlaceFrame(item, y - offset, w, 0);
                        item.FrameSize = 0;
                    }
                    break;
                }
                if (skipRest)
                    continue;
                if (item.Frame && item.State != stClosed) {
                    if (!item.Frame->Parent())
                        item.Frame->SetParent(this);
                    y += m_border_width + h;
                    // A fully open frame needs no region. Left in place, it would clip the frame
                    // when it is later resized.
                    if (item.State == stOpened && item.Frame->HandleAllocated())
                        SetWindowRgn(item.Frame->HandleIfAllocated(), nullptr, FALSE);
                }
                y += m_border_width;
                TitleActivity(item, item.State == stOpened || item.State == stOpening);
            }
            scope.RedrawOn();
            RedrawBar(*this);
            if (Showing())
                NotifyChildControls(this);
            NotifyRepaintWindow();
            if (steps > 0) {
                // Lets the pass be painted before the next one begins. Size messages that arrive
                // here are deferred, because Arranging is still set.
                ui::App().ProcessMessages();
                // A click handled meanwhile may have changed the items: this arrangement is over.
                if (m_items->Version() != version)
                    break;
            }
        }
        Engine().FadingSuspended = false;
        // Released before the range is set, because switching AutoScroll on makes the box work out
        // a range of its own. The one reckoned from y must come last.
        hold.Release();
        // Three closed titles of 28 with a border width of 2 bring y to 2 + 3 * 30 = 92, and the
        // range to 94.
        int range = y + m_border_width + (single ? 2 : 0);
        if (VertScrollBar().Range() != range)
            VertScrollBar().SetRange(range);
    }
    // The new range may have shown or hidden the scroll bar, which changes the width left for
    // titles and frames. It runs after the scope has ended, since it sets and clears Arranging
    // itself.
    UpdateWidths();
    RedrawBar(*this);
    NotifyRepaintWindow();
}

void TsFrameBar::UpdateWidths()
{
    // Keeps the size changes below from starting an arrangement. It is cleared again before
    // TakeUpDeferredSize(), which does nothing while it is set.
    Arranging = true;
    RECT work = WorkRect();
    int w = work.right - work.left;
    // The range is held from the first width that changes and worked out once at the end, not
    // again from every child for each title.
    std::optional<AutoScrollHold> hold;
    for (int i = 0; i < m_items->Count(); ++i) {
        TsTitleItem* item = (*m_items)[i];
        TitleWalked();
        if (!item->Visible() || !item->TitleButton->Visible())
            continue;
        if (item->TitleButton->Width() != w) {
            if (!hold)
                hold.emplace(*this);
            // The cached face was drawn for the old width, so it is marked stale before the button
            // is resized.
            item->TitleButton->SkinData()->BGChanged = true;
            item->TitleButton->SetWidth(w);
        }
        if (item->Frame && item->Frame->Width() != w) {
            if (!hold)
                hold.emplace(*this);
            item->Frame->SetWidth(w);
        }
    }
    hold.reset();
    Arranging = false;
    if (AutoScroll() && m_list_sw)
        UpdateScrollInfo(m_list_sw.get(), false);
    TakeUpDeferredSize();
}

void TsFrameBar::Resized()
{
    if (m_auto_frame_size) {
        // Automatic frame sizes depend on the bar's height, so a full layout is needed. Otherwise
        // only the width matters to the titles.
        Rearrange();
    } else {
        UpdateWidths();
        if (HandleAllocated())
            SendMessageW(HandleIfAllocated(), WM_NCPAINT, 0, 0);
    }
}

void TsFrameBar::TakeUpDeferredSize()
{
    if (!m_size_deferred || Arranging || !m_items || m_items->Updating())
        return;
    // Cleared before Resized(), which comes back here through UpdateWidths() and would otherwise
    // repeat without end. A hidden bar drops the request, as it is arranged anyway when shown.
    m_size_deferred = false;
    if (Showing())
        Resized();
}

void TsFrameBar::SetImages(ui::ImageList* value)
{
    if (value == m_images)
        return;
    if (m_images)
        m_images->RemoveFreeNotification(this);
    m_images = value;
    if (m_images)
        m_images->FreeNotification(this);
    for (int i = 0; i < m_items->Count(); ++i) {
        TsTitleItem* item = (*m_items)[i];
        if (item->TitleButton->Visible())
            item->TitleButton->SetImages(value);
    }
}

void TsFrameBar::Notification(core::Component* component, core::Operation operation)
{
    TsScrollBox::Notification(component, operation);
    if (operation == core::opRemove && component == m_images)
        m_images = nullptr; // each title button clears its own reference
    // A renamed component is not seen here: its old number then stays taken for new titles.
    if (operation == core::opRemove && component->Owner() == this)
        if (int number = TitleButtonNumber(component->Name()); number > 0 && number < m_first_free_title_number)
            m_first_free_title_number = number;
}

void TsFrameBar::FreeReleasedTitles()
{
    // One still busy (its handler ran a message loop) asks again when it returns.
    std::vector<TsTitleButton*> titles = std::move(m_released_titles);
    m_released_titles.clear();
    for (TsTitleButton* title : titles) {
        if (title->m_busy > 0)
            m_released_titles.push_back(title);
        else
            delete title;
    }
}

void TsFrameBar::WndProc(ui::Message& message)
{
    if (message.Msg == UM_FREETITLES) {
        FreeReleasedTitles();
        return;
    }
    // The scroll box ends a skin refresh in its own handling: whose it was is read before.
    const bool ownRefresh = IsSubCode(message, scSkinRefresh) && FromOwnManager(message, *m_common);
    TsScrollBox::WndProc(message);
    // Sent while the titles are walked or added (the owner's walk hook hands such messages over), a
    // refresh or a size waits for the walk's end: a walk inside it would set the widths under it
    // and end its arrangement early.
    const bool walking = Arranging || (m_items && m_items->Updating());
    if (ownRefresh && m_items && m_common->Skinned()) {
        if (walking)
            m_size_deferred = true;
        else
            UpdateWidths();
    }
    switch (message.Msg) {
    case WM_SIZE:
        if (Showing() && m_items) {
            if (walking)
                m_size_deferred = true;
            else
                Resized();
        }
        break;
    case ui::CM_VISIBLECHANGED:
        // Arrange() does nothing while the bar is hidden, so changes made in that time are laid
        // out now.
        if (Showing() && m_items)
            Rearrange();
        break;
    case ui::CM_ENABLEDCHANGED:
        if (m_items)
            for (int i = 0; i < m_items->Count(); ++i) {
                TsTitleItem* item = (*m_items)[i];
                // The titles and their open frames take on the bar's enabled state, whatever each
                // had before.
                item->TitleButton->SetEnabled(Enabled());
                if (item->Frame)
                    item->Frame->SetEnabled(Enabled());
            }
        Invalidate();
        break;
    default:
        break;
    }
}

} // namespace skin
