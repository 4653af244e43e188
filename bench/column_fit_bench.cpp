// Benchmark of a column fit: GetMaxColumnWidth of one column of a string tree of 1,000,000 rows set
// up as the client's node list (the header's double-click fit), over the client's kind of texts:
// Chinese area and node names in the first column, addresses in the second. Baseline in the same
// round: the tree's own walk of the same rows, asking each row's text (GetFirstVisible, GetNextVisible,
// Text). Also printed: the fit with every text measured by the system (GetTextExtentPoint32W, the
// font selected for each text) over the first 100,000 rows, for its cost a row.
// Checks: every sampled row's text width, and the fit's result, equal the system's measure.
// Run under Wine: scripts/bench.sh column_fit_bench [rows] [rounds]
#include "treeview/string_tree.h"
#include "ui/application.h"
#include "core/thread.h"
#include "bench/timing.h"
#include "bench/treeform.h"

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

using namespace treeview;

namespace {

constexpr double kTarget = 1.5;
// The system's measure is timed over this many rows only: it takes microseconds a row.
constexpr uint32_t kSystemRows = 100000;

struct Row {
    core::String name, address;
};

// Names such as "华东上海电信节点37" and addresses such as "218.75.3.41"; one row's name is the
// longest, so that the fit's result is known.
std::vector<Row> MakeRows(uint32_t count, uint32_t& widest)
{
    static const char16_t* regions[] = {u"华东", u"华南", u"华北", u"西南", u"东北", u"西北", u"华中"};
    static const char16_t* cities[] = {u"上海", u"杭州", u"广州", u"深圳", u"北京", u"天津", u"成都",
                                       u"重庆", u"沈阳", u"西安", u"武汉", u"南京", u"苏州", u"厦门"};
    static const char16_t* carriers[] = {u"电信", u"联通", u"移动", u"教育网", u"双线"};
    std::vector<Row> rows(count);
    for (uint32_t i = 0; i < count; ++i) {
        rows[i].name = core::String(regions[i % 7]) + cities[i / 7 % 14] + carriers[i / 98 % 5] + u"节点" +
                       core::IntToStr(int64_t(i % 1000));
        rows[i].address = core::IntToStr(int64_t(58 + i % 170)) + u"." + core::IntToStr(int64_t(i / 170 % 256)) + u"." +
                          core::IntToStr(int64_t(i / 43520 % 256)) + u"." + core::IntToStr(int64_t(1 + i % 254));
    }
    widest = count / 3 * 2;
    rows[widest].name = u"华东上海电信节点(备用线路)一号机房" + core::IntToStr(int64_t(widest));
    rows[widest].address = u"218.255.255.254:65535";
    return rows;
}

struct Bench : bench::NodeListOnForm {
    uint32_t widest = 0;   // set by MakeRows
    std::vector<Row> rows;

    explicit Bench(uint32_t count) : rows(MakeRows(count, widest))
    {
        tree->OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex column, TVSTTextType,
                                 core::String& text) {
            const Row& row = rows[node->Index];
            text = column == 0 ? row.name : column == 1 ? row.address : core::String();
        };
        DrawBands();
        Show(count);
    }

    size_t Walk(TColumnIndex column)
    {
        size_t letters = 0;
        for (PVirtualNode node = tree->GetFirstVisible(nullptr, true); node; node = tree->GetNextVisible(node, true))
            letters += tree->Text(node, column).size();
        return letters;
    }

    // Every 97th row and the widest measured as the system does; the fit is the widest row's text
    // with the text margins.
    void Check(TColumnIndex column, int fit)
    {
        int unequal = 0, sampled = 0;
        for (PVirtualNode node = tree->GetFirst(); node; node = tree->GetNextSibling(node)) {
            if (node->Index % 97 && node->Index != widest)
                continue;
            const core::String text = tree->Text(node, column);
            ++sampled;
            unequal += tree->ComputeTextWidth(nullptr, node, column, text) != 2 * tree->TextMargin() + SystemWidth(text);
        }
        std::printf("  column %d: %d of %d sampled rows measured otherwise than by the system\n", column, unequal,
                    sampled);
        bench::Check(unequal == 0, "every sampled row's width is the system's");
        const Row& row = rows[widest];
        const int expected = 2 * tree->TextMargin() + SystemWidth(column == 0 ? row.name : row.address);
        std::printf("  column %d: fit %d, widest row by the system %d\n", column, fit, expected);
        bench::Check(fit == expected, "the fit is the widest row's width as the system measures it");
    }
};

} // namespace

int wmain(int argc, wchar_t** argv)
{
    core::SetMainThread();
    const uint32_t count = argc > 1 ? uint32_t(std::wcstoul(argv[1], nullptr, 10)) : 1000000;
    const int rounds = argc > 2 ? std::max(1, _wtoi(argv[2])) : 5;
    Bench bench(count);
    std::printf("%u rows, %d rounds\n", count, rounds);
    const int nameFit = bench.Fit(0), addressFit = bench.Fit(1);   // warm: the advances are asked once
    bench.Check(0, nameFit);
    bench.Check(1, addressFit);

    std::vector<double> ratios, addressRatios, fits, walks, addressFits;
    size_t letters = 0;
    for (int round = 0; round < rounds; ++round) {
        const double walk = bench::Seconds([&] { letters = bench.Walk(0); });
        const double fit = bench::Seconds([&] { bench::Check(bench.Fit(0) == nameFit, "the same fit each round"); });
        const double addressWalk = bench::Seconds([&] { letters += bench.Walk(1); });
        const double addressFit1 = bench::Seconds([&] { bench::Check(bench.Fit(1) == addressFit, "the same fit"); });
        ratios.push_back(fit / walk);
        addressRatios.push_back(addressFit1 / addressWalk);
        fits.push_back(fit);
        walks.push_back(walk);
        addressFits.push_back(addressFit1);
    }

    // The fit with each text measured by the system, over the first rows only.
    bench.tree->SetRootNodeCount(std::min(count, kSystemRows));
    bench.tree->OnMeasureTextWidth = [&](TBaseVirtualTree*, TCanvas*, PVirtualNode, TColumnIndex, core::StringView text,
                                         int& width) { width = bench.SystemWidth(text); };
    const double system = bench::Seconds([&] { (void)bench.Fit(0); });
    bench.tree->OnMeasureTextWidth = nullptr;
    const double systemRows = double(std::min(count, kSystemRows));

    const double ratio = bench::Median(ratios);
    std::printf("names column: fit %.3f s (%.3f us a row), walk %.3f s\n", bench::Median(fits),
                bench::Median(fits) / count * 1e6, bench::Median(walks));
    bench::PrintSpread("fit / walk, names", ratios);
    std::printf("addresses column: fit %.3f s\n", bench::Median(addressFits));
    bench::PrintSpread("fit / walk, addresses", addressRatios);
    std::printf("each text measured by the system: %.3f us a row (%.0f rows), the fit %.1f times faster\n",
                system / systemRows * 1e6, systemRows, (system / systemRows) / (bench::Median(fits) / count));
    std::printf("ratio: %.2f (target <= %.1f) %s\n", ratio, kTarget, bench::Verdict(ratio, kTarget));
    return 0;
}
