// The owner-draw tree.
#include "treeview/draw_tree.h"

namespace treeview {

TCanvas& TCustomVirtualDrawTree::OwnCanvas()
{
    if (!m_own_canvas) {
        m_own_bitmap = std::make_unique<ui::Bitmap>(1, 1, ui::pf32bit);
        m_own_canvas = std::make_unique<TCanvas>(m_own_bitmap->Canvas().Handle());
        m_own_canvas->Font().Assign(Font());
    }
    return *m_own_canvas;
}

// Each event below may come after a handler of the same paint, width or hint deleted the node (or
// everything): a deleted node is not asked about again.
void TCustomVirtualDrawTree::PaintNodeContent(TVTPaintInfo& info)
{
    if (OnDrawNode && !IsDeletedNode(info.Node))
        OnDrawNode(this, info);
}

int TCustomVirtualDrawTree::NodeWidthOnCanvas(TCanvas* canvas, PVirtualNode node, TColumnIndex column)
{
    int width = 2 * TextMargin();
    if (OnGetNodeWidth && !IsDeletedNode(node))
        OnGetNodeWidth(this, canvas ? canvas : &OwnCanvas(), node, column, width);
    return width;
}

int TCustomVirtualDrawTree::DoGetNodeWidth(PVirtualNode node, TColumnIndex column)
{
    return NodeWidthOnCanvas(nullptr, node, column);
}

TPoint TCustomVirtualDrawTree::QueryContentMargin(PVirtualNode node, TColumnIndex column,
                                                  TVTCellContentMarginType type, TCanvas* canvas)
{
    ReleaseScope releaseScope(*this);
    TPoint margin{};
    if (OnGetCellContentMargin && !IsDeletedNode(node))
        OnGetCellContentMargin(this, canvas ? canvas : &OwnCanvas(), node, column, type, margin);
    return margin;
}

void TCustomVirtualDrawTree::QueryHintSize(PVirtualNode node, TColumnIndex column, TRect& r)
{
    ReleaseScope releaseScope(*this);
    if (OnGetHintSize && !IsDeletedNode(node))
        OnGetHintSize(this, node, column, r);
}

void TCustomVirtualDrawTree::DrawHint(TCanvas* canvas, PVirtualNode node, const TRect& r, TColumnIndex column)
{
    // Also reached from the hint window's painting, outside any call of the tree.
    ReleaseScope releaseScope(*this);
    if (OnDrawHint && !IsDeletedNode(node))
        OnDrawHint(this, canvas, node, r, column);
}

} // namespace treeview
