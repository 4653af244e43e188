// Benchmark of the content export: rows of four columns through the text, CSV, HTML and RTF
// exporters, against a loop that asks OnGetText for the same texts and joins them, measured in the
// same run; then the export of 100,000 rows against 10,000 (the exporters must stay linear).
// Run under Wine: scripts/wine-run build/win/bench/export_bench.exe
#include "treeview/string_tree.h"
#include "ui/application.h"
#include "ui/form.h"
#include "core/codepage.h"
#include "core/thread.h"
#include "bench/timing.h"

#include <cstdio>
#include <memory>

using namespace treeview;
using namespace bench;

namespace {

// Each figure is the fastest of the rounds.
constexpr int kRounds = 3;

struct Bench {
    std::unique_ptr<ui::Form> form{new ui::Form()};
    TVirtualStringTree* tree;

    explicit Bench(uint32_t rows)
    {
        tree = new TVirtualStringTree(form.get());
        tree->SetParent(form.get());
        tree->SetBounds(0, 0, 400, 300);
        for (int width : {170, 80, 60, 60})
            tree->Header().Columns().Add().SetWidth(width);
        tree->OnGetText = [](TBaseVirtualTree*, PVirtualNode node, TColumnIndex column, TVSTTextType, core::String& text) {
            text = column == 1 ? core::IntToStr(node->Index % 500) : u"节点" + core::IntToStr(node->Index);
        };
        tree->SetRootNodeCount(rows);
        tree->ValidateNode(nullptr, true);
    }
    ~Bench() { tree->OnGetText = nullptr; }

    // What any exporter must do at least: every text asked for and joined.
    size_t Joined()
    {
        core::String out;
        for (PVirtualNode node = tree->GetFirst(); node; node = tree->GetNext(node)) {
            for (TColumnIndex column = 0; column < 4; ++column) {
                out += tree->Text(node, column);
                out += u'\t';
            }
            out += u"\r\n";
        }
        return core::ToAnsi(out).size();
    }
};

} // namespace

int wmain()
{
    core::SetMainThread();
    double text, csv, html, rtf, baseline, small, large;
    double faults[5] = {};  // a round's page faults: joined, text, CSV, HTML, RTF
    {
        Bench bench(100000);
        baseline = Fastest(kRounds, [&] { bench.Joined(); }, &faults[0]);
        text = Fastest(kRounds, [&] { bench.tree->ContentToText(tstAll, '\t'); }, &faults[1]);
        csv = Fastest(kRounds, [&] { bench.tree->ContentToText(tstAll, ","); }, &faults[2]);
        html = Fastest(kRounds, [&] { bench.tree->ContentToHTML(tstAll); }, &faults[3]);
        rtf = Fastest(kRounds, [&] { bench.tree->ContentToRTF(tstAll); }, &faults[4]);
        large = text + html + rtf;
    }
    {
        Bench bench(10000);
        small = Fastest(kRounds, [&] { bench.tree->ContentToText(tstAll, '\t'); }) +
                Fastest(kRounds, [&] { bench.tree->ContentToHTML(tstAll); }) +
                Fastest(kRounds, [&] { bench.tree->ContentToRTF(tstAll); });
    }
    std::printf("100,000 rows x 4 columns: joined texts %.3f s\n", baseline);
    std::printf("text %.2f, CSV %.2f (targets <= 2); HTML %.2f, RTF %.2f (targets <= 5)\n", text / baseline,
                csv / baseline, html / baseline, rtf / baseline);
    std::printf("page faults a round: joined %.0f, text %.0f, CSV %.0f, HTML %.0f, RTF %.0f\n", faults[0], faults[1],
                faults[2], faults[3], faults[4]);
    std::printf("100,000 rows against 10,000: %.2f (target <= 12)\n", small > 0 ? large / small : 0);
    return 0;
}
