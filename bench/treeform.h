// The string tree the Windows tree benchmarks measure: 400 x 500 on a form of its own, with what the
// client's node list draws in it and the set-up a large tree needs before it is timed.
#pragma once

#include "treeview/string_tree.h"
#include "ui/application.h"
#include "ui/form.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace bench {

struct TreeOnForm {
    std::unique_ptr<ui::Form> form{new ui::Form()};
    treeview::TVirtualStringTree* tree;

    TreeOnForm()
    {
        form->SetClientSize(400, 500);
        tree = new treeview::TVirtualStringTree(form.get());
        tree->SetParent(form.get());
        tree->SetBounds(0, 0, 400, 500);
    }
    // No handler runs while the form takes the tree down.
    ~TreeOnForm()
    {
        tree->OnGetText = nullptr;
        tree->OnDrawText = nullptr;
    }

    // The root nodes set; a large tree then waits (at most 30 s) for the background thread to build
    // its position cache, which a timed pass would otherwise meet half built.
    void SetNodeCount(uint32_t nodes)
    {
        tree->SetRootNodeCount(nodes);
        const auto start = std::chrono::steady_clock::now();
        while (nodes > treeview::CacheThreshold && !(tree->TreeStates() & treeview::tsUseCache) &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
            ui::App().ProcessMessages();
    }

    // Scrolled to the middle, the top row focused and selected.
    void ScrollToMiddle()
    {
        tree->SetOffsetY(-int(tree->RangeY() / 2));
        tree->SetFocusedNode(tree->TopNode());
        tree->SetSelected(tree->FocusedNode(), true);
    }

    // The node list's colour bands behind each cell's text.
    void DrawBands()
    {
        tree->OnDrawText = [](treeview::TBaseVirtualTree*, treeview::TCanvas* canvas, treeview::PVirtualNode node,
                              treeview::TColumnIndex, core::StringView, const treeview::TRect& r, bool&) {
            static const ui::Color bands[] = {RGB(180, 255, 155), RGB(237, 255, 140), RGB(252, 200, 123),
                                              RGB(255, 93, 82)};
            canvas->SetBrushColor(bands[node->Index % 4]);
            canvas->FillRect(RECT{r.Left - 4, r.Top, r.Right + 4, r.Bottom});
        };
    }
};

} // namespace bench
