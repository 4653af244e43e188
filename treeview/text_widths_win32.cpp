#include "treeview/text_widths_win32.h"

#include <algorithm>
#include <deque>
#include <thread>

namespace treeview {

// One font's advances, in pages of 256 characters made as their first character is met; -1 marks a
// character not asked yet.
struct TextWidthCache::Advances {
    core::String name;
    int height = 0;
    ui::FontStyles style = 0;
    ui::FontPitch pitch = ui::fpDefault;
    BYTE charset = 0;
    BYTE quality = 0;
    // Off for a font whose texts the sum does not measure as the system does.
    bool usable = true;
    // The first texts are measured both ways: a font the system measures otherwise (kerning, or an
    // overhang added once a text) shows it at once.
    int checks = kChecks;
    std::array<std::unique_ptr<int32_t[]>, 256> pages;

    bool Describes(const ui::Font& font) const
    {
        return font.Height() == height && font.Style() == style && font.Charset() == charset &&
               font.Pitch() == pitch && font.Quality() == quality && font.Name() == name;
    }
};

TextWidthCache::TextWidthCache() = default;
TextWidthCache::~TextWidthCache() = default;

namespace {

constexpr bool SummableInRanges(char16_t c)
{
    if (c < 0x7F)
        return c >= 0x20;
    if (c < 0x300)   // Latin-1 and the Latin extensions, but for C1 controls and the soft hyphen
        return c >= 0xA0 && c != 0xAD;
    if (c < 0x370)   // combining diacritical marks
        return false;
    if (c < 0x483)   // Greek, Cyrillic up to its combining marks
        return true;
    if (c < 0x2010)  // Hebrew, Arabic, the Indic and South-East Asian scripts, spaces and joiners
        return false;
    if (c < 0x2028)
        return true;
    if (c < 0x2030)  // line and paragraph separators, embedding controls
        return false;
    if (c < 0x205F)
        return true;
    if (c < 0x2100)  // invisible operators and formatting, combining marks for symbols
        return false;
    if (c < 0x2C00)  // letter-like symbols, arrows, mathematical and technical symbols, box drawing
        return true;
    if (c < 0x2E80)
        return false;
    if (c < 0x302A)  // CJK radicals, ideographic description, CJK symbols and punctuation
        return true;
    if (c < 0x3030)  // ideographic tone marks
        return false;
    if (c < 0x3099)  // kana up to the combining sound marks
        return c != 0x3040;
    if (c < 0x309B)
        return false;
    if (c < 0x4DC0)  // kana, bopomofo, compatibility jamo, enclosed letters, extension A
        return true;
    if (c < 0x4E00)
        return false;
    if (c < 0xA000)  // the unified ideographs
        return true;
    if (c < 0xAC00)
        return false;
    if (c < 0xD7A4)  // precomposed Hangul syllables
        return true;
    if (c < 0xF900)  // jamo extensions, surrogates, private use
        return false;
    if (c < 0xFB00)  // compatibility ideographs
        return true;
    if (c < 0xFE30)  // presentation forms, variation selectors, combining half marks
        return false;
    if (c < 0xFE50)  // CJK compatibility forms
        return true;
    if (c < 0xFF01)
        return false;
    return c < 0xFFEF;  // half-width and full-width forms
}

// The ranges above as one bit a character: a fit asks about every letter of every row, twice.
struct SummableTable {
    std::array<uint64_t, 0x10000 / 64> bits{};
    constexpr SummableTable()
    {
        for (uint32_t c = 0; c < 0x10000; ++c)
            if (SummableInRanges(char16_t(c)))
                bits[c / 64] |= uint64_t(1) << (c % 64);
    }
};
constexpr SummableTable kSummable;

} // namespace

bool TextWidthCache::Summable(char16_t c)
{
    return (kSummable.bits[c / 64] >> (c % 64)) & 1;
}

// The advances are the screen's: a printer's or a metafile's context measures on its own device. A
// context keeps its device, and asking for it costs a call into the system: the last context found
// on the screen is remembered (the system numbers a handle made again anew).
bool TextWidthCache::ScreenContext(HDC dc)
{
    const DWORD type = GetObjectType(dc);
    if (type != OBJ_DC && type != OBJ_MEMDC)
        return false;
    if (dc == m_screen_dc && type == m_screen_dc_type)
        return true;
    if (GetDeviceCaps(dc, TECHNOLOGY) != DT_RASDISPLAY)
        return false;
    m_screen_dc = dc;
    m_screen_dc_type = type;
    return true;
}

bool TextWidthCache::PlainScreenContext(HDC dc)
{
    return GetTextCharacterExtra(dc) == 0 && GetMapMode(dc) == MM_TEXT && GetGraphicsMode(dc) == GM_COMPATIBLE &&
           ScreenContext(dc);
}

bool TextWidthCache::SameGlyphs(const ui::Font& a, const ui::Font& b)
{
    return a.Height() == b.Height() && a.Style() == b.Style() && a.Charset() == b.Charset() && a.Pitch() == b.Pitch() &&
           a.Quality() == b.Quality() && a.Name() == b.Name();
}

bool TextWidthCache::LeftToSystem(HDC dc, const ui::Font& font, core::StringView text)
{
    // The sum's texts first: a fit asks about every row, most of them summed.
    if (text.empty() || (std::all_of(text.begin(), text.end(), Summable) && AdvancesOf(dc, font).usable))
        return false;
    return PlainScreenContext(dc);
}

int TextWidthCache::SystemWidth(HDC dc, const ui::Font& font, core::StringView text)
{
    ++m_system_measures;
    const HGDIOBJ old = SelectObject(dc, font.Handle());
    SIZE size{};
    GetTextExtentPoint32W(dc, reinterpret_cast<const wchar_t*>(text.data()), int(text.size()), &size);
    SelectObject(dc, old);
    return size.cx;
}

TextWidthCache::Advances& TextWidthCache::AdvancesOf(HDC dc, const ui::Font& font)
{
    for (size_t i = 0; i < m_fonts.size(); ++i) {
        if (m_fonts[i]->Describes(font)) {
            if (i > 0)
                std::rotate(m_fonts.begin(), m_fonts.begin() + ptrdiff_t(i), m_fonts.begin() + ptrdiff_t(i) + 1);
            return *m_fonts.front();
        }
    }
    if (m_fonts.size() == kFonts)
        m_fonts.pop_back();
    auto advances = std::make_unique<Advances>();
    advances->name = font.Name();
    advances->height = font.Height();
    advances->style = font.Style();
    advances->pitch = font.Pitch();
    advances->charset = font.Charset();
    advances->quality = font.Quality();
    // An overhang (a raster font made bold or italic) is added once to a text's extent, not once a
    // character.
    const HGDIOBJ old = SelectObject(dc, font.Handle());
    TEXTMETRICW metrics{};
    advances->usable = GetTextMetricsW(dc, &metrics) && metrics.tmOverhang == 0;
    SelectObject(dc, old);
    m_fonts.insert(m_fonts.begin(), std::move(advances));
    return *m_fonts.front();
}

int TextWidthCache::Sum(HDC dc, const ui::Font& font, Advances& advances, core::StringView text)
{
    HGDIOBJ old = nullptr;
    int width = 0;
    for (char16_t c : text) {
        std::unique_ptr<int32_t[]>& page = advances.pages[c >> 8];
        if (!page) {
            page = std::make_unique<int32_t[]>(256);
            std::fill_n(page.get(), 256, -1);
        }
        int32_t& advance = page[c & 0xFF];
        if (advance < 0) {
            if (!old)
                old = SelectObject(dc, font.Handle());
            SIZE size{};
            const wchar_t wide = wchar_t(c);
            GetTextExtentPoint32W(dc, &wide, 1, &size);
            ++m_system_measures;
            advance = size.cx;
        }
        width += advance;
    }
    if (old)
        SelectObject(dc, old);
    return width;
}

int TextWidthCache::Width(HDC dc, const ui::Font& font, core::StringView text)
{
    if (text.empty())
        return 0;
    if (!std::all_of(text.begin(), text.end(), Summable) || !PlainScreenContext(dc))
        return SystemWidth(dc, font, text);
    Advances& advances = AdvancesOf(dc, font);
    if (!advances.usable)
        return SystemWidth(dc, font, text);
    const int width = Sum(dc, font, advances, text);
    if (advances.checks > 0) {
        --advances.checks;
        const int system = SystemWidth(dc, font, text);
        if (system != width) {
            advances.usable = false;
            return system;
        }
    }
    return width;
}

// One thread's share: the letters of its texts, each text a span of them with its width to add.
struct TextWidthWorkers::Batch {
    struct Text {
        uint32_t offset, length;
        int rest;
    };
    core::String letters;
    std::vector<Text> texts;

    bool Full() const { return texts.size() >= kBatchTexts || letters.size() >= kBatchLetters; }
    // The widest of its widths, measured on dc.
    int Widest(HDC dc) const
    {
        int widest = 0;
        for (const Text& text : texts) {
            SIZE size{};
            GetTextExtentPoint32W(dc, reinterpret_cast<const wchar_t*>(letters.data() + text.offset), int(text.length),
                                  &size);
            widest = std::max(widest, int(size.cx) + text.rest);
        }
        return widest;
    }
};

// What the threads and the owner share, under the system's slim lock: the batches waiting, the end,
// and what the threads found.
struct TextWidthWorkers::Shared {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE ready = CONDITION_VARIABLE_INIT;
    std::deque<std::unique_ptr<Batch>> queue;
    bool closed = false;  // no more batches: a thread ends once the queue is empty
    bool stop = false;    // a thread ends at its next batch
    int running = 0;      // threads not ended yet
    int widest = 0;
    uint64_t measured = 0;
    HANDLE done = nullptr;  // set by the last thread to end

    ~Shared()
    {
        if (done)
            CloseHandle(done);
    }
    std::unique_ptr<Batch> Next()
    {
        AcquireSRWLockExclusive(&lock);
        while (queue.empty() && !closed && !stop)
            SleepConditionVariableSRW(&ready, &lock, INFINITE, 0);
        std::unique_ptr<Batch> batch;
        if (!stop && !queue.empty()) {
            batch = std::move(queue.front());
            queue.pop_front();
        }
        ReleaseSRWLockExclusive(&lock);
        return batch;
    }
    void Ended(int found, uint64_t texts)
    {
        AcquireSRWLockExclusive(&lock);
        widest = std::max(widest, found);
        measured += texts;
        const bool last = --running == 0;
        ReleaseSRWLockExclusive(&lock);
        if (last)
            SetEvent(done);
    }
};

namespace {

TextWidthWorkers::ContextMaker g_make_context = nullptr;

HDC MakeContext()
{
    return g_make_context ? g_make_context() : CreateCompatibleDC(nullptr);
}

// One thread: its own context of the screen and its own font, made and freed here.
void MeasureBatches(TextWidthWorkers::Shared* shared, ui::Font font)
{
    HDC dc = MakeContext();
    const HGDIOBJ old = dc ? SelectObject(dc, font.Handle()) : nullptr;
    int widest = 0;
    uint64_t texts = 0;
    while (dc) {
        std::unique_ptr<TextWidthWorkers::Batch> batch = shared->Next();
        if (!batch)
            break;
        widest = std::max(widest, batch->Widest(dc));
        texts += batch->texts.size();
    }
    if (dc) {
        SelectObject(dc, old);
        DeleteDC(dc);
    }
    shared->Ended(widest, texts);
}

int Processors()
{
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return std::max(1, int(info.dwNumberOfProcessors));
}

} // namespace

TextWidthWorkers::TextWidthWorkers(const ui::Font& font, std::function<HDC()> here)
    : m_font(font), m_here(std::move(here))
{
}

void TextWidthWorkers::SetContextMaker(ContextMaker make)
{
    g_make_context = make;
}

TextWidthWorkers::~TextWidthWorkers()
{
    if (m_shared) {
        AcquireSRWLockExclusive(&m_shared->lock);
        m_shared->stop = true;
        ReleaseSRWLockExclusive(&m_shared->lock);
        WakeAllConditionVariable(&m_shared->ready);
    }
    for (std::thread& thread : m_threads)
        thread.join();
}

void TextWidthWorkers::Add(core::StringView text, int rest)
{
    if (!m_batch)
        m_batch = std::make_unique<Batch>();
    m_batch->texts.push_back({uint32_t(m_batch->letters.size()), uint32_t(text.size()), rest});
    m_batch->letters.append(text);
    if (m_batch->Full())
        Hand(std::move(m_batch), true);
}

bool TextWidthWorkers::StartThreads()
{
    if (m_shared || m_threads_failed)
        return bool(m_shared);
    auto shared = std::make_shared<Shared>();
    shared->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!shared->done) {
        m_threads_failed = true;
        return false;
    }
    // The window's thread keeps a processor of its own.
    const int count = std::clamp(Processors() - 1, 1, 16);
    m_shared = shared;
    for (int i = 0; i < count; ++i) {
        AcquireSRWLockExclusive(&shared->lock);
        ++shared->running;
        ReleaseSRWLockExclusive(&shared->lock);
        try {
            m_threads.emplace_back(MeasureBatches, shared.get(), m_font);
        } catch (...) {
            AcquireSRWLockExclusive(&shared->lock);
            const bool last = --shared->running == 0;
            ReleaseSRWLockExclusive(&shared->lock);
            if (last) {
                // Not one thread: this thread measures.
                m_shared.reset();
                m_threads_failed = true;
                return false;
            }
            break;
        }
    }
    return true;
}

void TextWidthWorkers::MeasureHere(const Batch& batch)
{
    const HDC dc = m_here();
    if (!dc)
        return;
    const HGDIOBJ old = SelectObject(dc, m_font.Handle());
    m_widest = std::max(m_widest, batch.Widest(dc));
    SelectObject(dc, old);
}

void TextWidthWorkers::Hand(std::unique_ptr<Batch> batch, bool threads)
{
    if (!threads || !StartThreads()) {
        MeasureHere(*batch);
        return;
    }
    AcquireSRWLockExclusive(&m_shared->lock);
    m_shared->queue.push_back(std::move(batch));
    ReleaseSRWLockExclusive(&m_shared->lock);
    WakeConditionVariable(&m_shared->ready);
}

int TextWidthWorkers::Widest(const std::function<void()>& answer)
{
    // The last few texts of a fit that started no thread are measured here.
    if (m_batch)
        Hand(std::move(m_batch), bool(m_shared));
    if (!m_shared)
        return m_widest;
    AcquireSRWLockExclusive(&m_shared->lock);
    m_shared->closed = true;
    ReleaseSRWLockExclusive(&m_shared->lock);
    WakeAllConditionVariable(&m_shared->ready);
    // The wait cursor shows until the window's thread reads input again.
    const HCURSOR cursor = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    // What was sent during the walk is answered at once: the wait wakes only for what comes later.
    HANDLE done = m_shared->done;
    do {
        if (answer)
            answer();
    } while (MsgWaitForMultipleObjects(1, &done, FALSE, 20, QS_SENDMESSAGE) != WAIT_OBJECT_0);
    SetCursor(cursor);
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
    m_measured_away += m_shared->measured;
    m_widest = std::max(m_widest, m_shared->widest);
    // What no thread took (the system refused them a context) is measured here.
    const std::shared_ptr<Shared> shared = std::move(m_shared);
    for (const std::unique_ptr<Batch>& batch : shared->queue)
        MeasureHere(*batch);
    return m_widest;
}

} // namespace treeview
