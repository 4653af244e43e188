// Benchmark of a column fit over rows whose texts the width cache leaves to the system (right-to-left
// and complex scripts, combining marks, surrogate pairs, joiners, format characters): GetMaxColumnWidth
// of the names column of a string tree of 1,000,000 such rows, which measures those texts on threads
// of their own while the window's thread answers. Baseline in the same round: the fit with every text
// measured on the window's thread (a width handler assigned keeps the fit there), over the first
// 100,000 rows, a row's cost compared. Printed besides: the window's longest silence during the fit,
// as another thread that keeps sending it a message sees it.
// Checks: both fits equal the system's measure of the widest row.
// Run under Wine: scripts/bench.sh column_fit_scripts_bench [rows] [rounds]
#include "treeview/string_tree.h"
#include "ui/application.h"
#include "core/thread.h"
#include "bench/timing.h"
#include "bench/treeform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <iterator>
#include <thread>
#include <vector>

using namespace treeview;

namespace {

constexpr double kTarget = 1.0;           // the fit a row at most as long as on the window's thread
constexpr double kSilenceTarget = 1.0;    // seconds
constexpr uint32_t kWindowThreadRows = 100000;
constexpr uint32_t kNumbers = 1000;

const char16_t* const kScripts[] = {
    u"\u0645\u062D\u0637\u0629 \u0627\u0644\u0642\u0627\u0647\u0631\u0629 ",       // Arabic
    u"\u05EA\u05D7\u05E0\u05EA \u05D7\u05D9\u05E4\u05D4 ",                         // Hebrew
    u"\u0E2A\u0E16\u0E32\u0E19\u0E35\u0E01\u0E23\u0E38\u0E07\u0E40\u0E17\u0E1E ",  // Thai
    u"\u0926\u093F\u0932\u094D\u0932\u0940 \u0928\u094B\u0921 ",                   // Devanagari
    u"\u0995\u09B2\u0995\u09BE\u09A4\u09BE ",                                      // Bengali
    u"\u1780\u17D2\u179A\u17BB\u1784 ",                                            // Khmer
    u"Ecole\u0301 Noe\u0308l ",                                                    // combining marks
    u"\u8282\u70B9\U0002000B\U0002A6A5 ",                                          // surrogate pairs
    u"\u4E0A\u200D\u6D77\u200C\u7535\u4FE1 ",                                      // joiners
    u"\u202B\u0627\u0628\u202C node ",                                             // embedding controls
    u"soft\u00ADhyphen ",                                                          // format characters
    u"\u1100\u1161\u11A8\u1102\u1165 ",                                            // Hangul jamo
};
constexpr uint32_t kScriptCount = uint32_t(std::size(kScripts));

core::String RowText(uint32_t index)
{
    return core::String(kScripts[index % kScriptCount]) + core::IntToStr(int64_t(index / kScriptCount % kNumbers));
}

struct Bench : bench::NodeListOnForm {
    explicit Bench(uint32_t count)
    {
        tree->OnGetText = [](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, TVSTTextType, core::String& text) {
            text = RowText(node->Index);
        };
        Show(count);
    }

    // The widest of the first `rows` rows' texts as the system measures them, with the text margins.
    int Expected(uint32_t rows)
    {
        int widest = 0;
        for (uint32_t i = 0; i < std::min(rows, kScriptCount * kNumbers); ++i)
            widest = std::max(widest, SystemWidth(RowText(i)));
        return 2 * tree->TextMargin() + widest;
    }

    // The names column's fit; on the window's thread alone when asked (a width handler that keeps
    // the width keeps the fit there).
    int NamesFit(bool windowThread)
    {
        if (windowThread)
            tree->OnMeasureTextWidth = [](TBaseVirtualTree*, TCanvas*, PVirtualNode, TColumnIndex, core::StringView,
                                          int&) {};
        const int width = Fit(0);
        tree->OnMeasureTextWidth = nullptr;
        return width;
    }
};

// A window of this thread that another thread keeps sending a message to, as the system does to find
// programs that hang: the longest wait for an answer.
class Asker {
public:
    Asker() : m_window(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr))
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                const auto start = std::chrono::steady_clock::now();
                DWORD_PTR result = 0;
                SendMessageTimeoutW(m_window, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &result);
                const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                m_longest = std::max(m_longest.load(), waited);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            m_done = true;
        });
    }
    // The longest wait; the asking stops.
    double Stop()
    {
        m_stop = true;
        while (!m_done) {
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        m_thread.join();
        DestroyWindow(m_window);
        return m_longest;
    }

private:
    HWND m_window;
    std::atomic<bool> m_stop{false}, m_done{false};
    std::atomic<double> m_longest{0};
    std::thread m_thread;
};

} // namespace

int wmain(int argc, wchar_t** argv)
{
    core::SetMainThread();
    const uint32_t count = argc > 1 ? uint32_t(std::wcstoul(argv[1], nullptr, 10)) : 1000000;
    const int rounds = argc > 2 ? std::max(1, _wtoi(argv[2])) : 3;
    Bench bench(count);
    const uint32_t windowRows = std::min(count, kWindowThreadRows);
    std::printf("%u rows of %u scripts, %d rounds, %u processors\n", count, kScriptCount, rounds,
                std::thread::hardware_concurrency());
    const int expected = bench.Expected(count);
    bench::Check(bench.NamesFit(false) == expected, "the fit is the widest row's width as the system measures it");

    std::vector<double> ratios, fits, windowFits, silences;
    for (int round = 0; round < rounds; ++round) {
        bench.tree->SetRootNodeCount(windowRows);
        int width = 0;
        const double window = bench::Seconds([&] { width = bench.NamesFit(true); });
        bench::Check(width == bench.Expected(windowRows), "the window thread's fit is the system's measure");
        bench.SetNodeCount(count);
        Asker asker;
        const double fit = bench::Seconds([&] { width = bench.NamesFit(false); });
        silences.push_back(asker.Stop());
        bench::Check(width == expected, "the same fit each round");
        fits.push_back(fit);
        windowFits.push_back(window);
        ratios.push_back((fit / count) / (window / windowRows));
    }
    const double ratio = bench::Median(ratios), silence = bench::Median(silences);
    std::printf("fit of %u rows: %.3f s (%.3f us a row); on the window's thread %.3f us a row (%u rows)\n", count,
                bench::Median(fits), bench::Median(fits) / count * 1e6, bench::Median(windowFits) / windowRows * 1e6,
                windowRows);
    bench::PrintSpread("fit / window-thread fit, a row", ratios);
    bench::PrintSpread("longest silence of the window, s", silences);
    std::printf("ratio: %.2f (target <= %.1f) %s\n", ratio, kTarget, bench::Verdict(ratio, kTarget));
    std::printf("longest silence: %.3f s (target <= %.1f s) %s\n", silence, kSilenceTarget,
                bench::Verdict(silence, kSilenceTarget));
    return 0;
}
