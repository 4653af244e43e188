// What the skinned controls' cache road shares: the background under a control, whether its cache
// must be rebuilt before a paint, and the copy of the finished cache to a device context; and the
// plain face of the containers that paint without a cache.
#pragma once

#include "skin/engine/painting/commondata.h"

namespace skin {

// The control's position in its parent, the offset its section item is painted at.
POINT OffsetOf(const ui::Control* control);
// The background under the control: its parent's picture at its position, or a plain colour.
TCacheInfo ParentBackground(TsCommonData& data);
// Whether the cache must be rebuilt: the background changed, the control lies partly outside its
// parent's client area (kept in HalfVisible), or the parent reports itself partly hidden.
bool CacheNeedsRebuild(TsCommonData& data);
// The whole cache onto dc at (0, 0); nothing without a cache.
void CopyCache(TsCommonData& data, HDC dc);
// A container's face painted straight into r, without a cache. bg is the control's own answer to
// the background query and color its background colour. A fully transparent section shows the
// parent's picture from bg; with a border (when bordered and the section has a border mask) it
// lies inside the border, which is painted first, and a section that is not transparent fills it
// with its own colour (with colorInside, with color: a custom colour stays inside the border);
// anything else is color.
void PaintDirectFace(HDC dc, const RECT& r, TsCommonData& data, const TacBGQuery& bg, uint32_t color, bool bordered,
                     bool colorInside = false);
// The section's mask of that name in "GLOBALINFO"; -1 when the skin has none.
int GlobalMaskIndex(SkinManager* manager, core::StringView name);
// The size of one image of a mask: a third of its own bitmap's width and half its height, else its
// rectangle's width by ImageCount and height by MaskType + 1.
SIZE MaskCellSize(const MaskData& m);

} // namespace skin
