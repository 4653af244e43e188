// The string tree's text widths: summed from cached character advances where that gives the system's
// own measure to the pixel, measured by the system elsewhere; and a column fit whose calls to the
// system do not grow with its rows.
#include "treeview/text_widths_win32.h"
#include "treeview/string_tree.h"
#include "treeview/test/treeform_win32.h"

#include "core/testing/asker_win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace treeview::test {
namespace {

// A memory context as the tree measures in; its font is selected only for each measure.
class MeasureContext {
public:
    MeasureContext() : m_dc(CreateCompatibleDC(nullptr)) {}
    ~MeasureContext() { DeleteDC(m_dc); }
    MeasureContext(const MeasureContext&) = delete;
    MeasureContext& operator=(const MeasureContext&) = delete;
    HDC Handle() const { return m_dc; }

    int SystemWidth(const ui::Font& font, core::StringView text) const
    {
        const HGDIOBJ old = SelectObject(m_dc, font.Handle());
        SIZE size{};
        GetTextExtentPoint32W(m_dc, reinterpret_cast<const wchar_t*>(text.data()), int(text.size()), &size);
        SelectObject(m_dc, old);
        return size.cx;
    }

private:
    HDC m_dc;
};

ui::Font MakeFont(const char16_t* name, int height, ui::FontStyles style, BYTE charset)
{
    ui::Font font;
    if (name)
        font.SetName(name);
    font.SetHeight(height);
    font.SetStyle(style);
    font.SetCharset(charset);
    return font;
}

core::String LongMixedText()
{
    const core::String piece = u"华东电信节点 Node-7 (127.0.0.1) 在线率98%，";
    core::String text;
    while (text.size() < 60000)
        text += piece;
    return text;
}

TEST(TextWidthCache, SumsWhatTheSystemMeasuresAndLeavesTheRestToIt)
{
    const struct {
        const char* name;
        core::String text;
        bool summed;
    } cases[] = {
        {"ASCII", u"Node 12 abc", true},
        {"Chinese", u"华东电信节点一", true},
        {"mixed", u"上海 Node-7 (电信)", true},
        {"digits and punctuation", u"127.0.0.1, 98%; [x] {y} ~!@#$^&*_+=|\\/?<>'\"`", true},
        {"full-width forms and CJK punctuation", u"ＡＢＣ１２３，。、「」《》", true},
        {"Latin-1 and Greek", u"café ñ ü ß Ωμέγα", true},
        {"Hangul syllables", u"서울노드", true},
        {"kana", u"カタカナ ひらがな", true},
        {"60,000 letters", LongMixedText(), true},
        {"empty", u"", true},
        {"surrogate pair", u"节点\U0002000B", false},
        {"combining marks", u"e\u0301\u0308", false},
        {"kana with a combining sound mark", u"か\u3099", false},
        {"Arabic", u"\u0645\u0631\u062D\u0628\u0627", false},
        {"Hebrew", u"\u05E9\u05DC\u05D5\u05DD", false},
        {"Thai", u"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35", false},
        {"Devanagari", u"\u0928\u092E\u0938\u094D\u0924\u0947", false},
        {"tab", u"a\tb", false},
        {"zero-width joiner", u"a\u200Db", false},
        {"right-to-left mark", u"ab\u200Fc", false},
        {"soft hyphen", u"ab\u00ADc", false},
    };
    const ui::Font fonts[] = {
        MakeFont(nullptr, -12, 0, DEFAULT_CHARSET),  // the system's dialog font, as a tree has it
        MakeFont(u"宋体", -12, 0, GB2312_CHARSET),
        MakeFont(u"宋体", -20, ui::fsBold, GB2312_CHARSET),
        MakeFont(u"Tahoma", -16, ui::fsItalic | ui::fsUnderline, DEFAULT_CHARSET),
    };
    MeasureContext dc;
    TextWidthCache cache;
    for (const ui::Font& font : fonts) {
        SCOPED_TRACE(testing::Message() << "font of height " << font.Height() << ", style " << font.Style());
        // Twice over: the first round fills the advances; the second, once the font's first texts
        // have been checked against the system, is answered from the advances alone.
        for (int round = 0; round < 2; ++round) {
            if (round == 1) {
                for (int i = 0; i < TextWidthCache::kChecks; ++i)
                    (void)cache.Width(dc.Handle(), font, u"x");
            }
            for (const auto& c : cases) {
                SCOPED_TRACE(testing::Message() << c.name << ", round " << round);
                const uint64_t before = cache.SystemMeasures();
                EXPECT_EQ(cache.Width(dc.Handle(), font, c.text), dc.SystemWidth(font, c.text));
                if (round == 1) {
                    EXPECT_EQ(cache.SystemMeasures() - before, c.summed ? 0u : 1u);
                }
            }
        }
    }
}

TEST(TextWidthCache, AContextOtherThanTheSystemsDefaultIsMeasuredByTheSystem)
{
    const ui::Font font = MakeFont(u"宋体", -12, 0, GB2312_CHARSET);
    const core::String text = u"华东电信 Node-7";
    const struct {
        const char* name;
        std::function<void(HDC)> set;
    } cases[] = {
        {"character spacing", [](HDC dc) { SetTextCharacterExtra(dc, 3); }},
        {"mapping mode", [](HDC dc) { SetMapMode(dc, MM_LOMETRIC); }},
        {"advanced graphics mode", [](HDC dc) { SetGraphicsMode(dc, GM_ADVANCED); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MeasureContext dc;
        TextWidthCache cache;
        for (int i = 0; i < TextWidthCache::kChecks; ++i)
            (void)cache.Width(dc.Handle(), font, text);
        c.set(dc.Handle());
        const uint64_t before = cache.SystemMeasures();
        EXPECT_EQ(cache.Width(dc.Handle(), font, text), dc.SystemWidth(font, text));
        EXPECT_EQ(cache.SystemMeasures() - before, 1u);
    }
    // A metafile's context measures on its reference device.
    const HDC metafile = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(metafile, nullptr);
    TextWidthCache cache;
    MeasureContext screen;
    for (int i = 0; i < TextWidthCache::kChecks; ++i)
        (void)cache.Width(screen.Handle(), font, text);
    const uint64_t before = cache.SystemMeasures();
    const HGDIOBJ old = SelectObject(metafile, font.Handle());
    SIZE size{};
    GetTextExtentPoint32W(metafile, reinterpret_cast<const wchar_t*>(text.c_str()), int(text.size()), &size);
    SelectObject(metafile, old);
    EXPECT_EQ(cache.Width(metafile, font, text), size.cx);
    EXPECT_EQ(cache.SystemMeasures() - before, 1u);
    DeleteEnhMetaFile(CloseEnhMetaFile(metafile));
}

// Rows named from a small set of characters, so that the system is asked about each of them once.
class ColumnFit : public TreeInForm<TVirtualStringTree> {
protected:
    ColumnFit()
    {
        tree->Header().SetOptions(hoColumnResize | hoDblClickResize | hoVisible);
        for (int i = 0; i < 2; ++i)
            tree->Header().Columns().Add().SetWidth(150);
        tree->OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex column, TVSTTextType,
                                 core::String& text) {
            ++queries;
            text = RowText(node->Index, column);
        };
        form->Show();
    }
    ~ColumnFit() override
    {
        tree->OnGetText = nullptr;
        tree->OnMeasureTextWidth = nullptr;
    }

    static core::String RowText(uint32_t index, TColumnIndex column)
    {
        static const char16_t digits[] = u"零一二三四五六七八九";
        core::String text = column == 0 ? u"华东节点" : u"127.0.";
        for (uint32_t n = index; n; n /= 10)
            text += column == 0 ? digits[n % 10] : char16_t(u'0' + n % 10);
        return text;
    }

    int queries = 0;
};

TEST_F(ColumnFit, AsksTheSystemOnlyAboutNewCharactersAndMeasuresEachRowAsItWould)
{
    MeasureContext dc;
    for (TColumnIndex column : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "column " << column);
        // Each row's width as the cache gave it is compared with the system's measure of the text.
        int rows = 0, unequal = 0;
        tree->OnMeasureTextWidth = [&](TBaseVirtualTree*, TCanvas*, PVirtualNode, TColumnIndex, core::StringView text,
                                       int& width) {
            ++rows;
            unequal += width != dc.SystemWidth(tree->Font(), text);
        };
        struct Fit {
            int width, queries;
            uint64_t systemMeasures;
        };
        std::vector<Fit> fits;
        for (uint32_t count : {1000u, 3000u, 9000u}) {
            tree->SetRootNodeCount(count);
            // The main column's widths are kept in the nodes: forgotten, so that every fit measures.
            tree->SetFontMetrics(tree->TextHeight(), tree->EllipsisWidth());
            queries = 0;
            const uint64_t before = tree->SystemTextMeasures();
            const int width = tree->GetMaxColumnWidth(column);
            fits.push_back({width, queries, tree->SystemTextMeasures() - before});
        }
        EXPECT_EQ(unequal, 0) << "of " << rows << " rows";
        EXPECT_EQ(rows, 1000 + 3000 + 9000);
        // One text a row; the system is asked about the characters once and about the font's first
        // texts, so that a larger list asks it nothing more.
        EXPECT_EQ(fits[0].queries, 1000);
        EXPECT_EQ(fits[1].queries, 3000);
        EXPECT_EQ(fits[2].queries, 9000);
        EXPECT_LE(fits[0].systemMeasures, 40u);
        EXPECT_EQ(fits[1].systemMeasures, 0u);
        EXPECT_EQ(fits[2].systemMeasures, 0u);
        // The widest row's width with the system's measure in place of the sum.
        tree->OnMeasureTextWidth = [&](TBaseVirtualTree*, TCanvas*, PVirtualNode, TColumnIndex, core::StringView text,
                                       int& width) { width = dc.SystemWidth(tree->Font(), text); };
        tree->SetFontMetrics(tree->TextHeight(), tree->EllipsisWidth());
        EXPECT_EQ(fits[2].width, tree->GetMaxColumnWidth(column));
        EXPECT_GT(fits[2].width, fits[0].width);
    }
}

// Texts in scripts whose widths the cache leaves to the system, one of each per row in turn.
core::String SystemRowText(uint32_t index)
{
    static const char16_t* const scripts[] = {
        u"\u0645\u062D\u0637\u0629 ", u"\u05EA\u05D7\u05E0\u05D4 ", u"\u0E2A\u0E16\u0E32\u0E19\u0E35 ",
        u"\u0928\u092E\u0938\u094D\u0924\u0947 ", u"e\u0301\u0308 ", u"节点\U0002000B ", u"a\u200Db ", u"ab\u00ADc ",
    };
    return core::String(scripts[index % std::size(scripts)]) + core::IntToStr(int64_t(index % 1000));
}

// What the probe window does when another thread's message reaches it.
std::function<void()>* g_probe = nullptr;
LRESULT CALLBACK ProbeProcedure(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (msg == WM_APP && g_probe) {
        (*g_probe)();
        return 0;
    }
    return DefWindowProcW(window, msg, wparam, lparam);
}

// Texts that the system must measure are measured on threads of their own while the window answers
// what is sent to it: the fit is the system's own measure of the widest row, the window's thread
// asks the system about none of them, and a fit asked for meanwhile measures here instead of
// waiting in turn, while the header's fit of a column refuses to start.
TEST_F(ColumnFit, TextsLeftToTheSystemAreMeasuredAwayWhileTheWindowAnswers)
{
    MeasureContext dc;
    tree->OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, TVSTTextType, core::String& text) {
        ++queries;
        text = SystemRowText(node->Index);
    };
    const auto systemFit = [&](TColumnIndex column) {
        tree->OnMeasureTextWidth = [&](TBaseVirtualTree*, TCanvas* canvas, PVirtualNode, TColumnIndex,
                                       core::StringView text, int& width) { width = dc.SystemWidth(canvas->Font(), text); };
        tree->SetFontMetrics(tree->TextHeight(), tree->EllipsisWidth());
        const int width = tree->GetMaxColumnWidth(column);
        tree->OnMeasureTextWidth = nullptr;
        tree->SetFontMetrics(tree->TextHeight(), tree->EllipsisWidth());
        return width;
    };

    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = ProbeProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"ColumnFitProbe";
    RegisterClassW(&windowClass);
    const HWND probe = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       windowClass.hInstance, nullptr);
    ASSERT_NE(probe, nullptr);

    const struct {
        const char* name;
        uint32_t rows;
        bool bold;        // odd rows painted bold: measured on this thread by the cache
        bool sendsMeanwhile;
    } cases[] = {
        {"a few rows, measured at the end", 50, false, false},
        {"rows of many batches", 20000, false, true},
        {"rows of two fonts", 20000, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tree->SetRootNodeCount(c.rows);
        if (c.bold) {
            tree->OnPaintText = [](TBaseVirtualTree*, TCanvas* canvas, PVirtualNode node, TColumnIndex, TVSTTextType) {
                if (node->Index % 2)
                    canvas->Font().SetStyle(ui::fsBold);
            };
        }
        const int expected = systemFit(0);
        std::atomic<bool> answered{false};
        int nestedFit = -1, widthAfterRefusedFit = -1, widthBefore = tree->Header().Columns()[0].Width();
        uint64_t nestedMeasures = 0;
        int nestedQueries = 0;
        std::function<void()> duringFit = [&] {
            if (!tree->ColumnFitRunning() || answered)
                return;
            const uint64_t nestedBefore = tree->SystemTextMeasures();
            const int queriesBefore = queries;
            nestedFit = tree->GetMaxColumnWidth(0);
            nestedMeasures = tree->SystemTextMeasures() - nestedBefore;
            nestedQueries = queries - queriesBefore;
            tree->Header().AutoFitColumns(false, smaUseColumnOption, 0, 0);
            widthAfterRefusedFit = tree->Header().Columns()[0].Width();
            answered = true;
        };
        g_probe = &duringFit;
        // Another thread sends the probe window a message until one was handled while the fit
        // waited for its threads. Its first message waits for this thread when the fit starts.
        std::optional<testwait::Asker> sender;
        if (c.sendsMeanwhile) {
            sender.emplace(
                [&] {
                    if (!answered)
                        SendMessageTimeoutW(probe, WM_APP, 0, 0, SMTO_NORMAL, UINT(testwait::ScaledMs(5000)), nullptr);
                },
                std::chrono::milliseconds(1));
        }
        const uint64_t before = tree->SystemTextMeasures();
        queries = 0;
        const int fit = tree->GetMaxColumnWidth(0);
        const uint64_t measuredHere = tree->SystemTextMeasures() - before - nestedMeasures;
        if (sender)
            sender->Stop();
        g_probe = nullptr;
        tree->OnPaintText = nullptr;
        EXPECT_EQ(fit, expected);
        // Each row once, and the rows in view as the window painted them meanwhile.
        EXPECT_GE(queries - nestedQueries, int(c.rows));
        EXPECT_LE(queries - nestedQueries, int(c.rows) + 200);
        // Only the bold rows' texts, measured whole by the cache here.
        EXPECT_LE(measuredHere, c.bold ? uint64_t(c.rows / 2 + 64) : uint64_t(64));
        if (c.sendsMeanwhile) {
            EXPECT_TRUE(answered.load()) << "nothing was answered while the threads measured";
            EXPECT_EQ(nestedFit, expected);
            EXPECT_EQ(widthAfterRefusedFit, widthBefore);
        }
    }
    DestroyWindow(probe);
    UnregisterClassW(windowClass.lpszClassName, windowClass.hInstance);
}

// A context the system refuses to a measuring thread leaves its texts to the window's thread: the
// fit is still the system's own measure of the widest row.
std::atomic<int> g_refused{0};
HDC RefuseContext()
{
    ++g_refused;
    return nullptr;
}

TEST_F(ColumnFit, TextsNoThreadCouldMeasureAreMeasuredOnTheWindowsThread)
{
    MeasureContext dc;
    tree->OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, TVSTTextType, core::String& text) {
        ++queries;
        text = SystemRowText(node->Index);
    };
    const struct {
        const char* name;
        uint32_t rows;
    } cases[] = {
        {"a few rows, measured at the end", 50},
        {"rows of many batches", 20000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tree->SetRootNodeCount(c.rows);
        tree->OnMeasureTextWidth = [&](TBaseVirtualTree*, TCanvas* canvas, PVirtualNode, TColumnIndex,
                                       core::StringView text, int& width) { width = dc.SystemWidth(canvas->Font(), text); };
        tree->SetFontMetrics(tree->TextHeight(), tree->EllipsisWidth());
        const int expected = tree->GetMaxColumnWidth(0);
        tree->OnMeasureTextWidth = nullptr;
        tree->SetFontMetrics(tree->TextHeight(), tree->EllipsisWidth());
        g_refused = 0;
        TextWidthWorkers::SetContextMaker(RefuseContext);
        const int fit = tree->GetMaxColumnWidth(0);
        TextWidthWorkers::SetContextMaker(nullptr);
        EXPECT_EQ(fit, expected);
        if (c.rows > TextWidthWorkers::kBatchTexts) {
            EXPECT_GT(g_refused.load(), 0) << "no thread asked for a context";
        }
    }
}

} // namespace
} // namespace treeview::test
