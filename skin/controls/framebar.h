// Frame bar: a vertical bar of titled items; each item's title button opens a frame below the title
// and closes it again, in a few animated passes. Descends from the skinned scroll box. Its pauses
// between animation steps go through a hook, so that tests run the animation without waiting.
#pragma once

#include "skin/controls/frame.h"
#include "skin/controls/scrollbox.h"
#include "skin/controls/speedbutton.h"

#include <functional>
#include <memory>
#include <vector>

namespace skin {

class TsFrameBar;
class TsTitleItem;

enum TsTitleState { stClosed, stOpened, stClosing, stOpening };
using TCreateFrameEvent = std::function<void(core::Object* sender, TFrame*& frame)>;
using TFrameDestroyEvent = std::function<void(core::Object* sender, TFrame*& frame, bool& canDestroy)>;

// The form's title bar has a class of this name too (skin/windows/form/titlebuttons.h): this one lives in
// its own inline namespace so that the two never share a mangled name, a type identity or an inline
// member, and a unit that includes both headers must say which it means.
inline namespace frame_bar {

class TsTitleButton : public TsSpeedButton {
public:
    TsTitleButton(core::Component* owner, int index = 0);

    TsTitleItem* TitleItem = nullptr;
    bool Active() const { return m_active; }
    void SetActive(bool value) { m_active = value; }
    int CurrentState() override;
    // Shown at the mouse when the title is clicked with the right button; cleared when freed.
    ui::PopupMenu* PopupMenu() const { return m_popup_menu; }
    void SetPopupMenu(ui::PopupMenu* menu);
    void Click() override;
    // Frees the button. Inside its own message handling or click (a handler removed its title) it
    // is taken off the bar at once and freed once that handling has returned.
    void Release();

protected:
    void MouseUp(ui::MouseButton button, ui::ShiftState shift, int x, int y) override;
    void Notification(core::Component* component, core::Operation operation) override;
    void WndProc(ui::Message& message) override;

private:
    friend class skin::TsFrameBar;
    // Counts the button's own message handling and clicks under way.
    struct Busy {
        explicit Busy(TsTitleButton& button);
        ~Busy();
        TsTitleButton& button;
    };

    bool m_active = false;
    ui::PopupMenu* m_popup_menu = nullptr;
    int m_busy = 0;
    bool m_released = false;
};

} // namespace frame_bar

class TsTitleItem : public core::Object {
public:
    explicit TsTitleItem(TsFrameBar& bar);
    ~TsTitleItem() override;
    TsTitleItem(const TsTitleItem&) = delete;
    TsTitleItem& operator=(const TsTitleItem&) = delete;

    // ---- Properties ----
    const core::String& Caption() const { return m_caption; }
    void SetCaption(core::StringView value);
    bool Visible() const { return m_visible; }
    void SetVisible(bool value);
    int ImageIndex() const { return m_image_index; }
    void SetImageIndex(int value);
    core::String SkinSection() const { return TitleButton->SkinData()->SkinSection(); }
    void SetSkinSection(core::StringView value) { TitleButton->SkinData()->SetSkinSection(value); }
    int Margin() const { return TitleButton->Margin(); }
    void SetMargin(int value) { TitleButton->SetMargin(value); }
    int Spacing() const { return TitleButton->Spacing(); }
    void SetSpacing(int value) { TitleButton->SetSpacing(value); }
    ui::PopupMenu* PopupMenu() const { return TitleButton->PopupMenu(); }
    void SetPopupMenu(ui::PopupMenu* value) { TitleButton->SetPopupMenu(value); }
    ui::Cursor Cursor() const { return m_cursor; }
    void SetCursor(ui::Cursor value);
    intptr_t Tag() const { return m_tag; }
    void SetTag(intptr_t value) { m_tag = value; }
    int Index() const;
    void Assign(const TsTitleItem& source);

    // ---- Events ----
    TCreateFrameEvent OnCreateFrame;
    TFrameDestroyEvent OnFrameDestroy;
    ui::NotifyEvent OnClick;

    // ---- Public state ----
    TsTitleButton* TitleButton = nullptr;
    TFrame* Frame = nullptr;
    TsTitleState State = stClosed;
    int FrameSize = 0;
    bool Closing = false;

private:
    friend class TsFrameBar;
    void TitleClick(core::Object* sender);

    TsFrameBar& m_bar;
    // Dies with the item: a click handler that deleted it is seen through a weak reference.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    core::String m_caption;
    bool m_visible = true;
    int m_image_index = -1;
    ui::Cursor m_cursor = ui::crDefault;
    intptr_t m_tag = 0;
};

// The bar's item collection.
class TsTitles {
public:
    explicit TsTitles(TsFrameBar& bar) : m_bar(bar) {}
    ~TsTitles() { Clear(); }

    int Count() const { return int(m_items.size()); }
    TsTitleItem* Items(int index) const;
    TsTitleItem* operator[](int index) const { return Items(index); }
    TsTitleItem* Add();
    void Delete(int index);
    void Clear();
    int IndexOf(const TsTitleItem* item) const;
    // Changes whenever items are added or removed.
    unsigned Version() const { return m_version; }
    // Between these the bar is not arranged; the last EndUpdate arranges it once. Adding thousands
    // of titles would otherwise lay all titles out again for each one.
    void BeginUpdate() { ++m_update_count; }
    void EndUpdate();
    bool Updating() const { return m_update_count > 0; }

private:
    TsFrameBar& m_bar;
    std::vector<std::unique_ptr<TsTitleItem>> m_items;
    unsigned m_version = 0;
    int m_update_count = 0;
};

class TsFrameBar : public TsScrollBox {
public:
    explicit TsFrameBar(core::Component* owner = nullptr);
    ~TsFrameBar() override;

    // ---- Properties ----
    TsTitles& Items() { return *m_items; }
    int TitleHeight() const { return m_title_height; }
    void SetTitleHeight(int value);
    bool Animation() const { return m_animation; }
    void SetAnimation(bool value) { m_animation = value; }
    int Spacing() const { return m_spacing; }
    void SetSpacing(int value);
    bool AllowAllClose() const { return m_allow_all_close; }
    void SetAllowAllClose(bool value) { m_allow_all_close = value; }
    bool AllowAllOpen() const { return m_allow_all_open; }
    void SetAllowAllOpen(bool value);
    bool AutoFrameSize() const { return m_auto_frame_size; }
    void SetAutoFrameSize(bool value);
    int BarBorderWidth() const { return m_border_width; }
    void SetBarBorderWidth(int value);
    // The image list of the title buttons: given to the title button of every item whose title
    // button is visible; cleared when the list is freed.
    ui::ImageList* Images() const { return m_images; }
    void SetImages(ui::ImageList* value);

    bool Arranging = false;
    bool Sizing = false;

    // ---- Operations ----
    void ArrangeTitles() { Arrange(true); }
    void Rearrange() { Arrange(false); }
    void OpenItem(int index, bool allowAnimation);
    void CloseItem(int index, bool allowAnimation);
    void ExpandAll(bool allowAnimation);
    void CollapseAll(bool allowAnimation);
    void ChangeSize(int index, bool allowAnimation, int height);
    RECT WorkRect();
    void UpdateWidths();
    void Loaded() override;

    // The pause between animation steps (milliseconds); the system's Sleep unless replaced.
    void SetPauseHook(std::function<void(unsigned)> hook) { m_pause = std::move(hook); }
    // Called for each title that a layout, a width change or a click's closing of the open titles
    // passes over, so that the owner of a bar of very many titles can keep its windows answering
    // meanwhile. It must leave the bar's titles as they are.
    void SetTitleWalkHook(std::function<void()> hook) { m_title_walk = std::move(hook); }

protected:
    void WndProc(ui::Message& message) override;
    void Notification(core::Component* component, core::Operation operation) override;

private:
    friend class TsTitleItem;
    friend class TsTitles;
    friend class ArrangeScope;
    friend class frame_bar::TsTitleButton;
    void Arrange(bool allowAnimation);
    bool PlaceFrame(TsTitleItem& item, int y, int w, int h);
    void DestroyFrame(TsTitleItem& item);
    TFrame* DefaultFrame();
    void TitleActivity(TsTitleItem& item, bool active);
    int ScrollOffset();
    void Pause(unsigned ms);
    // Frees the released title buttons whose own handling has returned.
    void FreeReleasedTitles();
    // The bar's answer to a new size: the titles laid out again, or their widths set.
    void Resized();
    // A size (or a skin refresh) that came while the titles were walked, taken up once the walk is over.
    void TakeUpDeferredSize();

    std::unique_ptr<TsTitles> m_items;
    int m_title_height = 28;
    bool m_animation = true;
    int m_spacing = 0;
    bool m_allow_all_close = false;
    bool m_allow_all_open = false;
    int m_border_width = 2;
    ui::ImageList* m_images = nullptr;
    std::function<void(unsigned)> m_pause;
    std::function<void()> m_title_walk;
    void TitleWalked()
    {
        if (m_title_walk)
            m_title_walk();
    }
    // A size or skin refresh came during a walk over the titles: a message handed over by the walk
    // hook must not start another walk under it.
    bool m_size_deferred = false;
    // Title buttons whose titles went while they were handling a message or a click of their own.
    std::vector<TsTitleButton*> m_released_titles;
    // Every "sTitleButton" number below this one was taken when last looked at; removing a
    // component of such a name lowers it again. Saves trying each number for every new title.
    int m_first_free_title_number = 1;
};

} // namespace skin
