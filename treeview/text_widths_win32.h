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
#include <functional>
#include <memory>
#include <thread>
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
    // Whether Width leaves the text to the system on dc, and dc is a plain context of the screen (no
    // character spacing, the text mapping mode, the compatible graphics mode): then any such
    // context, on any thread, in a font of the same description measures it alike.
    bool LeftToSystem(HDC dc, const ui::Font& font, core::StringView text);
    // Whether two fonts describe the same glyphs (their colours aside).
    static bool SameGlyphs(const ui::Font& a, const ui::Font& b);

private:
    struct Advances;
    Advances& AdvancesOf(HDC dc, const ui::Font& font);
    int SystemWidth(HDC dc, const ui::Font& font, core::StringView text);
    int Sum(HDC dc, const ui::Font& font, Advances& advances, core::StringView text);
    bool ScreenContext(HDC dc);
    bool PlainScreenContext(HDC dc);

    // The fonts last used first; few fonts are in use at a time, the oldest goes beyond kFonts.
    static constexpr size_t kFonts = 8;
    std::vector<std::unique_ptr<Advances>> m_fonts;
    uint64_t m_system_measures = 0;
    HDC m_screen_dc = nullptr;
    DWORD m_screen_dc_type = 0;
};

// Texts that the system measures, measured on threads of their own, each with its own context of
// the screen and its own font of the given description, while the caller's thread goes on: the
// widest of their extents, each with a width of its own added. A few texts are measured on the
// caller's thread at the end (threads cost more than they save); past a batch, up to one thread a
// processor but one measures as the texts come. The texts are copied: the caller's may change.
// What no thread measures (none could start, or the system refused them a context) is measured on
// the caller's thread, on the context `here` gives then (nullptr: the caller is gone, they are left).
class TextWidthWorkers {
public:
    TextWidthWorkers(const ui::Font& font, std::function<HDC()> here);
    // Stops the threads; texts not measured yet are left.
    ~TextWidthWorkers();
    TextWidthWorkers(const TextWidthWorkers&) = delete;
    TextWidthWorkers& operator=(const TextWidthWorkers&) = delete;

    const ui::Font& Font() const { return m_font; }
    // One more width: the text's extent plus `rest`.
    void Add(core::StringView text, int rest);
    // The widest of the widths (0 for none), once every text is measured. While the threads
    // measure, `answer` runs on this thread whenever a message is sent to its windows and every 20 ms.
    int Widest(const std::function<void()>& answer);
    // How many texts were measured away from the caller's thread (for the tests).
    uint64_t MeasuredAway() const { return m_measured_away; }

    // Texts and letters of a batch: what one thread takes at a time.
    static constexpr size_t kBatchTexts = 1024;
    static constexpr size_t kBatchLetters = size_t(1) << 16;

    // For the tests: what makes a measuring thread's context of the screen (nullptr, the default:
    // CreateCompatibleDC). Set while no fit runs.
    using ContextMaker = HDC (*)();
    static void SetContextMaker(ContextMaker make);

    struct Batch;
    struct Shared;

private:
    // To the threads (started with the first batch), or measured on this thread.
    void Hand(std::unique_ptr<Batch> batch, bool threads);
    bool StartThreads();
    // In the font, on the caller's context.
    void MeasureHere(const Batch& batch);

    ui::Font m_font;
    std::function<HDC()> m_here;
    std::unique_ptr<Batch> m_batch;
    std::shared_ptr<Shared> m_shared;
    std::vector<std::thread> m_threads;
    bool m_threads_failed = false;
    int m_widest = 0;
    uint64_t m_measured_away = 0;
};

} // namespace treeview
