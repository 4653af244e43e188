// The widths of the string tree's texts, as GetTextExtentPoint32W gives them, summed from each
// character's advance: the system is asked once per character and font. A column fit measures every
// row, and selecting the font and asking the system for each text cost far more than the sum.
// The sum equals the system's measure only where characters do not act on each other: texts with
// characters outside the scripts that are drawn one glyph a character (combining marks, surrogate
// pairs, right-to-left and complex scripts, controls, format characters), a context whose character
// spacing, mapping mode or graphics mode differs from the system's defaults or that draws on another
// device than the screen (a printer, a metafile), and a font that has an overhang or whose first
// texts measure otherwise than the sum, are measured by the system.
#pragma once
#include "core/string.h"
#include "ui/font.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace treeview {

class TextWidthCache {
public:
    TextWidthCache();
    ~TextWidthCache();
    TextWidthCache(const TextWidthCache&) = delete;
    TextWidthCache& operator=(const TextWidthCache&) = delete;

    // The extent's width of text in font on dc (which has any font selected but this one's).
    int Width(HDC dc, const ui::Font& font, core::StringView text);
    // How often the system was asked to measure: once per character and font, for each check of a
    // font and for each text measured whole.
    uint64_t SystemMeasures() const { return m_system_measures; }
    // The first texts of each font that are measured by the system as well.
    static constexpr int kChecks = 16;
    // Whether the character is drawn as one glyph whose advance does not depend on its neighbours.
    static bool Summable(char16_t c);

private:
    struct Advances;
    Advances& AdvancesOf(HDC dc, const ui::Font& font);
    int SystemWidth(HDC dc, const ui::Font& font, core::StringView text);
    int Sum(HDC dc, const ui::Font& font, Advances& advances, core::StringView text);
    bool ScreenContext(HDC dc);

    // The fonts last used first; few fonts are in use at a time, the oldest goes beyond kFonts.
    static constexpr size_t kFonts = 8;
    std::vector<std::unique_ptr<Advances>> m_fonts;
    uint64_t m_system_measures = 0;
    HDC m_screen_dc = nullptr;
    DWORD m_screen_dc_type = 0;
};

} // namespace treeview
