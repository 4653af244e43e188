// Section backgrounds over the parent's picture, textures, whole section items, control borders and
// the copy of a cache to its window with the children clipped out.
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/paintsupport.h"
#include "skin/engine/painting/skinnedforms.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/engine/data/skintables.h"
#include "ui/canvas.h"
#include "ui/graphiccontrol.h"
#include "ui/jpegimage.h"
#include "ui/wincontrol.h"

#include <algorithm>

namespace skin {

namespace {

using paint::DcOf;
using paint::SavedDC;
using paint::ViewOf;

// Marks a colour as not given: in a cache info's FillColor the background is unknown, and as a
// custom colour the section's own colour applies.
constexpr uint32_t kKey = MaskKeyColor;
// The texture painters take their rectangle by reference; this value in it means that the area is
// covered and nothing is left to fill.
constexpr Rect kNone{-1, -1, -1, -1};


// An opaque fill of r (32-bit bitmaps get alpha 255).
void FillOpaque(ui::Bitmap* bmp, const Rect& r, uint32_t color)
{
    if (RectWidth(r) <= 0 || RectHeight(r) <= 0)
        return;
    if (bmp->GetPixelFormat() == ui::pf32bit) {
        FillRect32Opaque(bmp, r, color);
        return;
    }
    FillDCSolid(DcOf(bmp), RECT{r.Left, r.Top, r.Right, r.Bottom}, color);
    // Callers go on to blend pixels directly, so the GDI fill has to be finished here.
    GdiFlush();
}

// A scratch bitmap for blending into bmp. It has 32 bits only when the caller asks to keep the
// format and bmp is 32-bit itself, otherwise 24.
std::unique_ptr<ui::Bitmap> TempLike(ui::Bitmap* bmp, int w, int h, bool keepFormat)
{
    return keepFormat && bmp->GetPixelFormat() == ui::pf32bit ? NewBmp32(w, h) : NewBmp24(w, h);
}

// Works on a copy, so the caller's origin stays put. With X = 10 and an offset of 5 the result
// starts at column 15 of the parent's picture.
TCacheInfo Moved(TCacheInfo ci, POINT offset)
{
    ci.X += offset.x;
    ci.Y += offset.y;
    return ci;
}

// The texture of a section fill: a mask entry or a pattern.
struct Texture {
    // -1 stands for none. SectionFill tries the mask first and looks at the pattern only when the
    // mask is not usable.
    int mask = -1;
    int pattern = -1;
};

// The fill of area a of target: texture, gradient and the section colour by their shares.
void SectionFill(ui::Bitmap* target, const Rect& a, const SectionValues& v, Texture tex, SkinManager* manager,
                 const TCacheInfo& ci, bool byIndex)
{
    const int w = RectWidth(a), h = RectHeight(a);
    if (w <= 0 || h <= 0)
        return;
    bool textured = false;
    if (v.IP > 0) {
        // A copy, because the painters may change it. What they leave in it is filled with the
        // section colour below, while a keeps the full area for the gradient and the colour share.
        Rect rest = a;
        if (tex.mask >= 0 && manager->IsValidImgIndex(tex.mask)) {
            const MaskData& m = manager->Mask(tex.mask);
            if (m.MaskType > 0) {
                // The texture's transparent pixels show the section colour.
                TCacheInfo colour = EmptyCacheInfo;
                colour.FillColor = v.Color;
                PaintMaskedTexture(target, rest, colour, m.DrawMode, m);
            } else {
                PaintTexture(target->Canvas(), rest, m.Bmp.get(), m.DrawMode, m);
            }
            textured = true;
        } else if (ui::JpegImage* image = PatternImage(manager, tex.pattern)) {
            TilePattern(target->Canvas(), rest, image);
            // TilePattern covers the whole area but takes its rectangle by const reference, so the
            // mark that nothing is left is set here.
            rest = kNone;
            textured = true;
        }
        GdiFlush();
        if (!(rest == kNone))
            FillOpaque(target, rest, v.Color);
    }
    const bool gradient = v.GP > 0 && v.GradientData && v.GradientArray;
    // A gradient over a texture goes through a scratch bitmap and is blended by a weight taken
    // from the texture's share. Without a texture it is painted straight into the target. Empty
    // gradient data gives a flat fill in the section colour in both cases.
    if (gradient) {
        const bool empty = v.GradientData->empty();
        if (textured) {
            auto temp = TempLike(target, w, h, true);
            if (empty)
                FillOpaque(temp.get(), Rect{0, 0, w, h}, v.Color);
            else
                PaintGradient(temp.get(), Rect{0, 0, w, h}, *v.GradientArray, 0, 0);
            BlendBmpRect(target, temp.get(), byIndex ? TextureWeightByIndex(v.IP) : TextureWeight(v.IP),
                         POINT{a.Left, a.Top}, Rect{0, 0, w, h});
        } else if (empty) {
            FillOpaque(target, a, v.Color);
        } else {
            PaintGradient(target, a, *v.GradientArray, 0, 0);
        }
    }
    // The sum of the texture and gradient shares, for example 30 + 20 = 50, decides whether the
    // section colour is blended over the result, replaces it or is left out.
    const int s = v.IP + v.GP;
    switch (ColourShareOf(s, byIndex)) {
    case ColourShare::Blend:
        BlendRectToColor(target, Rect{a.Left, a.Top, a.Right - 1, a.Bottom - 1}, s, v.Color);
        break;
    case ColourShare::Fill: {
        // The background's colour where it shows through, never the key colour of an unknown one.
        const bool bgColour = !ci.Ready && ci.FillColor != kKey && (byIndex ? v.T == 100 : v.T != 0);
        FillOpaque(target, a, bgColour ? ci.FillColor : v.Color);
        break;
    }
    case ColourShare::Keep:
        break;
    }
}

// The background of r: the parent's picture at the offset, or its colour.
void CopyBackground(ui::Bitmap* bmp, const Rect& r, const TCacheInfo& ci, POINT offset)
{
    if (ci.Ready) {
        // When bmp is itself the background picture, or the picture is missing or empty, r keeps
        // the pixels it already has. PaintSectionItemByName relies on this.
        if (ci.Bmp && ci.Bmp != bmp && !ci.Bmp->Empty()) {
            // The source point belongs to the top-left corner of r, so r.Left is not added: with
            // ci.X = 10 and offset.x = 5, column r.Left shows column 15 of the picture.
            BitBlt(DcOf(bmp), r.Left, r.Top, RectWidth(r), RectHeight(r), DcOf(ci.Bmp), ci.X + offset.x,
                   ci.Y + offset.y, SRCCOPY);
            GdiFlush();
        }
    } else {
        FillOpaque(bmp, r, ci.FillColor);
    }
}

// Right and Bottom are one past the last pixel, so a bitmap 100 wide accepts Right = 100. An empty
// or reversed rectangle is not ruled out here.
bool InsideBmp(const Rect& r, ui::Bitmap* bmp)
{
    return r.Left >= 0 && r.Top >= 0 && r.Right <= bmp->Width() && r.Bottom <= bmp->Height();
}

// x and y name a corner of the section's rectangle, and the glyph is moved inwards from the right
// or bottom edge by its own size: with the edge at 100 and an image 8 wide it starts at 92.
void PaintCorner(ui::Bitmap* bmp, SkinManager* manager, int index, int x, int y, bool fromRight, bool fromBottom,
                 int state)
{
    if (index < 0 || !manager->IsValidImgIndex(index))
        return;
    const MaskData& m = manager->Mask(index);
    if (fromRight)
        x -= MaskImageWidth(m);
    if (fromBottom)
        y -= MaskStateHeight(m);
    // The target serves as its own background, so the glyph is composed over what is already
    // there. The section background must therefore be painted before the corners.
    PaintMaskGlyph(bmp, POINT{x, y}, state, 1, m, MakeCacheInfo(bmp, 0, 0));
}

void PaintCorners(ui::Bitmap* bmp, SkinManager* manager, const SectionData& s, const Rect& r, int state)
{
    PaintCorner(bmp, manager, s.ImgTL, r.Left, r.Top, false, false, state);
    PaintCorner(bmp, manager, s.ImgTR, r.Right, r.Top, true, false, state);
    PaintCorner(bmp, manager, s.ImgBL, r.Left, r.Bottom, false, true, state);
    PaintCorner(bmp, manager, s.ImgBR, r.Right, r.Bottom, true, true, state);
}


} // namespace

// A missing manager, a missing image and an empty image all come back as null, so callers have one
// case to test.
ui::JpegImage* PatternImage(SkinManager* manager, int patternIndex)
{
    ui::JpegImage* image = manager ? manager->PatternImage(patternIndex) : nullptr;
    return image && !image->Empty() ? image : nullptr;
}

int PatternIndexOf(SkinManager* manager, int skinIndex, core::StringView section, core::StringView name)
{
    return manager ? manager->GetPatternIndex(skinIndex, section, name) : -1;
}

// ---- Queries ----

bool QueryBgOfWnd(TacBGQuery& query, HWND wnd, bool pleaseDraw)
{
    // Zero means no answer. It is cleared before the message goes out, so any other value
    // afterwards shows that the window described its background.
    query.BgType = 0;
    query.PleaseDraw = pleaseDraw;
    if (wnd)
        SendMessageW(wnd, SM_SKINCMD, SkinWParam(scGetBackground), LPARAM(&query));
    if (query.BgType != 0)
        return true;
    // A window that gave no answer is made to paint itself into the caller's DC. BgType stays 0
    // then and the result is false, because the background is in the DC and not in the query.
    if (pleaseDraw && query.DrawDC) {
        SavedDC saved(query.DrawDC);
        // The shift brings the window's pixel at Offset to the DC's origin, and the clip must
        // follow in the window's coordinates. With Offset.x = 20 and R.left = 0 the clip starts at
        // 20, which lands on device column 0 if the DC had no shift before.
        OffsetViewportOrgEx(query.DrawDC, -query.Offset.x, -query.Offset.y, nullptr);
        IntersectClipRect(query.DrawDC, query.R.left + query.Offset.x, query.R.top + query.Offset.y,
                          query.R.right + query.Offset.x, query.R.bottom + query.Offset.y);
        SendMessageW(wnd, WM_ERASEBKGND, WPARAM(query.DrawDC), 0);
        SendMessageW(wnd, WM_PAINT, WPARAM(query.DrawDC), 0);
        return false;
    }
    // The last resort is a plain colour: the skin's global one, or the button face without a
    // manager. The result is false although the query is now usable.
    query.BgType = 1;
    SkinManager* manager = DefaultManager();
    query.Color = manager ? manager->GlobalColor() : ui::ColorToRGB(ui::clBtnFace);
    return false;
}

void GetParentCacheOfWnd(HWND handle, TCacheInfo& ci)
{
    ci.Ready = false;
    HWND parent = handle ? GetParent(handle) : nullptr;
    if (!parent) {
        ci = EmptyCacheInfo;
        return;
    }
    TacBGQuery query;
    // With pleaseDraw false the query comes back with a type other than 0, from the window's
    // answer or from the fallback colour, so its result need not be tested.
    QueryBgOfWnd(query, parent, false);
    BgQueryToCacheInfo(query, ci);
}

// ---- Backgrounds ----

void PaintSectionBg(int skinIndex, core::StringView section, const TCacheInfo& ci, int state, const Rect& r, POINT offset,
                    ui::Bitmap* bmp, SkinManager* manager, int texture, int hotTexture, uint32_t customColor)
{
    if (!manager)
        manager = DefaultManager();
    if (!manager || !manager->IsValidSkinIndex(skinIndex) || !bmp || bmp->Empty())
        return;
    const SectionValues v = SectionValuesOf(manager->Section(skinIndex), state, customColor);
    Texture tex;
    // Without a texture share no texture is looked up, and SectionFill would not use one.
    if (v.IP > 0) {
        const int given = state == 0 ? texture : hotTexture;
        const core::StringView name = state == 0 ? u"PATTERN" : u"HOTPATTERN";
        // An index other than -1 replaces the lookup by name. It counts as a fill only with
        // MaskType 0; masked textures given this way are left for the overlay step at the end.
        if (given != -1) {
            if (manager->IsValidImgIndex(given) && manager->Mask(given).MaskType == 0)
                tex.mask = given;
        } else {
            tex.mask = manager->GetMaskIndex(skinIndex, section, name);
        }
        // Reached without a usable mask, also when the given index was turned down, so the pattern
        // of the same name is the second choice.
        if (!manager->IsValidImgIndex(tex.mask)) {
            tex.mask = -1;
            const int pattern = PatternIndexOf(manager, skinIndex, section, name);
            if (pattern >= 0)
                tex.pattern = pattern;
        }
    }
    const bool known = ci.Ready || ci.FillColor != kKey;
    const int w = RectWidth(r), h = RectHeight(r);
    // T sets how much background shows. At 0, or with an unknown background, the section's fill
    // stands alone; at 100 only the background is copied; between them, say at 30, both are made
    // and blended.
    if (!known || v.T == 0) {
        SectionFill(bmp, r, v, tex, manager, ci, false);
    } else if (v.T == 100) {
        CopyBackground(bmp, r, ci, offset);
    } else if (w > 0 && h > 0) {
        // The fill is made apart because bmp has to hold the background when the two are blended.
        // The scratch bitmap starts at 0,0, while the result goes to the corner of r.
        auto temp = TempLike(bmp, w, h, true);
        SectionFill(temp.get(), Rect{0, 0, w, h}, v, tex, manager, ci, false);
        CopyBackground(bmp, r, ci, offset);
        BlendBmpRect(bmp, temp.get(), BgWeight(v.T), POINT{r.Left, r.Top}, Rect{0, 0, w, h});
    }
    // Masked textures with draw mode 10 lie over the finished background, in state 0 only.
    if (state == 0) {
        auto overlay = [&](int index) {
            return manager->IsValidImgIndex(index) && manager->Mask(index).MaskType > 0;
        };
        int index = -1;
        // A masked texture of another draw mode gives -1 here and also keeps the hot texture from
        // being tried; the hot one gets its turn only when texture is no masked entry.
        if (texture != -1 && overlay(texture))
            index = manager->Mask(texture).DrawMode == 10 ? texture : -1;
        else if (overlay(hotTexture) && manager->Mask(hotTexture).DrawMode == 10)
            index = hotTexture;
        if (index >= 0) {
            // PaintMaskedTexture takes its rectangle by reference, and r is const.
            Rect area = r;
            PaintMaskedTexture(bmp, area, Moved(ci, offset), 10, manager->Mask(index));
        }
    }
}

void PaintControlBg(TsCommonData* data, const TCacheInfo& ci, int state, const Rect& r, POINT offset, ui::Bitmap* bmp)
{
    if (!data)
        return;
    // The key colour tells PaintSectionBg that the control has no colour of its own.
    uint32_t custom = kKey;
    if (data->CustomColor()) {
        // A provider's custom colour is its form's.
        auto* provider = dynamic_cast<FormSkinProvider*>(data->OwnerObject());
        if (ui::Form* form = provider ? provider->ProviderForm() : nullptr)
            custom = ui::ColorToRGB(form->GetColor());
        else if (data->OwnerControl())
            custom = ui::ColorToRGB(data->OwnerControl()->GetColor());
    }
    PaintSectionBg(data->SkinIndex, data->SkinSection(), ci, state, r, offset, bmp, data->GetSkinManager(), data->Texture,
                   data->HotTexture, custom);
}

// The variant for callers that already hold mask indexes: there is no lookup by name, no pattern
// and no custom colour. A background that is not ready counts as none, even when its plain colour
// is known.
void PaintSectionBgByIndex(int skinIndex, int texture, int hotTexture, const TCacheInfo& ci, int state, const Rect& r,
                           POINT offset, ui::Bitmap* bmp, SkinManager* manager)
{
    if (!manager)
        manager = DefaultManager();
    if (!manager || !manager->IsValidSkinIndex(skinIndex) || !bmp || bmp->Empty())
        return;
    const SectionValues v = SectionValuesOf(manager->Section(skinIndex), state, kKey);
    Texture tex;
    // The index is taken unchecked, as SectionFill tests it before use and falls back to the
    // section colour.
    tex.mask = state == 0 ? texture : hotTexture;
    const int w = RectWidth(r), h = RectHeight(r);
    if (!ci.Ready || v.T == 0) {
        SectionFill(bmp, r, v, tex, manager, ci, true);
    } else if (v.T == 100) {
        CopyBackground(bmp, r, ci, offset);
    } else if (w > 0 && h > 0) {
        auto temp = NewBmp24(w, h);
        SectionFill(temp.get(), Rect{0, 0, w, h}, v, tex, manager, ci, true);
        if (ci.Bmp && ci.Bmp != bmp)
            CopyBackground(bmp, r, ci, offset);
        BlendBmpRect(bmp, temp.get(), BgWeight(v.T), POINT{r.Left, r.Top}, Rect{0, 0, w, h});
    }
}

// ---- Textures ----

void TilePattern(ui::Canvas& canvas, const Rect& r, ui::Bitmap* graphic)
{
    if (!graphic || graphic->Empty() || graphic->Width() == 0 || graphic->Height() == 0)
        return;
    HDC dc = canvas.Handle(), src = DcOf(graphic);
    // Each step gives a target piece and the matching part of the graphic, so tiles at the edge
    // are cut by their rectangles and no clip region is needed.
    ForEachTile(r, Rect{0, 0, graphic->Width(), graphic->Height()}, [&](const Rect& d, const Rect& s) {
        BitBlt(dc, d.Left, d.Top, RectWidth(d), RectHeight(d), src, s.Left, s.Top, SRCCOPY);
    });
}

void TilePattern(ui::Canvas& canvas, const Rect& r, ui::JpegImage* graphic)
{
    // The size test also protects the divisions by width and height below.
    if (!graphic || graphic->Empty() || graphic->Width() == 0 || graphic->Height() == 0)
        return;
    HDC dc = canvas.Handle();
    SavedDC saved(dc);
    // The image is drawn whole each time, so the clip region cuts off what sticks out at the right
    // and bottom.
    IntersectClipRect(dc, r.Left, r.Top, r.Right, r.Bottom);
    const int w = graphic->Width(), h = graphic->Height();
    // The bound is inclusive to cover a partial last tile: an area 100 wide with tiles of 40 gives
    // 100 / 40 = 2, so i runs from 0 to 2. At exactly 80 the third tile falls wholly outside the
    // clip.
    for (int i = 0; i <= RectWidth(r) / w; ++i)
        for (int j = 0; j <= RectHeight(r) / h; ++j) {
            const int x = r.Left + i * w, y = r.Top + j * h;
            graphic->Draw(dc, RECT{x, y, x + w, y + h});
        }
}

void PaintTexture(ui::Canvas& canvas, Rect& r, ui::Bitmap* graphic, int mode, const MaskData& m)
{
    // A mask with its own bitmap is tiled over the whole area whatever the mode, and r then tells
    // the caller that nothing is left to fill.
    if (graphic && !graphic->Empty()) {
        TilePattern(canvas, r, graphic);
        r = kNone;
        return;
    }
    // With Bmp cleared in the copy, MaskSourceBmp gives the picture that m.R is measured in; the
    // mask's entry itself stays unchanged.
    MaskData master = m;
    master.Bmp = nullptr;
    ui::Bitmap* src = MaskSourceBmp(master);
    if (!src || src->Empty())
        return;
    std::vector<TextureBlock> blocks;
    const int w = RectWidth(m.R), h = RectHeight(m.R);
    if (!PlanTexture(r, mode, w, h, blocks))
        return;
    HDC dc = canvas.Handle(), sd = DcOf(src);
    for (const TextureBlock& b : blocks) {
        // A stretched block takes the whole of m.R. Other blocks count Src from the corner of m.R:
        // with m.R.Left = 64 and Src.Left = 3 the copy starts at column 67.
        if (b.Stretch)
            StretchBlt(dc, b.Dst.Left, b.Dst.Top, RectWidth(b.Dst), RectHeight(b.Dst), sd, m.R.Left, m.R.Top, w, h,
                       SRCCOPY);
        else
            BitBlt(dc, b.Dst.Left, b.Dst.Top, RectWidth(b.Dst), RectHeight(b.Dst), sd, m.R.Left + b.Src.Left,
                   m.R.Top + b.Src.Top, SRCCOPY);
    }
}

void PaintMaskedTexture(ui::Bitmap* bmp, Rect& r, const TCacheInfo& ci, int mode, const MaskData& m)
{
    ui::Bitmap* src = MaskSourceBmp(m);
    if (!bmp || bmp->Empty() || !src || src->Empty())
        return;
    // The painting itself is done by the overload on pixel views, which also gets r by reference.
    PaintMaskedTexture(ViewOf(bmp), r, PaintBgOf(ci), mode, m, ViewOf(src));
}

void CopyMaskedTile(const Rect& dstRect, const Rect& srcRect, ui::Bitmap* bmp, const MaskData& m, const TCacheInfo& ci)
{
    ui::Bitmap* src = MaskSourceBmp(m);
    if (!bmp || !src)
        return;
    CopyMaskedTile(dstRect, srcRect, ViewOf(bmp), ViewOf(src), PaintBgOf(ci));
}

// ---- Section items ----

void PaintSectionItem(int skinIndex, core::StringView section, const TCacheInfo& ci, bool filling, int state,
                      const Rect& r, POINT offset, ui::Bitmap* bmp, SkinManager* manager, int texture, int hotTexture)
{
    if (!bmp || bmp->Empty() || r.Left >= r.Right || r.Top >= r.Bottom)
        return;
    if (!manager)
        manager = DefaultManager();
    // The rectangle is not clipped to the bitmap: if it sticks out by one pixel, nothing at all is
    // painted.
    if (!manager || !manager->IsValidSkinIndex(skinIndex) || !InsideBmp(r, bmp))
        return;
    // The background comes first because the corner glyphs take the pixels already in bmp as their
    // background. The border mask goes on top of both.
    PaintSectionBg(skinIndex, section, ci, state, r, offset, bmp, manager, texture, hotTexture, kKey);
    const SectionData& s = manager->Section(skinIndex);
    PaintCorners(bmp, manager, s, r, state);
    if (manager->IsValidImgIndex(s.BorderIndex))
        PaintMaskRect(bmp, r, filling, Moved(ci, offset), manager->Mask(s.BorderIndex), state, true);
}

void PaintSectionItemByIndex(int skinIndex, int maskIndex, int texture, int hotTexture, TCacheInfo& ci, bool filling,
                             int state, const Rect& r, POINT offset, ui::Bitmap* bmp, SkinManager* manager)
{
    if (!manager)
        manager = DefaultManager();
    if (!manager || !manager->IsValidSkinIndex(skinIndex) || !bmp || bmp->Empty() || !InsideBmp(r, bmp))
        return;
    PaintSectionBgByIndex(skinIndex, texture, hotTexture, ci, state, r, offset, bmp, manager);
    if (!manager->IsValidImgIndex(maskIndex))
        return;
    // The shift comes after the background, which got the offset separately and would otherwise
    // count it twice. It is made in the caller's own ci and undone below, so X and Y come back as
    // they were passed.
    ci.X += offset.x;
    ci.Y += offset.y;
    PaintMaskRect(bmp, r, filling, ci, manager->Mask(maskIndex), state, true);
    ci.X -= offset.x;
    ci.Y -= offset.y;
}

void PaintSectionItemDC(int skinIndex, core::StringView section, const TCacheInfo& ci, bool filling, int state,
                        const Rect& r, POINT offset, HDC dc, SkinManager* manager)
{
    if (!manager)
        manager = DefaultManager();
    if (!manager || !manager->IsValidSkinIndex(skinIndex) || r.Left < 0 || r.Top < 0 || RectWidth(r) < 1 ||
        RectHeight(r) < 1 || !dc)
        return;
    SavedDC saved(dc);
    // The item is painted at 0,0 of a scratch bitmap and then copied to r, so offset still names
    // the background point behind the top-left corner of r.
    auto temp = NewBmp24(RectWidth(r), RectHeight(r));
    PaintSectionItem(skinIndex, section, ci, filling, state, Rect{0, 0, RectWidth(r), RectHeight(r)}, offset, temp.get(),
                     manager, -1, -1);
    GdiFlush();
    BitBlt(dc, r.Left, r.Top, RectWidth(r), RectHeight(r), DcOf(temp.get()), 0, 0, SRCCOPY);
}

int PaintSectionItemByName(ui::Bitmap* bmp, core::StringView sectionName, core::StringView altSectionName, int state,
                           SkinManager* manager, POINT srcPos, uint32_t fillColor, HDC dc)
{
    if (!manager)
        manager = DefaultManager();
    if (!manager)
        return -1;
    core::StringView section = sectionName;
    int index = manager->GetSkinIndex(sectionName);
    // The second name is tried only when the first has no valid section. Whichever name wins is
    // used for the texture lookup as well.
    if (!manager->IsValidSkinIndex(index)) {
        section = altSectionName;
        index = manager->GetSkinIndex(altSectionName);
    }
    // The index is returned even when there is no bitmap to paint on, so the call also serves as a
    // plain lookup with the fallback name.
    if (!manager->IsValidSkinIndex(index) || !bmp || bmp->Empty())
        return index;
    TCacheInfo ci;
    ci.FillColor = fillColor;
    if (dc) {
        BitBlt(DcOf(bmp), 0, 0, bmp->Width(), bmp->Height(), dc, srcPos.x, srcPos.y, SRCCOPY);
        GdiFlush();
        // The picture behind the item now lies in bmp, and the info points at bmp itself.
        // CopyBackground then finds the background in place and copies nothing.
        ci = MakeCacheInfo(bmp, 0, 0);
    }
    PaintSectionItem(index, section, ci, true, state, Rect{0, 0, bmp->Width(), bmp->Height()}, POINT{0, 0}, bmp, manager,
                     -1, -1);
    return index;
}

void PaintControlItem(TsCommonData* data, const TCacheInfo& ci, bool filling, int state, const Rect& r, POINT offset,
                      ui::Bitmap* bmp, bool updateCorners)
{
    if (!data || !bmp || bmp->Empty())
        return;
    SkinManager* manager = data->GetSkinManager();
    if (!manager || !manager->IsValidSkinIndex(data->SkinIndex) || !InsideBmp(r, bmp))
        return;
    // Here the corners come last, over the border, while PaintSectionItem paints them before it.
    PaintControlBg(data, ci, state, r, offset, bmp);
    if (manager->IsValidImgIndex(data->BorderIndex)) {
        const MaskData& m = manager->Mask(data->BorderIndex);
        // Bit 2 of the draw mode leaves the border out in state 0. Mode 10 has it (10 & 2 = 2) and
        // shows a border only in other states; mode 1 does not (1 & 2 = 0) and shows it in state 0
        // too.
        if (!(state == 0 && (m.DrawMode & 2)))
            PaintMaskRect(bmp, r, filling, Moved(ci, offset), m, state, updateCorners);
    }
    PaintCorners(bmp, manager, manager->Section(data->SkinIndex), r, state);
}

void PaintControlItemOnParent(TsCommonData* data, ui::Control* parent, bool filling, int state, const Rect& r,
                              POINT offset, ui::Bitmap* bmp, bool updateCorners)
{
    TacBGQuery query;
    TCacheInfo ci;
    // The parent is only asked to describe its background, not to draw it; PaintControlItem copies
    // the part it needs from the description.
    QueryBgOfControl(query, parent, false);
    BgQueryToCacheInfo(query, ci);
    PaintControlItem(data, ci, filling, state, r, offset, bmp, updateCorners);
}

// ---- Borders ----

void PaintControlBorder(HDC dc, const RECT& r, int borderWidth, TsCommonData* data, int state, RECT& clientRect)
{
    if (!data)
        return;
    ui::Control* owner = data->OwnerControl();
    auto* windowed = dynamic_cast<ui::WinControl*>(owner);
    // This colour fills the strip between mask and client area, and the whole frame when there is
    // no mask. HandleIfAllocated keeps the question from creating the window.
    const uint32_t c = data->GetBgColor(state, windowed ? windowed->HandleIfAllocated() : nullptr);
    TacBGQuery query;
    if (owner && owner->Parent()) {
        QueryBgOfControl(query, owner->Parent(), false);
        // Type 2 is a picture whose offset belongs to the parent's corner. Adding the control's
        // position makes it fit the control: an offset of 5 and Left = 30 give 35.
        if (query.BgType == 2) {
            query.Offset.x += owner->Left();
            query.Offset.y += owner->Top();
        }
    } else {
        // No parent to ask: the control's own background colour stands behind the mask.
        query.BgType = 1;
        query.Color = c;
    }
    SkinManager* manager = data->GetSkinManager();
    const int W = r.right - r.left, H = r.bottom - r.top;
    if (manager && data->BorderIndex >= 0 && manager->IsValidImgIndex(data->BorderIndex)) {
        data->EnsureCacheBmp();
        ui::Bitmap* cache = data->CacheBmp();
        // clientRect is written only further down, with a mask and a usable cache, so callers must
        // give it a value beforehand.
        if (!cache || cache->Empty())
            return;
        const MaskData& m = manager->Mask(data->BorderIndex);
        HDC cacheDC = DcOf(cache);
        // For this mask type the background is laid into the cache before the border: the parent's
        // picture if there is one, otherwise a frame of the mask's widths in the control's colour.
        if (m.MaskType == 1) {
            if (query.BgType == 2 && query.Bmp && !query.Bmp->Empty())
                BitBlt(cacheDC, r.left, r.top, W, H, DcOf(query.Bmp), query.Offset.x + r.left, query.Offset.y + r.top,
                       SRCCOPY);
            else
                FillDCFrame(cacheDC, r, m.WL, m.WT, m.WR, m.WB, c);
            GdiFlush();
        }
        TCacheInfo ci;
        BgQueryToCacheInfo(query, ci);
        PaintMaskRect(cache, Rect{r.left, r.top, r.right, r.bottom}, false, ci, m, state, true);
        // Without a border width the client area begins right inside the mask's edges.
        clientRect = RECT{r.left + m.WL, r.top + m.WT, r.right - m.WR, r.bottom - m.WB};
        if (borderWidth != 0) {
            const int bw = borderWidth;
            // Fills what the mask leaves of the border width. With W = 100, WL = WR = 3 and a
            // width of 5 the left strip is min(5, 97) - 3 = 2 columns. A width of 2 would give -1
            // and becomes 0. The inner min keeps a strip of a narrow control off the opposite
            // edge.
            FillDCFrame(cacheDC, clientRect, std::max(std::min(bw, W - m.WR) - m.WL, 0),
                        std::max(std::min(bw, H - m.WB) - m.WT, 0), std::max(std::min(bw, W - m.WL) - m.WR, 0),
                        std::max(std::min(bw, H - m.WT) - m.WB, 0), c);
            GdiFlush();
            clientRect = RECT{r.left + bw, r.top + bw, r.right - bw, r.bottom - bw};
            // In a control smaller than its two borders the sides would cross: from 0 to 6 with a
            // width of 5, left is 5 and right is 1. Right is raised to 5, which gives an empty
            // area instead of a negative one.
            clientRect.right = std::max(clientRect.right, clientRect.left);
            clientRect.bottom = std::max(clientRect.bottom, clientRect.top);
        }
        // Only the frame is copied to dc. With a border width of 0 the border stays in the cache
        // and reaches the window when the cache is copied.
        if (dc != cacheDC && borderWidth != 0)
            CopyDCFrame(dc, r.left, r.top, W, H, cacheDC, r.left, r.top, borderWidth);
        return;
    }
    if (borderWidth != 0 && dc)
        FillDCFrame(dc, r, borderWidth, borderWidth, borderWidth, borderWidth, c);
}

// ---- Cache to window ----

namespace {

// The cache's srcRect onto dstRect of dc, clipped to dstRect less what excludeChildren cuts out of
// the clip region.
template<class ExcludeChildren>
void BltCacheExcept(TsCommonData* data, const RECT& srcRect, bool update, HDC dc, const RECT& dstRect,
                    ExcludeChildren excludeChildren)
{
    if (!data || !dc)
        return;
    ui::Bitmap* cache = data->CacheBmp();
    if (!cache || cache->Empty())
        return;
    // This changes the cache itself and so must come before the copy.
    if (update)
        RestoreParentCorners(data, 0);
    // The clip region of the caller's DC is narrowed below; saving the DC first lets it come back
    // unchanged.
    SavedDC saved(dc);
    IntersectClipRect(dc, dstRect.left, dstRect.top, dstRect.right, dstRect.bottom);
    // The exclusions must come between the clip to dstRect and the BitBlt, since they take effect
    // only on drawing that follows. The copy has the size of dstRect; srcRect gives just its
    // starting point.
    excludeChildren();
    BitBlt(dc, dstRect.left, dstRect.top, dstRect.right - dstRect.left, dstRect.bottom - dstRect.top, DcOf(cache),
           srcRect.left, srcRect.top, SRCCOPY);
}

} // namespace

void BltCacheExceptChildren(ui::WinControl* control, TsCommonData* data, const RECT& srcRect, int offsetY, int offsetX,
                            bool update, HDC dc, const RECT& dstRect)
{
    BltCacheExcept(data, srcRect, update, dc, dstRect, [&] {
        const Rect dst{dstRect.left, dstRect.top, dstRect.right, dstRect.bottom};
        // Without a control nothing is excluded and the whole rectangle is copied.
        for (int i = 0; control && i < control->ControlCount(); ++i) {
            ui::Control* child = control->Controls(i);
            if (!child || !child->Visible() || PassesSplitterTest(child))
                continue;
            const RECT b = child->BoundsRect();
            // Bounds are relative to the control, and the offsets are added to reach the DC's
            // coordinates. The parameters come in the order offsetY, offsetX.
            const Rect moved{b.left + offsetX, b.top + offsetY, b.right + offsetX, b.bottom + offsetY};
            if (!RectOverlaps(dst, moved))
                continue;
            // Children left out of the copy are those being designed, opaque ones and graphic
            // controls. Other visible children get the background copied across their area.
            if (child->HasState(core::csDesigning) || (child->ControlStyle() & ui::csOpaque) ||
                dynamic_cast<ui::GraphicControl*>(child))
                ExcludeClipRect(dc, moved.Left, moved.Top, moved.Right, moved.Bottom);
        }
    });
}

void BltCacheExceptChildWnds(HWND wnd, TsCommonData* data, const RECT& srcRect, int offsetY, int offsetX, bool update,
                             HDC dc, const RECT& dstRect)
{
    BltCacheExcept(data, srcRect, update, dc, dstRect, [&] {
        RECT own{};
        GetWindowRect(wnd, &own);
        SkinManager* manager = DefaultManager();
        for (HWND child = wnd ? GetTopWindow(wnd) : nullptr; child; child = GetWindow(child, GW_HWNDNEXT)) {
            if (!IsWindowVisible(child))
                continue;
            RECT c{};
            GetWindowRect(child, &c);
            // Both rectangles are in screen coordinates. Here the offsets are subtracted, unlike
            // in BltCacheExceptChildren: a child at 130 in a window at 100 with offsetX = 3 lands
            // at 27.
            OffsetRect(&c, -own.left - offsetX, -own.top - offsetY);
            const LONG style = GetWindowLongW(child, GWL_STYLE), exStyle = GetWindowLongW(child, GWL_EXSTYLE);
            // With a client edge, or without a manager, a group box is cut out whole like the
            // other children.
            if ((style & 7) == BS_GROUPBOX && !(exStyle & WS_EX_CLIENTEDGE) && manager) {
                // A group box shows the parent through its inside: only its frame stays out.
                const int top = int(SendMessageW(child, SM_SKINCMD, SkinWParam(scGetCaptionHeight), 0));
                // Without a valid border mask the widths stay 0, the side and bottom strips are
                // empty, and only the caption strip is cut out.
                int wl = 0, wr = 0, wb = 0;
                const int section = manager->GetSkinIndex(u"GROUPBOX");
                const int mask = manager->GetMaskIndex(section, u"GROUPBOX", u"BORDERSMASK");
                if (manager->IsValidImgIndex(mask)) {
                    const MaskData& m = manager->Mask(mask);
                    wl = m.WL, wr = m.WR, wb = m.WB;
                }
                // For a box of 100 by 60 with a caption of 14 and edges of 2, the copy still
                // reaches columns 2 to 97 and rows 14 to 57 of it.
                ExcludeClipRect(dc, c.left, c.top, c.right, c.top + top);
                ExcludeClipRect(dc, c.left, c.top, c.left + wl, c.bottom);
                ExcludeClipRect(dc, c.right - wr, c.top, c.right, c.bottom);
                ExcludeClipRect(dc, c.left, c.bottom - wb, c.right, c.bottom);
                continue;
            }
            ExcludeClipRect(dc, c.left, c.top, c.right, c.bottom);
        }
    });
}

} // namespace skin
