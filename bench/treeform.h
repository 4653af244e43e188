// The string tree the Windows tree benchmarks measure: 400 x 500 on a form of its own, with what the
// client's node list draws in it and the set-up a large tree needs before it is timed; and the node
// list itself as the column fit benchmarks measure it.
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

// The client's node list: four columns in report mode with its header, selection and paint options,
// rows 20 high, no margin; and the system's own measure of a text in the tree's font.
struct NodeListOnForm : TreeOnForm {
    HDC dc = CreateCompatibleDC(nullptr);

    NodeListOnForm()
    {
        using namespace treeview;
        TVTHeader& header = tree->Header();
        header.SetOptions(hoColumnResize | hoDblClickResize | hoDrag | hoShowSortGlyphs | hoVisible);
        for (int width : {170, 80, 60, 60})
            header.Columns().Add().SetWidth(width);
        tree->TreeOptions().SetMiscOptions(TVTMiscOptions(toReportMode | toFullRepaintOnResize | toToggleOnDblClick));
        tree->TreeOptions().SetSelectionOptions(toFullRowSelect | toSiblingSelectConstraint);
        tree->TreeOptions().SetPaintOptions(toHideFocusRect | toShowHorzGridLines | toShowTreeLines | toThemeAware |
                                            toUseBlendedImages);
        tree->SetDefaultNodeHeight(20);
        tree->SetMargin(0);
    }
    ~NodeListOnForm() { DeleteDC(dc); }

    // The form shown with the node list's header, then the rows set: called once the benchmark has
    // made what it shows (a fit's times move with where the rows' texts lie on the heap).
    void Show(uint32_t rows)
    {
        form->Show();
        tree->Header().SetHeight(22);
        SetNodeCount(rows);
    }

    int SystemWidth(core::StringView text)
    {
        const HGDIOBJ old = SelectObject(dc, tree->Font().Handle());
        SIZE size{};
        GetTextExtentPoint32W(dc, reinterpret_cast<const wchar_t*>(text.data()), int(text.size()), &size);
        SelectObject(dc, old);
        return size.cx;
    }

    // The fit of the column; the main column's widths kept in the nodes are forgotten first, so that
    // every fit measures every row.
    int Fit(treeview::TColumnIndex column)
    {
        tree->SetFontMetrics(tree->TextHeight(), tree->EllipsisWidth());
        return tree->GetMaxColumnWidth(column);
    }
};

} // namespace bench
