// Shared wrapper routines.
#include "skin/windows/wrappers/sbutils.h"

#include "skin/engine/data/command.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/engine/data/skintables.h"
#include "skin/windows/wrappers/mainwnd.h"
#include "ui/bitmap.h"
#include "ui/color.h"
#include "ui/propinfo.h"
#include "ui/wincontrol.h"

#include <algorithm>

namespace skin {

// Keeps a wrapped window's cache bitmap in step with its skin and surroundings, and offers helpers
// for skin messages, handle lookup and colour properties. PrepareWndCache fills the cache held by
// TsCommonData while BGChanged is set. RestoreWndCorners works on that same bitmap afterwards, so
// painting has to come first or the corners are overwritten. Both read the parent's background
// through GetParentCacheOfWnd, and the functions hold no state of their own.
core::String WindowTextOf(HWND handle)
{
    if (!handle)
        return {};
    const int length = GetWindowTextLengthW(handle);
    // One extra character holds the terminator that GetWindowTextW writes, so even an empty title
    // has a valid buffer.
    std::wstring text(size_t(std::max(length, 0)) + 1, L'\0');
    const int got = GetWindowTextW(handle, text.data(), length + 1);
    // The count actually copied decides the size, since the text may have changed between the two
    // calls; this also drops the terminator.
    text.resize(size_t(std::max(got, 0)));
    return core::String(text.begin(), text.end());
}

// Every early return leaves BGChanged set, so a failed attempt is repeated on the next call; only
// a run that reaches the end clears it.
void PrepareWndCache(TsCommonData* skinData, HWND handle, bool dlgMode)
{
    if (!skinData || !handle || !skinData->BGChanged)
        return;
    RECT r{};
    GetWindowRect(handle, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    TCacheInfo ci;
    GetParentCacheOfWnd(handle, ci);
    skinData->InitCacheBmp();
    ui::Bitmap* cache = skinData->CacheBmp();
    if (!cache)
        return;
    if (cache->Width() != w || cache->Height() != h)
        cache->SetSize(w, h);
    SkinManager* def = DefaultManager();
    // Dialog mode draws a plain box with a one-pixel frame instead of the skin item, but only when
    // the default skin's BorderColor is not the key colour.
    if (dlgMode && def && def->GetSkinData().BorderColor != MaskKeyColor) {
        const RECT box{0, 0, w, h};
        HDC dc = cache->Canvas().Handle();
        FillRect(dc, &box, GetSysColorBrush(COLOR_WINDOW));
        HBRUSH frame = CreateSolidBrush(ui::ColorToRGB(def->GetSkinData().BorderColor));
        FrameRect(dc, &box, frame);
        // The frame brush was created here and must be deleted, while the brush from
        // GetSysColorBrush belongs to the system and must not be.
        DeleteObject(frame);
    } else {
        HWND parent = GetParent(handle);
        POINT pos{r.left, r.top};
        // The window's screen origin becomes a position in the parent's client area, which the
        // skin painter takes along with the parent's cache.
        if (!parent || !ScreenToClient(parent, &pos))
            return;
        SkinManager* manager = skinData->GetSkinManager();
        if (manager && manager->IsValidSkinIndex(skinData->SkinIndex))
            PaintControlItem(skinData, ci, true, skinData->FFocused || skinData->FMouseAbove ? 1 : 0,
                             Rect{0, 0, w, h}, pos, cache, !dlgMode);
    }
    // Disabling comes last because it blends the finished picture with the parent's background.
    if (ui::Control* owner = skinData->OwnerControl(); owner && !owner->Enabled()) {
        SendAcMessage(handle, scPaintDisabled, 0);
        TCacheInfo parentBg;
        skinData->GetParentCache(parentBg);
        ApplyDisabledKind(cache, dkBlended, owner, parentBg, POINT{owner->Left(), owner->Top()});
    }
    skinData->BGChanged = false;
}

// Scans the four corners of the border mask for one state and, wherever the mask has the key
// colour, overwrites the matching cache pixel with the parent's pixel or its fill colour.
void RestoreWndCorners(TsCommonData* skinData, int state, TacMainWnd* wrapper)
{
    SkinManager* manager = skinData ? skinData->GetSkinManager() : nullptr;
    if (!manager || !wrapper || wrapper->DlgMode || !manager->IsValidImgIndex(skinData->BorderIndex))
        return;
    ui::Bitmap* cache = skinData->CacheBmp();
    const int width = wrapper->WndSize.cx, height = wrapper->WndSize.cy;
    if (!cache || width < 2 || height < 2)
        return;
    TCacheInfo ci;
    GetParentCacheOfWnd(wrapper->CtrlHandle, ci);
    if (ci.Ready) {
        // Adding the window's position lets a cache pixel be looked up in the parent's bitmap by a
        // plain sum, as the corner loop does.
        ci.X += wrapper->WndPos.x;
        ci.Y += wrapper->WndPos.y;
    }
    MaskData m = manager->Mask(skinData->BorderIndex);
    // A mask with its own bitmap but no image count is read as three state images side by side
    // across the whole bitmap.
    if (m.ImageCount == 0 && m.Bmp) {
        m.ImageCount = 3;
        m.MaskType = 1;
        m.R = Rect{0, 0, m.Bmp->Width(), m.Bmp->Height()};
    }
    if (m.ImageCount <= 0)
        return;
    state = std::max(0, std::min(state, m.ImageCount - 1));
    ui::Bitmap* src = m.Bmp ? m.Bmp.get() : manager->GetMasterBitmap();
    if (!src)
        return;
    const int rw = RectWidth(m.R);
    // States lie next to each other: with R.Left 0, a width of 90 and 3 images, state 1 starts at
    // x 30. With WL and WR of 4, middle is 22, so the right corner starts at 56 and ends with the
    // image at 60.
    const int x0 = m.R.Left + rw * state / m.ImageCount;
    const int imageHeight = MaskStateHeight(m);
    const int middle = rw / m.ImageCount - m.WL - m.WR;
    ui::Bitmap* bg = ci.Ready ? ci.Bmp : nullptr;
    if (bg && m.MaskType == 0 && bg->GetPixelFormat() != ui::pf24bit)
        bg = nullptr; // a 32-bit background leaves corners without mask rows as painted
    // The fill colour stands in only when the parent has no ready cache, and a key-coloured fill
    // would put back the very colour being removed.
    if (!bg && (ci.Ready || ci.FillColor == MaskKeyColor))
        return;
    const uint32_t fill = ui::ColorToRGB(ci.FillColor);
    ui::PixelView srcView = src->Pixels();
    ui::PixelView dst = cache->Pixels();
    ui::PixelView bgView = bg ? bg->Pixels() : ui::PixelView{};
    auto corner = [&](int sx, int sy, int cw, int chh, int dx, int dy) {
        // The step ranges take both the mask's and the cache's size into account, as the loop
        // itself checks only the background position.
        const StepRange across = StepsWithin(cw, {{sx, srcView.Width()}, {dx, dst.Width()}});
        const StepRange down = StepsWithin(chh, {{sy, srcView.Height()}, {dy, dst.Height()}});
        for (int y = down.First; y < down.Last; ++y)
            for (int x = across.First; x < across.Last; ++x) {
                const int px = sx + x, py = sy + y, cx = dx + x, cy = dy + y;
                // The top byte is ignored in the comparison; mask pixels of other colours belong
                // to the border and stay as painted.
                if ((srcView.ReadPixel(px, py) & 0xFFFFFF) != MaskKeyColor)
                    continue;
                if (bg) {
                    const int bx = cx + ci.X, by = cy + ci.Y;
                    // A window may reach past its parent's bitmap; such pixels keep what they had.
                    if (bx < 0 || by < 0 || bx >= bgView.Width() || by >= bgView.Height())
                        continue;
                    dst.WritePixel(cx, cy, bgView.ReadPixel(bx, by) & 0xFFFFFF);
                } else {
                    dst.WritePixel(cx, cy, fill);
                }
            }
    };
    const int top = m.R.Top, bottom = m.R.Top + imageHeight;
    const int right = x0 + m.WL + middle;
    // Corners are read from the state's image but written against the cache's edges: for a width
    // of 200 and WR of 4, the right ones land at x 196.
    corner(x0, top, m.WL, m.WT, 0, 0);
    corner(right, top, m.WR, m.WT, width - m.WR, 0);
    corner(x0, bottom - m.WB, m.WL, m.WB, 0, height - m.WB);
    corner(right, bottom - m.WB, m.WR, m.WB, width - m.WR, height - m.WB);
}

void BroadcastToChildren(ui::Control* control, HWND handle, ui::Message& message)
{
    // A control that is not windowed falls through to the handle, just like a null one.
    if (auto* windowed = dynamic_cast<ui::WinControl*>(control))
        SendMsgToChildControls(windowed, message);
    else if (handle)
        SendMsgToChildWindows(handle, message);
}

bool HasStateBorder(TsCommonData* skinData)
{
    SkinManager* manager = skinData ? skinData->GetSkinManager() : nullptr;
    if (!manager || skinData->SkinIndex < 0 || skinData->BorderIndex < 0 ||
        !manager->IsValidImgIndex(skinData->BorderIndex))
        return false;
    return manager->Mask(skinData->BorderIndex).ImageCount > 1;
}

void NotifyTopWindow(HWND handle)
{
    if (!handle)
        return;
    // GetParent also returns the owner of an owned popup, so the climb can pass from a popup to
    // its owner. A window without a parent is notified itself.
    while (HWND parent = GetParent(handle))
        handle = parent;
    SendAcMessage(handle, scControlCreated, 0);
}

core::Component* FindWinControlByHandle(HWND handle, core::Component* owner)
{
    if (!handle || !owner)
        return nullptr;
    // Each component is compared before its own components are searched; owner itself is not
    // compared, and a null entry simply ends its branch.
    for (int i = 0; i < owner->ComponentCount(); ++i) {
        core::Component* c = owner->Components(i);
        if (auto* w = dynamic_cast<ui::WinControl*>(c); w && w->HandleIfAllocated() == handle)
            return c;
        if (core::Component* found = FindWinControlByHandle(handle, c))
            return found;
    }
    return nullptr;
}

// The 0 for a missing property equals black, so callers cannot tell the two apart by the result.
uint32_t GetColorProp(core::Object* obj, core::StringView propName)
{
    if (!obj || !ui::HasProperty(obj, propName))
        return 0;
    return ui::ColorToRGB(ui::Color(ui::GetOrdProperty(obj, propName)));
}

void SetColorProp(core::Object* obj, core::StringView propName, uint32_t value)
{
    // The value is stored as given, without the ColorToRGB step of the read, and widened unsigned
    // so that a set top bit does not make it negative.
    if (obj && ui::HasProperty(obj, propName))
        ui::SetOrdProperty(obj, propName, int64_t(value));
}

} // namespace skin
