// Benchmark of the drag image: 1,000 moves of 3 pixels (strips of the saved background copied)
// against 1,000 forced full updates of a 200 x 350 image, and rendering the selected rows into the
// drag image on a 1,000,000-node tree against a 100-node tree (only the rows around the hot spot
// are painted, so the two should cost about the same). Prints the times and their ratios.
// Run under Wine: scripts/wine-run build/win/bench/drag_bench.exe
#include "treeview/string_tree.h"
#include "ui/application.h"
#include "ui/form.h"
#include "bench/timing.h"
#include "bench/treeform.h"

#include <cstdio>

using namespace treeview;

namespace {

// Each figure is the fastest of the batches, so that other load on the machine weighs less.
constexpr int kBatches = 5;
constexpr int kMoves = 1000;

struct TreeBench : bench::TreeOnForm {
    explicit TreeBench(uint32_t nodes)
    {
        tree->SetDefaultNodeHeight(20);
        tree->OnGetText = [](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, TVSTTextType, core::String& text) {
            text = u"node " + core::IntToStr(node->Index);
        };
        form->Show();
        SetNodeCount(nodes);
        ScrollToMiddle();
        ui::App().ProcessMessages();
    }

    double Prepare()
    {
        return bench::Fastest(kBatches, [this] {
            for (int i = 0; i < 50; ++i) {
                tree->PrepareDragImage(TPoint{100, 10}, nullptr);
                tree->DragImage().EndDrag();
            }
        });
    }
};

} // namespace

int wmain()
{
    ui::Form screen;
    screen.SetBounds(0, 0, 800, 600);
    screen.Show();
    ui::App().ProcessMessages();

    ui::Bitmap picture(200, 350, ui::pf24bit);
    picture.Canvas().SetBrushColor(0x3366CC);
    picture.Canvas().FillRect(RECT{0, 0, 200, 350});
    TVTDragImage image(nullptr);
    const POINT hotSpot{300, 250};
    image.PrepareDrag(picture, POINT{200, 75}, hotSpot, nullptr);
    image.ShowDragImage();
    const double incremental = bench::Fastest(kBatches, [&] {
        for (int i = 0; i < kMoves; ++i) {
            const int step = (i / 20) % 2 ? -3 : 3; // back and forth, staying on the screen
            const POINT last{image.ImagePosition().x + 100, image.ImagePosition().y + 175};
            image.DragTo(POINT{last.x + step, last.y}, false);
        }
    });
    const double full = bench::Fastest(kBatches, [&] {
        const POINT p{image.ImagePosition().x + 100, image.ImagePosition().y + 175};
        for (int i = 0; i < kMoves; ++i)
            image.DragTo(p, true);
    });
    image.EndDrag();
    std::printf("drag image, %d moves of 3 px: %.4f s; %d full updates: %.4f s; ratio %.3f (target <= 0.5)\n", kMoves,
                incremental, kMoves, full, incremental / full);

    double large, small;
    {
        TreeBench bench(1000000);
        large = bench.Prepare();
    }
    {
        TreeBench bench(100);
        small = bench.Prepare();
    }
    std::printf("PrepareDragImage x50: 1,000,000 nodes %.4f s, 100 nodes %.4f s, ratio %.2f (target <= 2)\n", large,
                small, large / small);
    return 0;
}
