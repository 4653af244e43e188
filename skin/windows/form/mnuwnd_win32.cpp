/*
 * Paints popup-menu windows in the skin and keeps the list of their wrappers. While the shared
 * SkinnedMenuOpen() flag is set, erasing copies the inside from the wrapper's cache, and the frame
 * comes from the menu painter's image or, failing that, from the same cache; with the flag clear
 * both messages go to the base wrapper. PrepareCache brings the cache up to date before it is
 * copied. When a window goes, its wrapper leaves the list, the remaining menus are redrawn, the
 * flag is cleared and the wrapper deletes itself.
 */
#include "skin/windows/form/mnuwnd.h"

#include "skin/engine/painting/consts.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/manager/skinablemenus.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/windows/wrappers/sbutils.h"
#include "skin/windows/form/skinmenus.h"
#include "skin/windows/wrappers/wrapperkit.h"

namespace skin {
namespace {

// Serves both as the width of the copied frame and as the offset of the menu's inside within the
// cache.
constexpr int kFrame = 3;

bool g_menuOpen = false;

} // namespace

bool& SkinnedMenuOpen() { return g_menuOpen; }

std::vector<TacMnuWnd*>& TacMnuArray()
{
    static std::vector<TacMnuWnd*> menus;
    return menus;
}

void ClearMnuArray() { TacMnuArray().clear(); }

void TacMnuWnd::PrepareCache()
{
    // Runs even when the cache is current, because callers may need the present WndSize.
    UpdateGeometry();
    if (!SkinData->BGChanged)
        return;
    SkinData->EnsureCacheBmp();
    ui::Bitmap* cache = SkinData->CacheBmp();
    // Leaving here keeps BGChanged set, so the next call tries again.
    if (!cache || WndSize.cx <= 0 || WndSize.cy <= 0)
        return;
    cache->SetSize(WndSize.cx, WndSize.cy);
    // The window's place relative to its parent's rectangle, not to the screen: 140 and 100 on the
    // left give 40.
    const POINT at{WndRect.left - ParentRect.left, WndRect.top - ParentRect.top};
    PaintControlItem(SkinData, EmptyCacheInfo, true, 0, Rect{0, 0, WndSize.cx, WndSize.cy}, at, cache, false);
    RestoreWndCorners(SkinData, 0, this);
    SkinData->BGChanged = false;
}

void TacMnuWnd::acWndProc(ui::Message& message)
{
    switch (message.Msg) {
    case WM_DESTROY:
    case WM_NCDESTROY: {
        RgnChanged = 0;
        // The entry is nulled before the previous procedure runs, so neither nested messages nor
        // the loop below can reach the dying wrapper. Entries are not erased one by one; the list
        // is emptied when no live one remains.
        for (TacMnuWnd*& m : TacMnuArray())
            if (m == this)
                m = nullptr;
        message.Result = CallPrevWndProc(message);
        // Decided before detaching, since the result is needed again at the end. A wrapper that is
        // unhooked or already marked destroyed is not deleted here.
        const bool freeIt = (OldProc || OldWndProc) && !Destroyed;
        if (freeIt)
            DetachWrapper(CtrlHandle, false, this);
        TsMenuPainter::ClearMenuInfos();
        bool any = false;
        for (TacMnuWnd* m : TacMnuArray())
            if (m) {
                any = true;
                RedrawWindow(m->CtrlHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_FRAME);
            }
        if (!any)
            ClearMnuArray();
        // Cleared only after the redraw above, since the remaining menus' WM_NCPAINT paints the
        // skinned frame only while the flag is set.
        SkinnedMenuOpen() = false;
        if (freeIt)
            delete this; // nothing touches the wrapper after its window procedure returns
        return;
    }
    case WM_ERASEBKGND:
        if (!SkinnedMenuOpen())
            break;
        PrepareCache();
        if (ui::Bitmap* cache = SkinData->CacheBmp()) {
            HDC dc = message.WParam ? reinterpret_cast<HDC>(message.WParam) : GetDC(CtrlHandle);
            // The DC begins inside the frame, so cache pixel (3, 3) lands on its (0, 0).
            BitBlt(dc, 0, 0, cache->Width(), cache->Height(), cache->Canvas().Handle(), kFrame, kFrame, SRCCOPY);
            if (!message.WParam)
                ReleaseDC(CtrlHandle, dc);
        }
        RgnChanged = 0;
        message.Result = 1;
        return;
    case WM_NCPAINT: {
        if (!SkinnedMenuOpen())
            break;
        UpdateGeometry();
        WindowDC dc(CtrlHandle);
        ui::Bitmap* image = nullptr;
        if (SkinManager && SkinManager->SkinableMenus())
            image = SkinManager->SkinableMenus()->GetMenuInfo(nullptr, CtrlHandle);
        if (image && image->Width() + 2 * kFrame == WndSize.cx && image->Height() == WndSize.cy) {
            CopyDCFrame(dc.Get(), 0, 0, WndSize.cx, WndSize.cy, image->Canvas().Handle(), 0, 0, kFrame);
        } else {
            // Without a painter's image of the expected size, the frame comes from the wrapper's
            // own cache.
            PrepareCache();
            if (ui::Bitmap* cache = SkinData->CacheBmp())
                CopyDCFrame(dc.Get(), 0, 0, WndSize.cx, WndSize.cy, cache->Canvas().Handle(), 0, 0, kFrame);
        }
        message.Result = 0;
        return;
    }
    default:
        if (IsSkinCommand(message)) {
            switch (SubCodeOf(message.WParam)) {
            case scIsSkinAware:
                message.Result = 1;
                return;
            case scSetUpdating:
                // Answers 1 from a region change on a visible window until the next skinned erase
                // resets it.
                message.Result = RgnChanged;
                return;
            case scMenuRgnChanged:
                if (IsWindowVisible(CtrlHandle))
                    RgnChanged = 1;
                return;
            case scGetApplication:
                message.Result = ApplicationAnswer();
                return;
            }
            message.Result = 0; // the menu window answers no other skin command
            return;
        }
    }
    TacScrollWnd::acWndProc(message);
}

} // namespace skin
