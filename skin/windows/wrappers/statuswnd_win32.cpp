/*
 * Paints a status bar from its skin in place of the system. WM_ERASEBKGND and WM_PRINT rebuild the
 * cache bitmap (background, then panels, then the grip) and copy it to the given DC, while
 * WM_PAINT only provokes the erase. Part counts, part rectangles and the simple mode are asked
 * from the window by message, but panel texts, alignments and the font come from the owner
 * control, so without that control frames are drawn and texts are not. The non-client frame is cut
 * from the same cache, which therefore spans the whole window.
 */
#include "skin/windows/wrappers/statuswnd.h"

#include "skin/engine/painting/consts.h"
#include "skin/engine/painting/formutils.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/engine/data/skintables.h"
#include "skin/engine/base/utils.h"
#include "skin/windows/wrappers/sbutils.h"
#include "skin/windows/wrappers/wrapperkit.h"
#include "ui/statusbar.h"

#include <algorithm>

namespace skin {

void TacStatusBarWnd::Construct(core::StringView section, bool repaint)
{
    TacMainWnd::Construct(section.empty() ? core::StringView(u"STATUSBAR") : section, repaint);
    // The cast gives null for an owner of another class; the non-client frame and the texts are
    // then left out.
    StatusBar = dynamic_cast<ui::StatusBar*>(SkinData ? SkinData->OwnerControl() : nullptr);
}

int TacStatusBarWnd::PartsCount() const { return int(SendMessageW(CtrlHandle, SB_GETPARTS, 0, 0)); }

bool TacStatusBarWnd::SimplePanel() const { return SendMessageW(CtrlHandle, SB_ISSIMPLE, 0, 0) == 1; }

RECT TacStatusBarWnd::PartRect(int index) const
{
    RECT r{};
    SendMessageW(CtrlHandle, SB_GETRECT, WPARAM(index), LPARAM(&r));
    return r;
}

core::String TacStatusBarWnd::PartText(int index) const
{
    if (PartsCount() == 0)
        return {};
    // In simple mode the text is the window's own and index is ignored, so the -1 passed by
    // PaintPanels works here.
    if (SimplePanel())
        return WindowTextOf(CtrlHandle);
    if (!StatusBar)
        return {};
    if (StatusBar->PanelCount() == 0)
        return StatusBar->SimpleText();
    // The window may report more parts than the control has panels; the surplus parts get an empty
    // text.
    return index >= 0 && index < StatusBar->PanelCount() ? StatusBar->Panels(index)->Text() : core::String();
}

void TacStatusBarWnd::acWndProc(ui::Message& message)
{
    if (Destroyed || !SkinData || !SkinData->Skinned()) {
        TacMainWnd::acWndProc(message);
        return;
    }
    switch (message.Msg) {
    case WM_PAINT:
        // Invalidating with erase makes the paint scope send WM_ERASEBKGND, where the drawing
        // happens; the scope itself stays empty and just validates the window.
        InvalidateRect(CtrlHandle, nullptr, TRUE);
        { PaintScope paint(CtrlHandle); }
        return;
    case WM_ERASEBKGND:
        WMPaint(reinterpret_cast<HDC>(message.WParam));
        message.Result = 1;
        return;
    case WM_NCPAINT:
        // While a form animation paints into bitmaps the frame comes with the next paint; WParam
        // holds a region then, never a DC.
        if (!Engine().FormAnimationActive)
            WMNCPaint(nullptr);
        return;
    case WM_PRINT:
        WMPaint(reinterpret_cast<HDC>(message.WParam));
        return;
    default:
        break;
    }
    TacMainWnd::acWndProc(message);
    // The state is tested again because the base procedure has run in between.
    if (!Destroyed && message.Msg == WM_SIZE && SkinData->Skinned())
        RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE);
}

void TacStatusBarWnd::WMPaint(HDC dc)
{
    UpdateGeometry();
    MessageDC target(CtrlHandle, WPARAM(dc));
    if (!target.Get())
        return;
    PrepareCache();
    if (ui::Bitmap* cache = SkinData->CacheBmp(); cache && !cache->Empty())
        BitBlt(target.Get(), 0, 0, WndSize.cx, WndSize.cy, cache->Canvas().Handle(), 0, 0, SRCCOPY);
}

void TacStatusBarWnd::WMNCPaint(HDC dc)
{
    UpdateGeometry();
    RECT client{};
    GetClientRect(CtrlHandle, &client);
    // Half of what the window is wider than its client: 204 against 200 gives a border of 2.
    const int border = (WndSize.cx - client.right) / 2;
    if (!StatusBar || border <= 0)
        return;
    // Only a DC obtained here is released at the end; a given one stays with the caller.
    HDC target = dc ? dc : GetWindowDC(CtrlHandle);
    if (!target)
        return;
    if (SkinData->BGChanged)
        PrepareCache();
    if (ui::Bitmap* cache = SkinData->CacheBmp(); cache && !cache->Empty())
        CopyDCFrame(target, 0, 0, WndSize.cx, WndSize.cy, cache->Canvas().Handle(), 0, 0, border);
    if (!dc)
        ReleaseDC(CtrlHandle, target);
}

void TacStatusBarWnd::PrepareCache()
{
    TCacheInfo parent;
    // On failure BGChanged keeps its value, so a pending rebuild is not lost.
    if (!PaintItemCache(parent, 0))
        return;
    PaintPanels();
    PaintGrip();
    SkinData->BGChanged = false;
}

void TacStatusBarWnd::PaintPanels()
{
    if (SimplePanel()) {
        InternalDrawPanel(-1, RECT{0, 1, WndSize.cx - 1, WndSize.cy - 1});
        return;
    }
    const int count = PartsCount();
    for (int i = 0; i < count; ++i)
        DrawPanel(i, PartRect(i));
}

void TacStatusBarWnd::DrawPanel(int index, RECT r)
{
    InflateRect(&r, -1, -1);
    InternalDrawPanel(index, r);
}

void TacStatusBarWnd::InternalDrawPanel(int index, const RECT& r)
{
    ui::Bitmap* cache = SkinData->CacheBmp();
    skin::SkinManager* manager = SkinData->GetSkinManager();
    if (!cache || cache->Empty())
        return;
    const bool simple = SimplePanel();
    if (manager && manager->IsValidSkinIndex(SkinData->SkinIndex)) {
        const int mask = manager->GetMaskIndex(SkinData->SkinIndex, SkinData->SkinSection(), u"STATUSPANELMASK");
        // A panel mask frames every panel. Without one, a divider closes each panel but the last:
        // of three parts, 0 and 1 get it.
        if (manager->IsValidImgIndex(mask)) {
            const Rect area = simple ? Rect{0, 0, WndSize.cx, WndSize.cy} : Rect{r.left, r.top, r.right, r.bottom};
            PaintMaskRect(cache, area, false, EmptyCacheInfo, manager->Mask(mask), 0, true, manager);
        } else if (!simple && index < PartsCount() - 1) {
            const int divider = manager->GetSkinIndex(u"DIVIDER");
            const int border = manager->GetMaskIndex(divider, u"DIVIDER", u"BORDERSMASK");
            if (manager->IsValidSkinIndex(divider) && manager->IsValidImgIndex(border)) {
                const int w = manager->MaskSize(border).cx - 1, h = WndSize.cy - 2;
                if (w > 0 && h > 0) {
                    // The divider is composed in a bitmap of its own, because the cache serves as
                    // its background while it is painted.
                    auto b = NewBmp24(w, h);
                    BitBlt(b->Canvas().Handle(), 0, 0, w, h, cache->Canvas().Handle(), r.right - w, r.top, SRCCOPY);
                    PaintSectionItem(divider, u"DIVIDER", MakeCacheInfo(cache, r.right - w, 1), true, 0,
                                     Rect{0, 0, w, h}, POINT{0, 0}, b.get(), manager);
                    BitBlt(cache->Canvas().Handle(), r.right - w, 1, w, h, b->Canvas().Handle(), 0, 0, SRCCOPY);
                }
            }
        }
    }
    // The text keeps clear of the frame: a panel from 1 to 99 across leaves 4 to 94, so 90 pixels
    // for the text.
    RECT t = r;
    InflateRect(&t, -1, -1);
    t.bottom -= 1;
    t.left += 2;
    t.right -= 4;
    if (!StatusBar)
        return;
    ui::Canvas& canvas = cache->Canvas();
    // The font has to be set before the text is cut, since the cutting measures with this canvas.
    canvas.Font().Assign(StatusBar->Font());
    const core::String text = CutTextToWidth(PartText(index), t.right - t.left,
                                             [&canvas](core::StringView s) { return TextWidthOf(canvas, s); });
    ui::Alignment alignment = ui::taLeftJustify;
    if (!simple && index >= 0 && index < StatusBar->PanelCount())
        alignment = StatusBar->Panels(index)->Alignment();
    DoDrawText(text, t, DrawTextFlagsOf(StatusBar, alignment));
}

void TacStatusBarWnd::DoDrawText(const core::String& text, const RECT& r, UINT flags)
{
    ui::Canvas& canvas = SkinData->CacheBmp()->Canvas();
    canvas.Font().Assign(StatusBar->Font());
    WriteControlText(canvas, text.c_str(), true, r, flags | DT_VCENTER | DT_SINGLELINE, SkinData, false);
}

// The skin's grip in the bottom-right corner of a bar that shows one.
void TacStatusBarWnd::PaintGrip()
{
    skin::SkinManager* manager = SkinData->GetSkinManager();
    if (!manager || !(GetWindowLongW(CtrlHandle, GWL_STYLE) & SBARS_SIZEGRIP))
        return;
    const int mask = manager->GetMaskIndex(manager->GetConstData().IndexGLobalInfo, u"GLOBALINFO", u"GRIPIMAGE");
    if (!manager->IsValidImgIndex(mask))
        return;
    ui::Bitmap* cache = SkinData->CacheBmp();
    const MaskData& m = manager->Mask(mask);
    const int w = MaskImageWidth(m), h = MaskStateHeight(m);
    // The limit at 0 keeps the grip's corner inside a tiny bar: width 10 and a grip of 16 give 0,
    // not -6.
    PaintMaskGlyph(cache, POINT{std::max(WndSize.cx - w, 0L), std::max(WndSize.cy - h, 0L)}, 0, 1, m,
                   MakeCacheInfo(cache, 0, 0));
}

} // namespace skin
