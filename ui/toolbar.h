// Tool bar over the system tool-bar window: a row of buttons (push, check, drop-down, separator,
// divider) with captions and images from an image list, hot tracking by the system unless the bar
// is not flat, and custom drawing of the bar and of each button through two events.
#pragma once

#include "ui/canvas.h"
#include "ui/imagelist.h"
#include "ui/wincontrol.h"

#include <functional>
#include <memory>
#include <vector>

namespace ui {

class ImageList;
class PopupMenu;
class ToolBar;

enum ToolButtonStyle { tbsButton, tbsCheck, tbsDropDown, tbsSeparator, tbsDivider };
enum CustomDrawStage { cdPrePaint, cdPostPaint, cdPreErase, cdPostErase };
// The state of a custom-drawn button, as a set.
enum CustomDrawStateFlag : unsigned {
    cdsSelected = 1u << 0,
    cdsGrayed = 1u << 1,
    cdsDisabled = 1u << 2,
    cdsChecked = 1u << 3,
    cdsFocused = 1u << 4,
    cdsDefault = 1u << 5,
    cdsHot = 1u << 6,
    cdsMarked = 1u << 7,
    cdsIndeterminate = 1u << 8,
};
using CustomDrawState = unsigned;
enum ToolBarDrawFlag : unsigned { tbNoEdges = 1u << 0, tbHiliteHotTrack = 1u << 1, tbNoOffset = 1u << 2,
                                  tbNoMark = 1u << 3, tbNoEtchedEffect = 1u << 4 };
using ToolBarDrawFlags = unsigned;

class ToolButton {
public:
    ToolButton(ToolBar& bar, ToolButtonStyle style) : m_bar(bar), m_style(style) {}

    // ---- Properties ----
    ToolBar& Bar() const { return m_bar; }
    int Index() const;
    ToolButtonStyle Style() const { return m_style; }
    const core::String& Caption() const { return m_caption; }
    void SetCaption(core::StringView caption);
    int ImageIndex() const { return m_image_index; }
    void SetImageIndex(int index);
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool value);
    // A check button stays down after a click.
    bool Down() const { return m_down; }
    void SetDown(bool value);
    bool Marked() const { return m_marked; }
    void SetMarked(bool value);
    bool Indeterminate() const { return m_indeterminate; }
    void SetIndeterminate(bool value);
    PopupMenu* DropdownMenu() const { return m_dropdown_menu; }
    void SetDropdownMenu(PopupMenu* menu) { m_dropdown_menu = menu; }
    // The button's rectangle in the bar's client area (empty before the bar has a window).
    RECT BoundsRect() const;
    int Left() const { return BoundsRect().left; }
    int Top() const { return BoundsRect().top; }
    int Width() const;
    int Height() const;

private:
    friend class ToolBar;
    ToolBar& m_bar;
    ToolButtonStyle m_style;
    core::String m_caption;
    int m_image_index = -1;
    bool m_enabled = true;
    bool m_down = false;
    bool m_marked = false;
    bool m_indeterminate = false;
    PopupMenu* m_dropdown_menu = nullptr;
};

class ToolBar : public WinControl {
public:
    explicit ToolBar(core::Component* owner = nullptr);
    ~ToolBar() override;
    // The class name standard code compares.
    core::String ClassName() const override { return u"TToolBar"; }

    // ---- Properties ----
    int ButtonCount() const { return int(m_buttons.size()); }
    ToolButton* Buttons(int index) const;
    bool Flat() const { return m_flat; }
    void SetFlat(bool value);
    bool ShowCaptions() const { return m_show_captions; }
    void SetShowCaptions(bool value);
    // Captions right of the images rather than below them.
    bool List() const { return m_list; }
    void SetList(bool value);
    int ButtonWidth() const { return m_button_width; }
    int ButtonHeight() const { return m_button_height; }
    void SetButtonSize(int width, int height);
    ImageList* Images() const { return m_images; }
    void SetImages(ImageList* images);
    ImageList* HotImages() const { return m_hot_images; }
    void SetHotImages(ImageList* images);
    // The canvas of the bar while it is custom drawn (bound to the drawing DC), else unbound.
    ui::Canvas& Canvas() { return m_canvas; }

    // ---- Events ----
    // The bar's background; DefaultDraw false keeps the system from drawing it.
    std::function<void(ToolBar* sender, const RECT& rect, CustomDrawStage stage, bool& defaultDraw)> OnAdvancedCustomDraw;
    // One button; DefaultDraw false keeps the system from drawing it.
    std::function<void(ToolBar* sender, ToolButton* button, CustomDrawState& state, CustomDrawStage stage,
                       ToolBarDrawFlags& flags, bool& defaultDraw)>
        OnAdvancedCustomDrawButton;

    // ---- Operations ----
    ToolButton* AddButton(core::StringView caption, ToolButtonStyle style = tbsButton, int imageIndex = -1);
    // The button under a point of the client area, null over none.
    ToolButton* ButtonAt(int x, int y) const;

protected:
    // ---- Message handling ----
    void CreateParams(CreateParamsRec& params) override;
    void CreateHandle() override;
    void WndProc(Message& message) override;
    // Forgets an image list that is freed.
    void Notification(core::Component* component, core::Operation operation) override;

private:
    friend class ToolButton;
    // Follows a list that is set as images or hot images: free notification while either holds it.
    void Follow(ImageList* before, ImageList* after);
    void UpdateButtons();
    void UpdateButton(int index);
    // Answers NM_CUSTOMDRAW (lparam: the system's custom-draw record).
    LRESULT CustomDraw(LPARAM lparam);

    std::vector<std::unique_ptr<ToolButton>> m_buttons;
    bool m_flat = true;
    bool m_show_captions = false;
    bool m_list = false;
    int m_button_width = 23, m_button_height = 22;
    ImageList* m_images = nullptr;
    ImageList* m_hot_images = nullptr;
    // The bar's window holds the list's system handle: a new handle (a new size) must reach it.
    ChangeLink m_image_link;
    ui::Canvas m_canvas;
};

} // namespace ui
