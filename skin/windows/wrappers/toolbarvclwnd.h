// The wrapper of the class library's tool bars: the bar paints itself, but its two custom-draw
// events are taken over so that the background and every button come from the skin ("TOOLBAR",
// "TOOLBUTTON"), and the wrapper does the hot tracking of buttons itself. It reaches the bar only
// through ToolBarAccess.
#pragma once

#include "skin/windows/wrappers/mainwnd.h"
#include "ui/toolbar.h"

#include <functional>
#include <memory>

namespace ui {
class ImageList;
}

namespace skin {

// What the wrapper reads of one button.
struct ToolButtonInfo {
    ui::ToolButtonStyle Style = ui::tbsButton;
    bool Enabled = true;
    bool Down = false;
    bool Marked = false;
    bool Indeterminate = false;
    bool HasDropdownMenu = false;
    bool Visible = true;
    int ImageIndex = -1;
    RECT Bounds{}; // in the bar's client area
    core::String Caption;
};

// A class-library tool bar as the wrapper sees it.
class ToolBarAccess {
public:
    using DrawBar = std::function<void(const RECT& rect, ui::CustomDrawStage stage, bool& defaultDraw)>;
    using DrawButton = std::function<void(int index, ui::CustomDrawState& state, ui::CustomDrawStage stage,
                                          ui::ToolBarDrawFlags& flags, bool& defaultDraw)>;

    virtual ~ToolBarAccess() = default;
    virtual ui::WinControl* Bar() const = 0;
    virtual int ButtonCount() const = 0;
    virtual ToolButtonInfo Button(int index) const = 0;
    // The index of the button the system keeps with this data (TB_GETBUTTON), -1 when none.
    virtual int IndexOfData(DWORD_PTR data) const = 0;
    virtual ui::ImageList* Images() const = 0;
    virtual ui::ImageList* HotImages() const = 0;
    virtual bool Flat() const = 0;
    virtual bool ShowCaptions() const = 0;
    virtual bool List() const = 0;
    virtual int ButtonHeight() const = 0;
    virtual ui::Canvas& Canvas() = 0;
    // Installs the two event handlers on behalf of owner.
    virtual void SetDrawEvents(const void* owner, DrawBar bar, DrawButton button) = 0;
    // Clears them when they are still owner's.
    virtual void ClearDrawEvents(const void* owner) = 0;
};

// The access to a class-library tool bar, null for any other control.
std::unique_ptr<ToolBarAccess> ToolBarAccessOf(ui::Control* control);

class TacToolBarVCLWnd : public TacMainWnd {
public:
    using TacMainWnd::TacMainWnd;
    ~TacToolBarVCLWnd() override;

    std::unique_ptr<ToolBarAccess> ToolBar; // null when the owner is no tool bar
    int DroppedButton = -1;                 // index of the button whose drop-down is open
    int HotButtonIndex = -1;

    void Construct(core::StringView section, bool repaint) override;
    void acWndProc(ui::Message& message) override;

    RECT DisplayRect() const;
    RECT GetButtonRect(int index) const;
    int IndexByMouse(POINT mousePos) const;
    void OurAdvancedCustomDraw(const RECT& rect, ui::CustomDrawStage stage, bool& defaultDraw);
    void OurAdvancedCustomDrawButton(int index, ui::CustomDrawState& state, ui::CustomDrawStage stage,
                                     ui::ToolBarDrawFlags& flags, bool& defaultDraw);
    void PrepareCache();
    // Paints one button at once on the bar's window.
    virtual void RepaintButton(int index);

protected:
    void ParentBackground(TCacheInfo& ci) override { SkinData->GetParentCache(ci); }

private:
    void WMNCPaint(HDC given);
    void CopyFrame(HDC dc, const RECT& client);
    bool Updating();
    bool Skinned() const;
};

} // namespace skin
