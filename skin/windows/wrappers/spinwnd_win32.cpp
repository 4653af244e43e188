// Up-down control wrapper.
#include "skin/windows/wrappers/spinwnd.h"

#include "skin/engine/painting/skinpaint.h"
#include "skin/engine/data/skintables.h"
#include "skin/windows/wrappers/wrapperkit.h"

#include <algorithm>

namespace skin {

// Paints an up-down control as two skinned buttons with arrow glyphs. Mouse messages only record
// the pressed button or the active control and then trigger a paint; the paint itself derives each
// half's state from the cursor position. It composes both halves in the cache bitmap through
// PrepareCache and copies the result to the window. Without an active skin the base class handles
// everything.
bool TacSpinWnd::IsVertical() const { return !(GetWindowLongW(CtrlHandle, GWL_STYLE) & UDS_HORZ); }

void TacSpinWnd::ButtonRects(RECT& first, RECT& second) const
{
    const int w = WndSize.cx, h = WndSize.cy;
    if (IsVertical()) {
        // With an odd size the halves share the middle line: a height of 21 gives 0 to 11 and 10
        // to 21. The second button is painted later and covers row 10.
        first = {lOffset, 0, w, h / 2 + h % 2};
        second = {lOffset, h / 2, w, h};
    } else {
        first = {0, 0, w / 2 + w % 2, h};
        second = {w / 2, 0, w, h};
    }
}

void TacSpinWnd::acWndProc(ui::Message& message)
{
    // A section missing from the skin is taken for "BUTTON" at the paint.
    if (Destroyed || !SkinData || !SkinManager || !SkinManager->Active()) {
        TacMainWnd::acWndProc(message);
        return;
    }
    if (AbsorbEraseAndFrame(message))
        return;
    switch (message.Msg) {
    case WM_PAINT:
        AC_WMPaint(message.WParam);
        return;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
        bMousePressed = message.Msg == WM_LBUTTONDOWN;
        TacMainWnd::acWndProc(message);
        // The base call can end in the wrapper's release, hence the check. Sending WM_PAINT shows
        // the new state at once, without waiting for the queue.
        if (!Destroyed)
            SendMessageW(CtrlHandle, WM_PAINT, 0, 0);
        return;
    case WM_MOUSELEAVE:
        // No state is cleared here; the next paint finds the cursor outside and resets both
        // halves.
        InvalidateRect(CtrlHandle, nullptr, FALSE);
        break;
    case WM_MOUSEMOVE:
        TacMainWnd::acWndProc(message);
        // Already the active control: only the halves change.
        if (!Destroyed && TrackActiveControl(CtrlHandle))
            SendMessageW(CtrlHandle, WM_PAINT, 0, 0);
        return;
    }
    TacMainWnd::acWndProc(message);
}

void TacSpinWnd::AC_WMPaint(WPARAM given)
{
    UpdateGeometry();
    Btn1State = Btn2State = 0;
    POINT p{};
    if (GetCursorPos(&p) && PtInRect(&WndRect, p)) {
        // Taken in screen coordinates like the cursor. The first half gets the odd line, so 21
        // rows less 10 leave 11, as in ButtonRects.
        RECT firstHalf = WndRect;
        if (IsVertical())
            firstHalf.bottom -= WndSize.cy / 2;
        else
            firstHalf.right -= WndSize.cx / 2;
        (PtInRect(&firstHalf, p) ? Btn1State : Btn2State) = bMousePressed ? 2 : 1;
    }
    PaintScope paint(CtrlHandle);
    if (RefreshUpdating(SkinData))
        return;
    MessageDC dc(CtrlHandle, given);
    SkinData->BGChanged = true;
    PrepareCache();
    ui::Bitmap* cache = SkinData->CacheBmp();
    if (!dc.Get() || !cache || cache->Empty())
        return;
    const int x = IsVertical() ? lOffset : 0;
    // The columns left of lOffset are not copied, so whatever is on the screen there stays.
    BitBlt(dc.Get(), x, 0, WndSize.cx - x, WndSize.cy, cache->Canvas().Handle(), x, 0, SRCCOPY);
}

void TacSpinWnd::PrepareCache()
{
    skin::SkinManager* manager = SkinData->GetSkinManager();
    if (!manager)
        return;
    // The replacement is stored in SkinData, so later paints start from "BUTTON" too.
    if (!manager->IsValidSkinIndex(manager->GetSkinIndex(SkinData->SkinSection())))
        SkinData->SetSkinSection(u"BUTTON");
    RECT first{}, second{};
    ButtonRects(first, second);
    TacBGQuery query;
    QueryBgOfWnd(query, ParentWnd, false);
    TCacheInfo ci;
    BgQueryToCacheInfo(query, ci);
    ui::Bitmap* cache = SizedCache(SkinData, WndSize.cx, WndSize.cy);
    if (!cache)
        return;
    const bool vertical = IsVertical();
    const TConstantSkinData& cd = manager->GetConstData();
    const int arrows[2] = {vertical ? cd.MaskArrowTop : cd.MaskArrowLeft,
                           vertical ? cd.MaskArrowBottom : cd.MaskArrowRight};
    const RECT rects[2] = {first, second};
    const int states[2] = {Btn1State, Btn2State};
    for (int i = 0; i < 2; ++i) {
        const RECT& r = rects[i];
        // Both halves take the parent's background at their own place in the parent, whichever
        // way the control is laid out.
        const POINT offset{WndRect.left - ParentRect.left + r.left - query.Offset.x,
                           WndRect.top - ParentRect.top + r.top - query.Offset.y};
        PaintControlItem(SkinData, ci, true, states[i], Rect{r.left, r.top, r.right, r.bottom}, offset, cache, true);
        // A skin without this arrow leaves a plain button, and the loop still goes on to the other
        // half.
        if (arrows[i] < 0 || !manager->IsValidImgIndex(arrows[i]))
            continue;
        const MaskData& m = manager->Mask(arrows[i]);
        const int w = MaskImageWidth(m), h = MaskStateHeight(m);
        // The glyph is centred: 7 wide in a button of 16 it starts 4 from the left. A glyph larger
        // than the button gets a negative margin and sticks out on both sides.
        PaintMaskGlyph(cache, POINT{r.left + (r.right - r.left - w) / 2, r.top + (r.bottom - r.top - h) / 2},
                       states[i], 1, m, MakeCacheInfo(cache, 0, 0));
    }
}

} // namespace skin
