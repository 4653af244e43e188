// The extended border window: a borderless, layered, never-activated popup placed around a skinned
// form (or dialog) and directly behind it, that shows the owner's 32-bit image with its wider
// borders, taller title and soft shadow. It answers the mouse for the title, the title buttons and
// the sizing edges in the owner's place, forwards clicks to the owner and lets the mouse over the
// shadow fall through to the windows below. Beside it, the steps of the owner's frame that a skinned
// form and a skinned dialog take alike: the frame's measures read off the window, the region's cuts,
// the shadow laid around the image, the caption plate and the answer to a child's background query.
#pragma once

#include "core/win32.h"
#include "skin/windows/form/formgeometry.h"
#include "skin/windows/form/titlebuttons.h"
#include "ui/form.h"

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace skin {

class SkinManager;
class TsCommonData;
struct TacBGQuery;

// What the border window asks of its owner: the form skin provider now, the skinned dialog later.
class BorderFormOwner {
public:
    virtual ~BorderFormOwner() = default;
    // The owner's window, null when none.
    virtual HWND OwnerHandle() const = 0;
    virtual TsCommonData* OwnerSkinData() const = 0;
    // The measures of the owner's frame (with the border window's extended values).
    virtual FormFrame OwnerFrame() const = 0;
    virtual int OwnerCaptionHeight(bool checkSkin) const = 0;
    // 0 for a dialog.
    virtual int OwnerMenuHeight() const { return 0; }
    // The title icon, in image coordinates.
    virtual RECT IconRect() const = 0;
    // The caption buttons, the visibility rules of the system menu and the user buttons, with
    // rectangles in image coordinates.
    virtual TitleHitInput TitleButtons() const = 0;
    virtual void SetHotHT(int code, bool repaint) = 0;
    virtual void PaintAll() = 0;
    virtual void KillAnimations() = 0;
    // What UpdateExBordersPos may do now.
    enum class ShowCheck { Show, Skip, Hide, SwitchOff };
    virtual ShowCheck CheckShow() const = 0;
    // The owner's own hit test hook (0 for none).
    virtual int ExtHitTest(ui::Message&) { return 0; }
    // A provider with an outline drag in progress ends it (double click on the border window).
    virtual void EndPendingDrag(POINT) {}
    // The provider's double click on the title; false when the owner does not handle it.
    virtual bool TitleDoubleClick() { return false; }
    // Blend constant for the picture: the form's own when it is translucent.
    virtual bool OwnerAlphaBlend(BYTE& value) const { return false; }
    // The owner's client rectangle in image coordinates (for a translucent owner).
    virtual RECT OwnerClientInImage() const { return RECT{}; }
    virtual bool OwnerModal() const { return false; }
    virtual bool OwnerIsProvider() const { return true; }
};

// A borderless popup that is never an application window (no taskbar button, no Alt+Tab entry)
// and never takes activation, whatever the application's main form; owned by owner (none for null).
class ToolPopupForm : public ui::Form {
public:
    explicit ToolPopupForm(HWND owner = nullptr);

protected:
    void CreateParams(ui::CreateParamsRec& params) override;

private:
    HWND m_owner;
};

class TacBorderForm {
public:
    explicit TacBorderForm(BorderFormOwner* owner);
    ~TacBorderForm();
    TacBorderForm(const TacBorderForm&) = delete;
    TacBorderForm& operator=(const TacBorderForm&) = delete;

    // Places, repaints and shows the border window at the given alpha.
    void UpdateExBordersPos(bool redraw = true, BYTE blend = 255);
    // Where the border window shows a picture of that size around the owner's window rectangle
    // (screen coordinates).
    RECT PlaceFor(const RECT& owner, SIZE picture) const;
    // The border window's region, null for none; the caller owns it.
    HRGN MakeRgn();
    // The hit code of a screen point (in the message's LParam); -1 when nothing is hit.
    int Ex_WMNCHitTest(ui::Message& message);
    bool Ex_WMSetCursor(ui::Message& message);
    bool MouseAboveTheShadow(const ui::Message& message);
    Rect ShadowSize() const;
    int OffsetX() const;
    int OffsetY() const;
    HWND Handle() const;
    ui::Form* Form() const { return AForm.get(); }

    // The skin's shadow for the owner's state, chosen by the owner's painting; not owned.
    ui::Bitmap* ShadowTemplate = nullptr;
    BorderFormOwner* FOwner;

private:
    void BorderProc(ui::Message& message);
    POINT ImagePoint(LPARAM screen) const;
    void PassThrough(ui::Message& message);

    std::unique_ptr<ui::Form> AForm;
    ui::WndMethod OldBorderProc;
    bool ExBorderShowing = false;
    bool acInMouseMsg = false;
};

// ---- The owner's 32-bit image ----
// Alpha 255 in every pixel of r.
void SetAlphaOpaque(ui::Bitmap& image, const Rect& r);
// Alpha 255 in every pixel whose colour differs from before's (the top rows before holds).
void SetAlphaOpaqueWhereChanged(ui::Bitmap& image, ui::Bitmap& before);
// The pixels of frame outside inside, premultiplied (as a layered window takes them), into image.
void CopyPremultipliedOutside(ui::Bitmap& image, ui::Bitmap& frame, const Rect& inside);

// The skin's shadow template laid into the owner's image, as the border window shows it.
// Draw mode 1: the template stretched over the whole image with borders kept; paintTitle then draws
// the title over it, and what it changed in the top titleBottom rows is made opaque.
void LayTemplateUnderTitle(ui::Bitmap& image, ui::Bitmap& shadow, const Rect& borders, int titleBottom,
                           const std::function<void()>& paintTitle);
// Otherwise: the template stretched into a frame around inside (edges kept by the skin's content
// offset), whose pixels outside inside go into image. The frame is returned for the corners.
std::unique_ptr<ui::Bitmap> LayTemplateFrame(ui::Bitmap& image, ui::Bitmap& shadow, const Rect& inside,
                                             int contentOffset);
// The key-coloured pixels of mask's corner (code 13 top left, 14 top right, 16 bottom left,
// 17 bottom right), width by height in that corner of inside, taken from frame.
void ReplaceCornerFromFrame(ui::Bitmap& image, ui::Bitmap& frame, const Rect& inside, int mask,
                            SkinManager* manager, int code, int width, int height);

// ---- The owner's frame, as forms and dialogs read it ----
// What a frame reads of the window itself: its frame styles, whether it is minimised or maximised,
// and its window and client sizes.
void ReadWindowFrame(FormFrame& f, HWND wnd);
// The skin's extended-border values and the manager's form shadow, for an owner with a border window.
void ReadExBorders(FormFrame& f, const SkinManager& manager);

// The rectangles a window width by height leaves out of its region: the key-coloured corners of its
// border mask (top and bottom) and of the borders mask of its title section (top only).
void CollectCornerKeyRects(std::vector<Rect>& cuts, SkinManager& manager, int borderMask, int titleIndex, int width,
                           int height);
// The window's rectangle at (x, y) without the cuts; the caller owns the region.
HRGN RegionWithoutCuts(const std::vector<Rect>& cuts, int x, int y, int width, int height);

// The owner's part of its 32-bit image (inside) made opaque, and the skin's shadow for the owner's
// state handed to the border window (when there is one); null when there is no shadow to lay.
ui::Bitmap* OpaqueImageAndShadow(ui::Bitmap& image, const Rect& inside, SkinManager& manager, bool active,
                                 TacBorderForm* border);
// The key-coloured top (13, 14) and bottom (16, 17) corners of mask taken from frame, each as large as
// the mask's borders there but at most limit pixels (0 for no limit); nothing for an invalid mask.
void ReplaceMaskCornersFromFrame(ui::Bitmap& image, ui::Bitmap& frame, const Rect& inside, SkinManager& manager,
                                 int mask, bool top, bool bottom, int limit);

// ---- The title text ----
// The line of text centred between r.top and r.bottom of r; returns the text's extent.
SIZE CentreTitleLine(HDC dc, std::wstring_view text, RECT& r);
// The skin's caption plate (the "CAPTION" section) around text, painted over the title rows of image
// (above titleBottom), which a copy in background (kept for the next time) gives it as its
// background. Returns the plate's rectangle (text with 4 and 2 pixels more on each side).
RECT PaintCaptionPlate(ui::Bitmap& image, RECT text, int titleBottom, int captionIndex, bool active,
                       SkinManager* manager, std::unique_ptr<ui::Bitmap>& background);

// ---- Children's questions ----
// A child's question for the background under it, answered for an owner whose client area lies at
// clientOffset in its image: a request to draw gets the offset added; a bitmap answer is the image
// that image() gives, at the client's offset.
void AnswerBgQuery(TacBGQuery& query, TsCommonData& data, int state, HWND handle, POINT clientOffset,
                   const std::function<ui::Bitmap*()>& image);

} // namespace skin
