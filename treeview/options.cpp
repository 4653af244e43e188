// Option sets of the tree: defaults, and the reactions of a changed set.
#include "treeview/options.h"
#include "treeview/virtual_tree.h"
#include "core/string.h"

namespace treeview {

// Changes one option set of a tree and makes the tree react to the flags that differ. The setters
// return at once when the value is equal, except the animation one, which just stores. Otherwise
// they store first and then call the owner, so that code reading the options during the reaction
// sees the new set. Repainting waits for a window handle, and most reactions are skipped while the
// tree is loading.
TCustomVirtualTreeOptions::TCustomVirtualTreeOptions(TBaseVirtualTree* owner) : m_owner(owner) {}

void TCustomVirtualTreeOptions::SetPaintOptions(TVTPaintOptions value)
{
    TVTPaintOptions old = PaintOptions();
    if (value == old)
        return;
    m_paint.store(value, std::memory_order_relaxed);
    TBaseVirtualTree* tree = m_owner;
    if (!tree || tree->Loading())
        return;
    // Exclusive or leaves just the flags that flipped, either way: from 7008 to 6976 it gives 32,
    // toShowButtons, so the tree is merely invalidated.
    TVTPaintOptions changed = value ^ old;
    if (changed & toShowHiddenNodes)
        tree->ShowHiddenNodesChanged();   // counts follow the option also without a window
    if (!tree->WindowPort().HandleAllocated())
        return;
    // One call is enough when several flags change: the theme reaction takes the place of the
    // plain repaint.
    if (changed & (toThemeAware | toUseExplorerTheme)) {
        tree->ThemeOptionsChanged(value);
    } else if (!(changed & toShowHiddenNodes)) {
        tree->Invalidate();
    }
}

void TCustomVirtualTreeOptions::SetAnimationOptions(TVTAnimationOptions value) { m_animation.store(value, std::memory_order_relaxed); }

void TCustomVirtualTreeOptions::SetAutoOptions(TVTAutoOptions value)
{
    TVTAutoOptions old = AutoOptions();
    if (value == old)
        return;
    m_auto.store(value, std::memory_order_relaxed);
    // Of this set, only toAutoSpanColumns causes a repaint here; the other flags are just stored.
    if (m_owner && !m_owner->Loading() && ((value ^ old) & toAutoSpanColumns) && m_owner->WindowPort().HandleAllocated())
        m_owner->Invalidate();
}

void TCustomVirtualTreeOptions::SetSelectionOptions(TVTSelectionOptions value)
{
    TVTSelectionOptions old = SelectionOptions();
    if (value == old)
        return;
    m_selection.store(value, std::memory_order_relaxed);
    if (!m_owner)
        return;
    TVTSelectionOptions changed = value ^ old;
    // toMultiSelect clears the selection when switched either way, the two constraints only when
    // switched on: going from 8 to 0 gives changed & value = 0, and the selection stays.
    if ((changed & toMultiSelect) || ((changed & value) & (toLevelSelectConstraint | toSiblingSelectConstraint)))
        m_owner->ClearSelection();
    // Runs on any change that leaves toExtendedFocus off. The focused column moves to the main one
    // even without a window; the window only decides on the repaint.
    if (!(value & toExtendedFocus)) {
        const TColumnIndex main = m_owner->MainColumnForFocus();
        if ((old & toExtendedFocus) && m_owner->m_focused_column > 0 && m_owner->WindowPort().HandleAllocated()) {
            m_owner->m_focused_column = main;
            m_owner->Invalidate();
        }
        m_owner->m_focused_column = main;
    }
}

void TCustomVirtualTreeOptions::SetMiscOptions(TVTMiscOptions value)
{
    TVTMiscOptions old = MiscOptions();
    if (value == old)
        return;
    m_misc.store(value, std::memory_order_relaxed);
    if (!m_owner || m_owner->Loading() || !m_owner->WindowPort().HandleAllocated())
        return;
    if ((value ^ old) & toCheckSupport)
        m_owner->Invalidate();
    m_owner->MiscOptionsChanged(old, value);
}

void TCustomVirtualTreeOptions::AssignTo(TCustomVirtualTreeOptions& dest) const
{
    // Going through the setters lets dest's own tree react; sets that are already equal cost
    // nothing.
    dest.SetPaintOptions(PaintOptions());
    dest.SetAnimationOptions(AnimationOptions());
    dest.SetAutoOptions(AutoOptions());
    dest.SetSelectionOptions(SelectionOptions());
    dest.SetMiscOptions(MiscOptions());
}

void TCustomStringTreeOptions::SetStringOptions(TVTStringOptions value)
{
    TVTStringOptions old = StringOptions();
    if (value == old)
        return;
    m_string.store(value, std::memory_order_relaxed);
    TBaseVirtualTree* tree = Owner();
    if (tree && !tree->Loading() && ((value ^ old) & toShowStaticText) && tree->WindowPort().HandleAllocated())
        tree->Invalidate();
}

void TCustomStringTreeOptions::AssignTo(TCustomVirtualTreeOptions& dest) const
{
    // A dest without string options fails the cast and receives just the base sets.
    if (auto* strings = dynamic_cast<TCustomStringTreeOptions*>(&dest))
        strings->SetStringOptions(StringOptions());
    TCustomVirtualTreeOptions::AssignTo(dest);
}

} // namespace treeview
