// Hue and saturation of a loaded skin over pixel views and the section tables.
#include "skin/engine/data/coloradjust.h"

#include "skin/engine/images/alphagraph.h"

#include <algorithm>

namespace skin {

// Recolours a loaded skin in place by running one colour function over the master bitmap, the
// masks' own bitmaps and the section tables. Both entry points bind their amount into that
// function and hand it to the same worker. A hue change adds steps around this: it first notes or
// copies the title icons that keep their colours, and afterwards writes the copies back. The
// current colours are the input, so a second call builds on the result of the first.
int SaturationDelta(int value) { return -value % 101; }

void AdjustPixels(const ui::PixelView& view, const ColorAdjuster& adjust)
{
    // Other pixel formats get 0 here and are left untouched.
    int bytes = view.Format() == ui::pf24bit ? 3 : view.Format() == ui::pf32bit ? 4 : 0;
    if (bytes == 0)
        return;
    for (int y = 0; y < view.Height(); ++y) {
        uint8_t* p = view.Row(y);
        for (int x = 0; x < view.Width(); ++x, p += bytes) {
            uint8_t b = p[0], g = p[1], r = p[2];
            // Pixels lie in memory as blue, green, red, while the adjuster takes red in the low
            // byte. Bytes 10, 20, 30 (hex) become 0x302010, and the result is unpacked the same
            // way.
            uint32_t color = r | uint32_t(g) << 8 | uint32_t(b) << 16;
            // The key colour has to stay exact, or pixels marked with it would no longer match it.
            if (color == MaskKeyColor || (r == g && g == b))
                continue;
            uint32_t c = adjust(color);
            p[0] = uint8_t(c >> 16);
            p[1] = uint8_t(c >> 8);
            p[2] = uint8_t(c);
        }
    }
}

void AdjustSkinColors(SkinTables& tables, const ColorAdjuster& adjust)
{
    auto gradient = [&](TsGradArray& pieces) {
        for (TsGradPie& piece : pieces) {
            piece.Color1 = adjust(piece.Color1);
            piece.Color2 = adjust(piece.Color2);
        }
    };
    for (SectionData& s : tables.gd) {
        s.Color = adjust(s.Color);
        s.HotColor = adjust(s.HotColor);
        for (int i = 0; i < 5; ++i) {
            // 0xFFFFFFFF is the -1 that stands for no font colour; adjusting it would turn it into
            // a real one.
            if (s.FontColor[i] != 0xFFFFFFFFu)
                s.FontColor[i] = adjust(s.FontColor[i]);
            if (s.HotFontColor[i] != 0xFFFFFFFFu)
                s.HotFontColor[i] = adjust(s.HotFontColor[i]);
        }
        gradient(s.GradientArray);
        gradient(s.HotGradientArray);
    }
    tables.SkinData.Shadow1Color = adjust(tables.SkinData.Shadow1Color);
    if (tables.SkinData.BorderColor != MaskKeyColor)
        tables.SkinData.BorderColor = adjust(tables.SkinData.BorderColor);
}

// The two close icons are in the list for every non-zero value; 1 adds the other seven.
std::vector<core::String> KeptTitleIcons(int keepHue)
{
    if (keepHue == 0)
        return {};
    std::vector<core::String> icons{u"BICONCLOSE", u"SICONCLOSE"};
    if (keepHue == 1)
        icons.insert(icons.end(), {u"BICONMAX", u"BICONMIN", u"BICONNORM", u"BICONHELP", u"SICONMAX", u"SICONMIN",
                                   u"SICONNORM"});
    return icons;
}

namespace {

// A rectangle of the master bitmap saved byte for byte, to be put back after the master changed.
struct SavedArea {
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<uint8_t> bytes;
};

// Clips r to the view, so a rectangle partly or wholly outside gives a smaller or empty area.
// Three bytes per pixel are assumed, so the view must be 24-bit.
SavedArea SaveArea(const ui::PixelView& view, const Rect& r)
{
    SavedArea a;
    a.x = std::max(r.Left, 0);
    a.y = std::max(r.Top, 0);
    a.width = std::max(std::min(r.Right, view.Width()) - a.x, 0);
    a.height = std::max(std::min(r.Bottom, view.Height()) - a.y, 0);
    size_t line = size_t(a.width) * 3;
    for (int row = 0; row < a.height; ++row) {
        const uint8_t* p = view.Row(a.y + row) + a.x * 3;
        a.bytes.insert(a.bytes.end(), p, p + line);
    }
    return a;
}

// The view must have the size and format it had when the area was saved, since nothing is clipped
// again here.
void RestoreArea(const ui::PixelView& view, const SavedArea& a)
{
    size_t line = size_t(a.width) * 3;
    for (int row = 0; row < a.height; ++row)
        std::copy_n(a.bytes.begin() + ptrdiff_t(line) * row, line, view.Row(a.y + row) + a.x * 3);
}

// keep holds indexes into tables.ma whose own bitmaps are passed over. It does not protect areas
// of the master, which is adjusted as a whole.
void AdjustSkin(SkinTables& tables, const ui::PixelView& master, const MaskPixels& maskPixels,
                const std::vector<int>& keep, const ColorAdjuster& adjust)
{
    AdjustPixels(master, adjust);
    for (size_t i = 0; i < tables.ma.size(); ++i)
        if (tables.ma[i].Bmp && std::find(keep.begin(), keep.end(), int(i)) == keep.end())
            AdjustPixels(maskPixels(tables.ma[i]), adjust);
    AdjustSkinColors(tables, adjust);
}

} // namespace

void ShiftSkinHue(SkinTables& tables, int offset, const ui::PixelView& master, const MaskPixels& maskPixels)
{
    if (offset == 0)
        return;
    std::vector<int> keep;
    std::vector<SavedArea> saved;
    // Saving and restoring work on 24-bit rows only, so a master in another format is replaced by
    // an empty view below.
    bool masterUsable = master.Format() == ui::pf24bit;
    for (const core::String& icon : KeptTitleIcons(tables.SkinData.BIKeepHUE)) {
        int index = tables.GetMaskIndex(u"GLOBALINFO", icon);
        // An icon without its own bitmap is drawn from the master, so its rectangle is saved; one
        // with a bitmap is excluded by index. A missing icon adds -1, which matches no mask.
        if (index >= 0 && !tables.ma[size_t(index)].Bmp) {
            if (masterUsable)
                saved.push_back(SaveArea(master, tables.ma[size_t(index)].R));
        } else {
            keep.push_back(index);
        }
        int glow = tables.GetMaskIndex(u"GLOBALINFO", icon + u"GLOW0");
        if (glow >= 0 && tables.ma[size_t(glow)].Bmp)
            keep.push_back(glow);
    }
    AdjustSkin(tables, masterUsable ? master : ui::PixelView(), maskPixels, keep,
               [offset](uint32_t c) { return ShiftHue(offset, c); });
    // This must follow the adjustment, which has recoloured the icon areas along with the rest of
    // the master.
    for (const SavedArea& a : saved)
        RestoreArea(master, a);
}

void ChangeSkinSaturation(SkinTables& tables, int value, const ui::PixelView& master, const MaskPixels& maskPixels)
{
    if (value == 0)
        return;
    // A value of 30 gives -30, and 150 gives -49, the remainder of -150 by 101.
    int delta = SaturationDelta(value);
    AdjustSkin(tables, master, maskPixels, {}, [delta](uint32_t c) { return ChangeSaturation(c, delta); });
}

} // namespace skin
