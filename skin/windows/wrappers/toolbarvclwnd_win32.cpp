/*
 * Paints a class-library tool bar from the skin by taking over its two custom-draw events and its
 * window messages. Construct installs the handlers and the destructor takes them back. The
 * background goes from the skin cache to the bar's canvas, while each button is composed in a
 * bitmap of its own over its piece of that cache and copied out in one step. HotButtonIndex and
 * DroppedButton link the two halves: acWndProc changes them from mouse and drop-down messages and
 * then calls RepaintButton, and the button painter reads them to choose the state. The cache and
 * the frame use window coordinates, buttons use client coordinates, and DisplayRect gives the
 * shift between them.
 */
#include "skin/windows/wrappers/toolbarvclwnd.h"

#include "skin/engine/painting/formutils.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/engine/data/skintables.h"
#include "skin/windows/wrappers/wrapperkit.h"
#include "ui/bitmap.h"
#include "ui/imagelist.h"

#include <commctrl.h>

namespace skin {

namespace {

// The class library's tool bar seen through ToolBarAccess.
class UiToolBarAccess : public ToolBarAccess {
public:
    explicit UiToolBarAccess(ui::ToolBar* bar) : m_bar(bar) {}

    ui::WinControl* Bar() const override { return m_bar; }
    int ButtonCount() const override { return m_bar->ButtonCount(); }
    ToolButtonInfo Button(int index) const override
    {
        ToolButtonInfo info;
        // An index out of range yields the defaults: an enabled plain button with empty bounds, no
        // image and no caption.
        if (index < 0 || index >= m_bar->ButtonCount())
            return info;
        const ui::ToolButton* b = m_bar->Buttons(index);
        info.Style = b->Style();
        info.Enabled = b->Enabled();
        info.Down = b->Down();
        info.Marked = b->Marked();
        info.Indeterminate = b->Indeterminate();
        info.HasDropdownMenu = b->DropdownMenu() != nullptr;
        info.ImageIndex = b->ImageIndex();
        info.Bounds = b->BoundsRect();
        info.Caption = b->Caption();
        return info;
    }
    // Matches the data against the addresses of the bar's button objects, so a value that belongs
    // to none of them gives -1.
    int IndexOfData(DWORD_PTR data) const override
    {
        for (int i = 0; i < m_bar->ButtonCount(); ++i)
            if (DWORD_PTR(m_bar->Buttons(i)) == data)
                return i;
        return -1;
    }
    ui::ImageList* Images() const override { return m_bar->Images(); }
    ui::ImageList* HotImages() const override { return m_bar->HotImages(); }
    bool Flat() const override { return m_bar->Flat(); }
    bool ShowCaptions() const override { return m_bar->ShowCaptions(); }
    bool List() const override { return m_bar->List(); }
    int ButtonHeight() const override { return m_bar->ButtonHeight(); }
    ui::Canvas& Canvas() override { return m_bar->Canvas(); }

    // The installed handlers are of this type, so that they can be told apart from anyone else's.
    struct OwnBar {
        const void* owner;
        DrawBar draw;
        void operator()(ui::ToolBar*, const RECT& r, ui::CustomDrawStage s, bool& d) const { draw(r, s, d); }
    };
    // Turns the library's button pointer into an index, the form in which the wrapper addresses
    // buttons everywhere.
    struct OwnButton {
        const void* owner;
        DrawButton draw;
        void operator()(ui::ToolBar*, ui::ToolButton* b, ui::CustomDrawState& st, ui::CustomDrawStage s,
                        ui::ToolBarDrawFlags& f, bool& d) const
        {
            draw(b->Index(), st, s, f, d);
        }
    };
    void SetDrawEvents(const void* owner, DrawBar bar, DrawButton button) override
    {
        m_bar->OnAdvancedCustomDraw = OwnBar{owner, std::move(bar)};
        m_bar->OnAdvancedCustomDrawButton = OwnButton{owner, std::move(button)};
    }
    void ClearDrawEvents(const void* owner) override
    {
        // target() returns null unless the stored callable is exactly an OwnBar, so a handler set
        // by someone else survives, and so does one installed later by another wrapper with a
        // different owner.
        if (const auto* own = m_bar->OnAdvancedCustomDraw.target<OwnBar>(); own && own->owner == owner)
            m_bar->OnAdvancedCustomDraw = nullptr;
        if (const auto* own = m_bar->OnAdvancedCustomDrawButton.target<OwnButton>(); own && own->owner == owner)
            m_bar->OnAdvancedCustomDrawButton = nullptr;
    }

private:
    // Not owned; the bar must outlive each call made through this object.
    ui::ToolBar* m_bar;
};

// Tells the styles that can become hot from separators, dividers and the other passive kinds.
bool Clickable(ui::ToolButtonStyle style)
{
    return style == ui::tbsButton || style == ui::tbsCheck || style == ui::tbsDropDown;
}

} // namespace

// The dynamic cast decides by the real type, and a null control also gives null, so callers test
// only the result.
std::unique_ptr<ToolBarAccess> ToolBarAccessOf(ui::Control* control)
{
    auto* bar = dynamic_cast<ui::ToolBar*>(control);
    return bar ? std::make_unique<UiToolBarAccess>(bar) : nullptr;
}

TacToolBarVCLWnd::~TacToolBarVCLWnd()
{
    // The bar must not call handlers of a wrapper that is gone.
    if (ToolBar && !IsDestroying(ToolBar->Bar()))
        ToolBar->ClearDrawEvents(this);
    // Comes after the events are cleared, so neither route leads back into this object once it is
    // gone.
    Unhook();
}

void TacToolBarVCLWnd::Construct(core::StringView section, bool repaint)
{
    HotButtonIndex = -1;
    ToolBar = ToolBarAccessOf(SkinData->OwnerControl());
    if (ToolBar) {
        // Both handlers capture this, which is why the destructor has to clear them. They are in
        // place before the base Construct runs, as that may already cause painting.
        ToolBar->SetDrawEvents(
            this, [this](const RECT& r, ui::CustomDrawStage s, bool& d) { OurAdvancedCustomDraw(r, s, d); },
            [this](int i, ui::CustomDrawState& st, ui::CustomDrawStage s, ui::ToolBarDrawFlags& f, bool& d) {
                OurAdvancedCustomDrawButton(i, st, s, f, d);
            });
        // A section that was set beforehand is kept; the default applies only when there is none.
        if (SkinData->SkinSection().empty())
            SkinData->SetSkinSection(u"TOOLBAR");
    }
    TacMainWnd::Construct(section, repaint);
}

bool TacToolBarVCLWnd::Skinned() const { return SkinData && SkinData->Skinned() && !Destroyed; }

bool TacToolBarVCLWnd::Updating() { return RefreshUpdating(SkinData); }

// The client area in window coordinates. Its left and top are the frame widths, for example {2, 2,
// 198, 38} in a 200 by 40 window with a frame of 2.
RECT TacToolBarVCLWnd::DisplayRect() const
{
    RECT r{};
    ClientRectInWindow(CtrlHandle, r);
    return r;
}

// The rectangle starts out empty, so when the bar gives no answer for the index the result
// contains no point and cannot be hit.
RECT TacToolBarVCLWnd::GetButtonRect(int index) const
{
    RECT r{};
    SendMessageW(CtrlHandle, TB_GETITEMRECT, WPARAM(index), LPARAM(&r));
    return r;
}

int TacToolBarVCLWnd::IndexByMouse(POINT mousePos) const
{
    if (!ToolBar)
        return -1;
    for (int i = 0; i < ToolBar->ButtonCount(); ++i) {
        const RECT r = GetButtonRect(i);
        // The first button under the point settles the search: over a separator the answer is -1,
        // the same as over empty space.
        if (PtInRect(&r, mousePos))
            return Clickable(ToolBar->Button(i).Style) ? i : -1;
    }
    return -1;
}

void TacToolBarVCLWnd::PrepareCache()
{
    TCacheInfo parent;
    // The flag is cleared only after the cache was really painted; otherwise the next paint tries
    // again.
    if (PaintItemCache(parent, 0))
        SkinData->BGChanged = false;
}

// Copies the four strips around the client rectangle c from the cache, in window coordinates. With
// a 200 by 40 window and c = {2, 3, 198, 37} these are 200x3 at the top, 2x34 on the left, 200x3
// from y = 37 and 2x34 from x = 198. An empty cache leaves the target as it was.
void TacToolBarVCLWnd::CopyFrame(HDC dc, const RECT& c)
{
    ui::Bitmap* cache = SkinData->CacheBmp();
    if (!cache || cache->Empty())
        return;
    HDC src = cache->Canvas().Handle();
    const int W = WndSize.cx, H = WndSize.cy, cw = c.right - c.left, ch = c.bottom - c.top;
    BitBlt(dc, 0, 0, W, c.top, src, 0, 0, SRCCOPY);
    BitBlt(dc, 0, c.top, c.left, ch, src, 0, c.top, SRCCOPY);
    BitBlt(dc, 0, c.bottom, W, H - ch - c.top, src, 0, c.bottom, SRCCOPY);
    BitBlt(dc, c.right, c.top, W - c.left - cw, ch, src, c.right, c.top, SRCCOPY);
}

void TacToolBarVCLWnd::WMNCPaint(HDC given)
{
    UpdateGeometry();
    const RECT c = DisplayRect();
    // A client area that fills the whole window leaves no frame to paint.
    if (!ToolBar || (c.left == 0 && c.top == 0 && c.right == WndSize.cx && c.bottom == WndSize.cy))
        return;
    if (SkinData->BGChanged)
        PrepareCache();
    HDC dc = given ? given : GetWindowDC(CtrlHandle);
    if (!dc)
        return;
    const int saved = SaveDC(dc);
    // Keeps the client area out of reach, since this DC covers the whole window and the buttons
    // are already drawn there.
    ExcludeClipRect(dc, c.left, c.top, c.right, c.bottom);
    CopyFrame(dc, c);
    RestoreDC(dc, saved);
    // Only a DC obtained here is released; a given one stays with the caller.
    if (!given)
        ReleaseDC(CtrlHandle, dc);
}

// Works in three steps: skin commands come first, even when the bar is not skinned; then come
// messages that replace the bar's own handling; the rest goes to the base, and the hot tracking
// after it sees the bar with the message already processed.
void TacToolBarVCLWnd::acWndProc(ui::Message& message)
{
    if (message.Msg == SM_SKINCMD) {
        switch (SubCodeOf(message.WParam)) {
        case scSkinRemoved:
        case scSkinRefresh:
            // The command carries the manager it concerns, and one meant for another manager
            // leaves the open drop-down alone.
            if (reinterpret_cast<skin::SkinManager*>(message.LParam) == SkinData->GetSkinManager())
                DroppedButton = -1;
            break;
        case scGetBackground:
            if (message.LParam) {
                UpdateGeometry();
                auto& query = *reinterpret_cast<TacBGQuery*>(message.LParam);
                SkinData->GetBgInfo(query, 0, CtrlHandle);
                const RECT d = DisplayRect();
                // Moves the answer from the window's origin to the client area's, because whoever
                // asks lies within the client area.
                query.Offset.x += d.left;
                query.Offset.y += d.top;
            }
            return;
        }
    }
    if (Skinned()) {
        switch (message.Msg) {
        case WM_ERASEBKGND:
            // Reports the background as erased; it is painted in the custom-draw event, and
            // erasing before that would flicker.
            message.Result = 1;
            return;
        case WM_NCPAINT:
            // The message is swallowed during a form animation too, so the system's own frame does
            // not appear in between.
            if (!Engine().FormAnimationActive)
                WMNCPaint(nullptr);
            return;
        case WM_PRINT:
            if (ToolBar) {
                HDC dc = reinterpret_cast<HDC>(message.WParam);
                const RECT c = DisplayRect();
                if (SkinData->BGChanged)
                    PrepareCache();
                // The frame is copied while the DC still has window coordinates; the origin moves
                // to the client area only afterwards.
                CopyFrame(dc, c);
                const int saved = SaveDC(dc);
                POINT origin{};
                GetViewportOrgEx(dc, &origin);
                // Adds to the origin already set instead of replacing it, as the caller may be
                // printing the bar at some offset within a larger picture.
                SetViewportOrgEx(dc, origin.x + c.left, origin.y + c.top, nullptr);
                IntersectClipRect(dc, 0, 0, c.right - c.left, c.bottom - c.top);
                SendMessageW(CtrlHandle, WM_PAINT, message.WParam, 0);
                RestoreDC(dc, saved);
                return;
            }
            break;
        case ui::CN_NOTIFY:
            if (ToolBar && message.LParam) {
                const auto* hdr = reinterpret_cast<const NMHDR*>(message.LParam);
                // After the deletion the highest index is one lower, so a hot index that was the
                // last would point past the end. With 5 buttons a hot index of 4 is dropped, while
                // 3 is kept.
                if (hdr->code == UINT(TBN_DELETINGBUTTON) && HotButtonIndex >= ToolBar->ButtonCount() - 1)
                    HotButtonIndex = -1;
                if (hdr->code == UINT(TBN_DROPDOWN)) {
                    const auto* tb = reinterpret_cast<const NMTOOLBARW*>(message.LParam);
                    TBBUTTON button{};
                    // The notification names the button by its command, so the way to the index is
                    // command, system index, button data and then the library's button.
                    const int index = int(SendMessageW(CtrlHandle, TB_COMMANDTOINDEX, WPARAM(tb->iItem), 0));
                    if (index >= 0 && SendMessageW(CtrlHandle, TB_GETBUTTON, WPARAM(index), LPARAM(&button))) {
                        DroppedButton = ToolBar->IndexOfData(button.dwData);
                        if (DroppedButton >= 0)
                            RepaintButton(DroppedButton);
                    }
                }
            }
            break;
        }
    }
    if (HandleCommonMessage(message, SkinData))
        return;
    // From here on the bar has handled the message, and what follows only adds the skin's
    // reactions.
    TacMainWnd::acWndProc(message);
    if (!Skinned() || !ToolBar)
        return;
    switch (message.Msg) {
    case WM_SIZE:
        RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_INVALIDATE);
        break;
    case WM_MOUSEMOVE: {
        // A flat bar reports its hot button through the custom-draw state, so tracking here is for
        // the other bars only.
        if (ToolBar->Flat())
            break;
        // The casts to short keep the sign: with the mouse captured, x = -3 arrives as 65533 and
        // would otherwise lie far to the right.
        const int i = IndexByMouse(POINT{short(LOWORD(message.LParam)), short(HIWORD(message.LParam))});
        if (i == HotButtonIndex || (i >= 0 && !ToolBar->Button(i).Enabled))
            break;
        const int previous = HotButtonIndex;
        // Set before the repaints, because the painter compares each index with it: the previous
        // button then comes out normal and the new one hot.
        HotButtonIndex = i;
        // The previous index may be stale if buttons were removed meanwhile. A button that is down
        // looks the same hot or not and needs no repaint.
        if (previous >= 0 && previous < ToolBar->ButtonCount() && !ToolBar->Button(previous).Down)
            RepaintButton(previous);
        if (i >= 0 && !ToolBar->Button(i).Down)
            RepaintButton(i);
        break;
    }
    case 0x1400: // the bar's drop-down closed
        if (DroppedButton >= 0) {
            const int dropped = DroppedButton;
            // Both indexes are reset first so that the repaint shows the button released; the
            // local copy still says which one to paint.
            HotButtonIndex = -1;
            DroppedButton = -1;
            RepaintButton(dropped);
        }
        break;
    case ui::CM_MOUSELEAVE:
        if (!ToolBar->Flat()) {
            const int previous = HotButtonIndex;
            HotButtonIndex = -1;
            if (previous >= 0 && previous < ToolBar->ButtonCount() && !ToolBar->Button(previous).Down)
                RepaintButton(previous);
        }
        break;
    }
}

void TacToolBarVCLWnd::OurAdvancedCustomDraw(const RECT& rect, ui::CustomDrawStage stage, bool& defaultDraw)
{
    if (!Skinned()) {
        defaultDraw = true;
        return;
    }
    const bool updating = Updating();
    // Default drawing is refused even while updating, so the bar does not show its unskinned
    // background in the meantime.
    defaultDraw = false;
    if (stage != ui::cdPrePaint || updating || !ToolBar)
        return;
    ui::Canvas& canvas = ToolBar->Canvas();
    if (SkinData->BGChanged)
        PrepareCache();
    ui::Bitmap* cache = SkinData->CacheBmp();
    if (!cache || cache->Empty())
        return;
    const RECT c = DisplayRect();
    HDC dc = canvas.Handle();
    ui::WinControl* bar = ToolBar->Bar();
    // The corners come from the parent; opaque and graphic children are left out of the copy, and
    // the graphic ones, which have no window to paint themselves in, are painted over it.
    const RECT src{c.left + rect.left, c.top + rect.top, c.left + rect.right, c.top + rect.bottom};
    BltCacheExceptChildren(bar, SkinData, src, 0, 0, true, dc, rect);
    PaintGraphicChildren(dc, bar, POINT{0, 0});
    NotifyChildControls(bar);
    // Any difference between client area and window means there is a frame, which is repainted
    // along with the background to keep the two matching.
    if (c.left > 0 || c.top > 0 || c.right != WndSize.cx || c.bottom != WndSize.cy)
        SendMessageW(CtrlHandle, WM_NCPAINT, 0, 0);
}

// Composes the whole button in a bitmap and copies it to the bar's canvas at the end, so no
// half-drawn state is seen. The order matters: background, border, caption, image, arrow and then
// fading, which has to cover all of them. RepaintButton calls this directly with an empty state.
void TacToolBarVCLWnd::OurAdvancedCustomDrawButton(int index, ui::CustomDrawState& state, ui::CustomDrawStage stage,
                                                   ui::ToolBarDrawFlags& flags, bool& defaultDraw)
{
    if (!Skinned() || !ToolBar) {
        defaultDraw = true;
        return;
    }
    defaultDraw = false;
    if (stage != ui::cdPrePaint || index < 0 || index >= ToolBar->ButtonCount())
        return;
    // Supplies the hot flag that a non-flat bar does not report, and also makes it available to
    // RepaintButton, which passes a state of 0.
    if (!ToolBar->Flat() && index == HotButtonIndex)
        state |= ui::cdsHot;
    flags |= ui::tbNoEdges | ui::tbNoEtchedEffect;
    const ToolButtonInfo button = ToolBar->Button(index);
    const int W = button.Bounds.right - button.Bounds.left, H = button.Bounds.bottom - button.Bounds.top;
    skin::SkinManager* manager = SkinData->GetSkinManager();
    ui::Bitmap* cache = SkinData->CacheBmp();
    if (W <= 0 || H <= 0 || !manager || !cache || cache->Empty())
        return;
    // Leaves the bar's background showing in the gap, with default drawing already turned off.
    if (button.Style == ui::tbsSeparator || button.Style == ui::tbsDivider)
        return;
    auto b = NewBmp24(W, H);
    b->Canvas().Font().Assign(ToolBar->Bar()->Font());
    int s = 0;
    // State 2 is pressed or checked, 1 is hot or any other active state, 0 is normal. A state of
    // exactly cdsDisabled counts as normal, as the fading below takes care of it.
    if (button.Marked || button.Indeterminate || (state & (ui::cdsSelected | ui::cdsChecked)) || button.Down)
        s = 2;
    else if (state != 0 && state != ui::cdsDisabled)
        s = 1;
    const int section = manager->GetSkinIndex(u"TOOLBUTTON");
    const RECT c = DisplayRect();
    // Points at the button's place in the bar's cache, so transparent parts continue the
    // background without a seam: a button at client x = 30 behind a frame of 2 reads from x = 32.
    const TCacheInfo ci = MakeCacheInfo(cache, button.Bounds.left + c.left, button.Bounds.top + c.top);
    PaintSectionBg(section, u"TOOLBUTTON", ci, s, Rect{0, 0, W, H}, POINT{0, 0}, b.get(), manager, -1, -1, MaskKeyColor);
    const int border = manager->GetMaskIndex(section, u"TOOLBUTTON", u"BORDERSMASK");
    if (manager->IsValidImgIndex(border))
        PaintMaskRect(b.get(), Rect{0, 0, W, H}, false, ci, manager->Mask(border), s, true);
    // The drop-down part takes its width from the system scroll bar: with 17 pixels the arrow gets
    // 15, and a button 40 wide keeps bw = 25 for its text.
    const int arrow = button.Style == ui::tbsDropDown ? GetSystemMetrics(SM_CXVSCROLL) - 2 : 0;
    const int bw = W - arrow;
    ui::ImageList* images = ToolBar->Images();
    const int iw = images ? images->Width() : 0, ih = images ? images->Height() : 0;
    SIZE letter{};
    if (ToolBar->ShowCaptions())
        TextSizeOf(b->Canvas(), u"A", letter);
    const int th = int(letter.cy);
    if (ToolBar->ShowCaptions() && !button.Caption.empty()) {
        RECT t{};
        if (ToolBar->List()) {
            // The image starts at x = 5, so with a width of 16 it ends at 21 and the text begins
            // at 22.
            t = RECT{images ? iw + 6 : 1, 2, bw - 2, H - 2};
        } else {
            const int dx = (bw - TextWidthOf(b->Canvas(), button.Caption)) / 2;
            // Centres image, a gap of 3 and text as one block. With H = 40, ih = 16 and th = 13,
            // dy is 4, the image takes 4 to 20 and the text 23 to 36; the image's y below uses the
            // same sum.
            const int dy = images ? (H - ih - th - 3) / 2 : (H - th) / 2;
            const int top = images ? ih + dy + 3 : dy;
            t = RECT{dx - 1, top, bw - dx + 2, H - dy};
        }
        // Pressed content moves one pixel right and down; the image below does the same, so the
        // two stay aligned.
        if (s == 2)
            OffsetRect(&t, 1, 1);
        b->Canvas().SetBrushStyle(ui::bsClear);
        WriteSectionText(b->Canvas(), button.Caption.c_str(), true, t, DT_CENTER | DT_VCENTER | DT_SINGLELINE,
                         ParentFontIndex(ToolBar->Bar(), section, manager), s > 0, manager);
    }
    if (images && button.ImageIndex >= 0 && button.ImageIndex < images->Count()) {
        ui::ImageList* list = images;
        // The hot list is used for the hot and pressed states, and only if it holds this index;
        // otherwise the normal image stays.
        if (ui::ImageList* hot = ToolBar->HotImages(); s != 0 && hot && button.ImageIndex < hot->Count())
            list = hot;
        // The glyph is laid on a plain key colour, which then marks the pixels to leave out when
        // it is copied onto the button. A list without a background colour uses the skin's mask
        // key.
        const ui::Color key = list->BkColor() == ui::clNone ? ui::Color(MaskKeyColor) : list->BkColor();
        auto glyph = NewBmp24(list->Width(), list->Height());
        glyph->Canvas().SetBrushColor(key);
        glyph->Canvas().FillRect(RECT{0, 0, list->Width(), list->Height()});
        list->Draw(glyph->Canvas(), 0, 0, button.ImageIndex);
        int x = 0, y = 0;
        if (ToolBar->List()) {
            x = 5;
            y = (H - list->Height()) / 2;
        } else {
            x = (W - list->Width()) / 2 - (button.Style == ui::tbsDropDown ? 8 : 0) + 1;
            y = (H - list->Height() - (ToolBar->ShowCaptions() ? th + 3 : 0)) / 2;
        }
        if (s == 2) {
            ++x;
            ++y;
        }
        CopyKeyedBmp(b.get(), glyph.get(), x, y, key);
    }
    if (arrow > 0) {
        const int mask = manager->GetConstData().MaskArrowBottom;
        if (manager->IsValidImgIndex(mask)) {
            // The arrow has a state of its own: pressed while its menu is open or the button is
            // down, hot under the mouse, else normal.
            const int as = (DroppedButton == index && button.HasDropdownMenu) || button.Down ? 2
                           : (state & ui::cdsHot)                                             ? 1
                                                                                              : 0;
            if (manager->IsValidImgIndex(border))
                PaintMaskRect(b.get(), Rect{bw, 0, W, H}, false, ci, manager->Mask(border), as, true);
            const MaskData& m = manager->Mask(mask);
            const int aw = MaskImageWidth(m), ah = MaskStateHeight(m);
            // Centres the arrow in its part: with bw = 25, arrow = 15 and a glyph 7 wide, x is 25
            // + 2 + (15 - 10) / 2 = 29.
            PaintMaskGlyph(b.get(), POINT{bw + 2 + (arrow - (aw + 3)) / 2, (ToolBar->ButtonHeight() - ah) / 2}, as, 1,
                           m, MakeCacheInfo(b.get(), 0, 0));
        }
    }
    if (!button.Enabled || button.Indeterminate) {
        TCacheInfo parent;
        SkinData->GetParentCache(parent);
        ui::WinControl* bar = ToolBar->Bar();
        // The position is given in the parent's coordinates, so that the button blends with the
        // parent's background at the right spot.
        ApplyDisabledKind(b.get(), TsDisabledKind(dkBlended), bar, parent,
                          POINT{bar->Left() + c.left + button.Bounds.left, bar->Top() + c.top + button.Bounds.top});
    }
    BitBlt(ToolBar->Canvas().Handle(), button.Bounds.left, button.Bounds.top, W, H, b->Canvas().Handle(), 0, 0, SRCCOPY);
}

// Draws outside any paint cycle by lending the bar's canvas a window DC. Callers update
// HotButtonIndex and DroppedButton first, since the look is derived from them.
void TacToolBarVCLWnd::RepaintButton(int index)
{
    if (!ToolBar || index < 0 || index >= ToolBar->ButtonCount() || !IsWindowVisible(CtrlHandle))
        return;
    HDC dc = GetWindowDC(CtrlHandle);
    if (!dc)
        return;
    const int saved = SaveDC(dc);
    const RECT c = DisplayRect();
    // A window DC starts at the frame's corner, while the button painter uses client coordinates.
    SetViewportOrgEx(dc, c.left, c.top, nullptr);
    ui::Canvas& canvas = ToolBar->Canvas();
    canvas.SetHandle(dc);
    ui::CustomDrawState state = 0;
    ui::ToolBarDrawFlags flags = ui::tbNoEdges | ui::tbNoEtchedEffect;
    bool defaultDraw = true;
    OurAdvancedCustomDrawButton(index, state, ui::cdPrePaint, flags, defaultDraw);
    // The canvas lets go of the DC before it is restored and released, so it does not keep a
    // handle that is no longer valid.
    canvas.SetHandle(nullptr);
    RestoreDC(dc, saved);
    ReleaseDC(CtrlHandle, dc);
}

} // namespace skin
