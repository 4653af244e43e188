// What the skinned controls' cache road shares.
#include "skin/controls/cachepaint.h"

#include "skin/engine/data/skintables.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/skinpaint.h"
#include "ui/wincontrol.h"

namespace skin {

// Paint helpers for skinned controls, along two roads. On the cached road a control asks whether
// its cache is stale, repaints it over the background taken from its parent, and copies the
// finished bitmap out; the copy itself does not test for staleness. On the direct road a face goes
// straight to the device context, from the parent's picture or a solid colour. The mask helpers
// turn a mask name into an index and a mask into a cell size.
POINT OffsetOf(const ui::Control* control) { return POINT{control->Left(), control->Top()}; }

TCacheInfo ParentBackground(TsCommonData& data)
{
    TCacheInfo ci;
    data.GetParentCache(ci);
    return ci;
}

// HalfVisible is written only when there is a parent; without one its earlier value stands and
// still counts in the result.
bool CacheNeedsRebuild(TsCommonData& data)
{
    ui::Control* owner = data.OwnerControl();
    bool parentHidden = false;
    if (owner && owner->Parent()) {
        ui::WinControl* parent = owner->Parent();
        RECT pr = parent->ClientRect();
        RECT b = owner->BoundsRect();
        data.HalfVisible = !RectInsideRect(Rect{pr.left, pr.top, pr.right, pr.bottom},
                                           Rect{b.left, b.top, b.right, b.bottom});
        if (parent->HandleAllocated())
            parentHidden = SendAcMessage(parent->HandleIfAllocated(), scIsHalfVisible, 0) != 0;
    }
    return data.BGChanged || data.HalfVisible || parentHidden;
}

void CopyCache(TsCommonData& data, HDC dc)
{
    CacheBitmap* cache = data.CacheBmp();
    if (!dc || !cache || cache->Empty())
        return;
    BitBlt(dc, 0, 0, cache->Width(), cache->Height(), cache->Canvas().Handle(), 0, 0, SRCCOPY);
}

void PaintDirectFace(HDC dc, const RECT& r, TsCommonData& data, const TacBGQuery& bg, uint32_t color, bool bordered,
                     bool colorInside)
{
    const SectionData* s = data.Section();
    const int b = bordered ? data.MaxBorderWidth() : 0;
    RECT inner = r;
    if (!data.CustomColor() && s && s->Transparency == 100 && bg.BgType == 2 && bg.Bmp && !bg.Bmp->Empty()) {
        if (b > 0)
            PaintControlBorder(dc, r, b, &data, 0, inner);
        // The source point moves in with the border, so the picture stays aligned: with bg.Offset
        // (10, 5) and a border of 2 from (0, 0), copying starts at (12, 7).
        BitBlt(dc, inner.left, inner.top, inner.right - inner.left, inner.bottom - inner.top, bg.Bmp->Canvas().Handle(),
               bg.Offset.x + inner.left, bg.Offset.y + inner.top, SRCCOPY);
    } else if (b > 0) {
        PaintControlBorder(dc, r, b, &data, 0, inner);
        FillDCSolid(dc, inner, ui::Color(s && !colorInside ? s->Color : color));
    } else {
        FillDCSolid(dc, r, ui::Color(color));
    }
}

int GlobalMaskIndex(SkinManager* manager, core::StringView name)
{
    if (!manager)
        return -1;
    const int global = manager->GetConstData().IndexGLobalInfo;
    if (global < 0)
        return -1;
    return manager->GetMaskIndex(global, u"GLOBALINFO", name);
}

SIZE MaskCellSize(const MaskData& m)
{
    // Integer division drops the remainder: a 50 x 21 bitmap gives cells of 16 x 10.
    if (m.Bmp && !m.Bmp->Empty())
        return SIZE{m.Bmp->Width() / 3, m.Bmp->Height() / 2};
    return SIZE{MaskImageWidth(m), MaskStateHeight(m)};
}

} // namespace skin
