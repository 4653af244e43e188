// The node image lists the tree holds (it hears of their changes and of their end), and the copy of
// a tree's drawing properties.
#include "treeview/custom_tree_control.h"

namespace treeview {

void TCustomVirtualTreeControl::SwapImageList(TCustomImageList*& field, ui::ChangeLink& link, TCustomImageList* value)
{
    if (value == field)
        return;
    if (TCustomImageList* old = field) {
        // (A list that is being freed has dropped its change links already.)
        if (ui::ImageList* sender = link.Sender())
            sender->UnRegisterChanges(&link);
        field = nullptr;
        // The free notice is one per pair of components: keep it while the list serves elsewhere.
        if (!HoldsImageList(old))
            old->RemoveFreeNotification(this);
    }
    field = value;
    if (value) {
        if (!link.OnChange)
            link.OnChange = [this] {
                if (!TBaseVirtualTree::Destroying())
                    Invalidate();
            };
        value->RegisterChanges(&link);
        value->FreeNotification(this);
    }
    if (!TBaseVirtualTree::Destroying())
        Invalidate();
}

bool TCustomVirtualTreeControl::HoldsImageList(const ui::ImageList* list) const
{
    return list && (list == m_images || list == m_state_images || list == Header().Images() ||
                    TVirtualTreeControl::HoldsImageList(list));
}

bool TCustomVirtualTreeControl::DropReference(core::Component* component)
{
    bool dropped = false;
    if (m_images && component == static_cast<core::Component*>(m_images)) {
        SetImages(nullptr);
        dropped = true;
    }
    if (m_state_images && component == static_cast<core::Component*>(m_state_images)) {
        SetStateImages(nullptr);
        dropped = true;
    }
    return TVirtualTreeControl::DropReference(component) || dropped;
}

void TCustomVirtualTreeControl::Assign(const TVirtualTreeControl& source)
{
    TVirtualTreeControl::Assign(source);
    auto* tree = dynamic_cast<const TCustomVirtualTreeControl*>(&source);
    if (!tree)
        return;
    m_background.Assign(tree->m_background);
    SetImages(tree->m_images);
    SetStateImages(tree->m_state_images);
    SetNodeAlignment(tree->m_node_alignment);
    SetSelectionCurveRadius(tree->m_selection_curve_radius);
    Invalidate();
}

} // namespace treeview
