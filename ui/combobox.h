// Combo box over the system COMBOBOX class: items, ItemIndex (-1 when nothing is chosen), the
// drop-down list style, and OnChange raised only when the user picks an item or types (setting
// ItemIndex or Text from the program raises nothing). OnKeyPress may drop a key by zeroing it.
#pragma once

#include "ui/canvas.h"
#include "ui/itemstrings.h"
#include "ui/menu.h"
#include "ui/wincontrol.h"

#include <memory>

namespace ui {

// csOwnerDrawFixed: a drop-down list whose items, all of one height, are drawn by OnDrawItem.
enum ComboBoxStyle { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed };

class ComboBox : public WinControl, private ItemStrings::Sink {
public:
    explicit ComboBox(core::Component* owner = nullptr);
    // The class name standard code compares.
    core::String ClassName() const override { return u"TComboBox"; }
    ~ComboBox() override;

    // ---- Properties ----
    ItemStrings& Items() { return *m_items; }
    int ItemIndex() const;
    void SetItemIndex(int index);
    ComboBoxStyle Style() const { return m_style; }
    void SetStyle(ComboBoxStyle style);
    int DropDownCount() const { return m_drop_down_count; }
    void SetDropDownCount(int count) { m_drop_down_count = std::max(count, 1); }
    bool DroppedDown() const;
    void SetDroppedDown(bool value);

    // ---- Operations ----
    // Empties the items and the text.
    void Clear();

    // ---- Events ----
    NotifyEvent OnChange;
    NotifyEvent OnSelect;
    NotifyEvent OnDropDown;
    NotifyEvent OnCloseUp;
    // Draws item index (-1: none chosen) of an owner-drawn combo into rect of Canvas().
    std::function<void(WinControl* control, int index, const RECT& rect, OwnerDrawState state)> OnDrawItem;

    // The canvas an item is drawn on, bound to the item's DC while it is drawn.
    ui::Canvas& Canvas() { return m_canvas; }

protected:
    // ---- Message handling ----
    void CreateParams(CreateParamsRec& params) override;
    void CreateHandle() override;
    void DestroyingHandle() override;
    void BoundsChanged() override;
    void WndProc(Message& message) override;
    bool WantsKey(WORD key) override;
    virtual void Change();
    virtual void Select();
    // Draws one item of an owner-drawn combo on Canvas(): OnDrawItem, else the item's text.
    virtual void DrawItem(int index, const RECT& rect, OwnerDrawState state);

private:
    void ItemInserted(int index, const core::String& text) override;
    void ItemDeleted(int index) override;
    void ItemChanged(int index, const core::String& text) override;
    void ItemsCleared() override;
    void ItemsUpdating(bool updating) override;
    int WindowHeight() const;

    std::unique_ptr<ItemStrings> m_items;
    HWND m_list = nullptr;  // the list window of the handle, which items are inserted into
    static constexpr int kStorageStep = 32768;
    int m_list_room = 0;    // items the window's list was last given room for
    int m_item_index = -1;
    ComboBoxStyle m_style = csDropDown;
    int m_drop_down_count = 8;
    ui::Canvas m_canvas;
};

} // namespace ui
