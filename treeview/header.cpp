// Columns and header of the tree (see header.h).
#include "treeview/header.h"
#include "treeview/tree_viewport.h"
#include "core/exception.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace treeview {

// ================================================================ TVirtualTreeColumn

TVirtualTreeColumn::TVirtualTreeColumn(TVirtualTreeColumns* owner) : m_owner(owner)
{
    // Both widths start equal, so RestoreLastWidth on a column that was not resized yet asks for
    // the width it already has.
    m_width = owner->DefaultWidth();
    m_last_width = m_width;
}

TVirtualTreeColumn::~TVirtualTreeColumn() = default;

TVTHeader& TVirtualTreeColumn::Header() const { return m_owner->Header(); }
TTreeViewport& TVirtualTreeColumn::Tree() const { return m_owner->Tree(); }

// Finds the column by comparing addresses, so each call walks the list. The result is the place in
// the owner's list, not the display position, which is m_position. A column that is not in the
// list yields NoColumn.
TColumnIndex TVirtualTreeColumn::Index() const
{
    for (int i = 0; i < m_owner->Count(); ++i)
        if (&(*m_owner)[i] == this)
            return i;
    return NoColumn;
}

// Reports a change of this one column to the owner. During a BeginUpdate block the report is
// dropped, since the closing EndUpdate runs a full Update(nullptr) that covers it.
void TVirtualTreeColumn::Changed()
{
    if (!m_owner->Updating())
        m_owner->Update(this);
}

void TVirtualTreeColumn::SetText(core::StringView value)
{
    if (m_text == value)
        return;
    m_text = core::String(value);
    Changed();
}

void TVirtualTreeColumn::SetAlignment(TAlignment value)
{
    if (m_alignment == value)
        return;
    m_alignment = value;
    Changed();
    // Changed repaints no more than the column's part of the header, while the alignment also
    // affects the cells, so the tree needs its own repaint.
    Tree().Invalidate();
}

void TVirtualTreeColumn::SetCaptionAlignment(TAlignment value)
{
    // An equal value is a no-op only if coUseCaptionAlignment is already set. Without the option
    // the stored value is not yet in force, so asking for that same value still has to switch the
    // option on.
    if ((m_options & coUseCaptionAlignment) && m_caption_alignment == value)
        return;
    m_caption_alignment = value;
    m_options |= coUseCaptionAlignment;
    Header().Invalidate(Index());
}

void TVirtualTreeColumn::SetBiDiMode(TBiDiMode value)
{
    if (m_bidi_mode == value)
        return;
    m_bidi_mode = value;
    // An explicit mode cuts the link to the tree. If the option stayed set, the next
    // ParentBiDiModeChanged would overwrite the new value. SetColor does the same with
    // coParentColor.
    m_options &= TVTColumnOptions(~coParentBidiMode);
    Changed();
    Tree().Invalidate();
}

void TVirtualTreeColumn::SetColor(TColor value)
{
    if (m_color == value)
        return;
    m_color = value;
    m_options &= TVTColumnOptions(~coParentColor);
    Changed();
    Tree().Invalidate();
}

void TVirtualTreeColumn::SetMargin(int value)
{
    // A negative margin selects the default of 4, so SetMargin(-1) stores 4 while 0 is kept as a
    // real margin.
    if (value < 0)
        value = 4;
    if (m_margin == value)
        return;
    m_margin = value;
    Changed();
}

// Generates setters for plain fields. An equal value returns early, so Changed and the repaint it
// may cause run only for a real change. Fields with clamping or side effects have handwritten
// setters instead.
#define SIMPLE_SETTER(Name, field, Type) \
    void TVirtualTreeColumn::Set##Name(Type value) \
    { \
        if (field == value) \
            return; \
        field = value; \
        Changed(); \
    }
SIMPLE_SETTER(Spacing, m_spacing, int)
SIMPLE_SETTER(ImageIndex, m_image_index, int)
SIMPLE_SETTER(Layout, m_layout, TVTHeaderColumnLayout)
SIMPLE_SETTER(Style, m_style, TVirtualTreeColumnStyle)
SIMPLE_SETTER(CheckBox, m_check_box, bool)
SIMPLE_SETTER(CheckType, m_check_type, TCheckType)
SIMPLE_SETTER(CheckState, m_check_state, TCheckState)
#undef SIMPLE_SETTER

void TVirtualTreeColumn::SetMinWidth(int value)
{
    // Keeps the order 0 <= minimum <= maximum. With a maximum of 200, SetMinWidth(300) stores 200,
    // and a negative value stores 0.
    value = std::min(std::max(value, 0), m_max_width);
    if (m_min_width == value)
        return;
    m_min_width = value;
    // Sends the current width through the clamping again. A scrolling column 50 wide whose minimum
    // has just become 80 grows to 80 here.
    SetWidth(m_width);
}

// Here the maximum gives way to the minimum: with a minimum of 50, SetMaxWidth(20) stores 50. The
// current width is then clamped again, which can shrink the column.
void TVirtualTreeColumn::SetMaxWidth(int value)
{
    // Systems outside the NT family cap widths at 10000; this build runs on the NT family only.
    value = std::max(value, m_min_width);
    if (m_max_width == value)
        return;
    m_max_width = value;
    SetWidth(m_width);
}

void TVirtualTreeColumn::SetOptions(TVTColumnOptions value)
{
    if (m_options == value)
        return;
    // The differences are taken before m_options is overwritten, and the new set is stored before
    // the parent methods run, because those test their flag in m_options and would do nothing
    // against the old set.
    TVTColumnOptions old = m_options;
    TVTColumnOptions switchedOn = TVTColumnOptions(value & ~old);
    TVTColumnOptions changed = TVTColumnOptions(value ^ old);
    m_options = value;
    if (switchedOn & coParentBidiMode)
        ParentBiDiModeChanged();
    if (switchedOn & coParentColor)
        ParentColorChanged();
    // The fraction of a pixel kept from an earlier spell with coAutoSpring must not leak into the
    // next distribution.
    if (switchedOn & coAutoSpring)
        m_spring_rest = 0;
    // Adding a visible column to the fixed area, or taking it out, changes the width sum that the
    // percentage limits apply to, so they are enforced anew. For a hidden column that sum stays
    // the same.
    if ((changed & coFixed) && (m_options & coVisible))
        Header().ApplyHeaderConstraints();
    Changed();
    TTreeViewport& tree = Tree();
    if (!tree.IsLoading()) {
        bool visibleChanged = (changed & coVisible) != 0;
        // Changed with a single column repaints just the header. Showing or hiding a column also
        // moves the cells and alters the scrollable width, so the rows and the scroll bar follow
        // here, unless an update block or a missing window makes that pointless.
        if ((visibleChanged || (switchedOn & coParentColor)) && tree.UpdateCount() == 0 &&
            tree.WindowPort().HandleAllocated()) {
            tree.Invalidate();
            if (visibleChanged)
                tree.UpdateHorizontalScrollBar(false);
        }
    }
}

void TVirtualTreeColumn::SetPosition(TColumnPosition value)
{
    TTreeViewport& tree = Tree();
    // During loading the position is merely stored, unclamped, since columns that it counts on may
    // still be to come. RebuildPositionArray turns the stored positions into the display order.
    if (tree.IsLoading()) {
        m_position = value;
        return;
    }
    if (m_owner->Count() == 0)
        return;
    value = std::min<TColumnPosition>(value, TColumnPosition(m_owner->Count() - 1));
    if (value == m_position)
        return;
    // MoveColumnPosition ignores positions outside the array, so the array must hold an entry for
    // each column before the move.
    m_owner->SyncPositionArray();
    // An editor over a cell of the old place would stay there.
    tree.CancelEditForHeader();
    // This moves the entry in the order array only. m_position and m_left of all columns follow
    // when RecomputeColumnLefts runs, which Changed reaches unless an update block is open.
    m_owner->MoveColumnPosition(m_position, value);
    Changed();
    if (!m_owner->Updating() && tree.WindowPort().HandleAllocated()) {
        Header().Invalidate(Index());
        tree.Invalidate();
    }
    // A column moved next to the fixed area takes the fixed state of its new neighbour.
    TColumnIndex neighbour;
    // A fixed column looks to its left and a scrolling one to its right, so the fixed columns stay
    // together at the front. A scrolling column put before a fixed one becomes fixed, and a fixed
    // one put behind a scrolling one starts to scroll. Past the last position the lookup gives
    // NoColumn and the state stays as it is.
    if ((m_options & coFixed) && m_position > 0)
        neighbour = m_owner->ColumnFromPosition(m_position - 1);
    else
        neighbour = m_owner->ColumnFromPosition(m_position + 1);
    if (m_owner->IsValidColumn(neighbour)) {
        bool fixed = (*m_owner)[neighbour].Fixed();
        SetOptions(fixed ? TVTColumnOptions(m_options | coFixed) : TVTColumnOptions(m_options & ~coFixed));
    }
}

// Clamps the wanted width, stores it, and lets the column lefts, the auto-size column and the tree
// follow in that order. Nearly all width changes come through here; FitAutoSizeColumn and the
// minimum pass in ApplyHeaderConstraints write m_width directly.
void TVirtualTreeColumn::SetWidth(int value)
{
    TVTHeader& header = Header();
    TTreeViewport& tree = Tree();
    // While the constraints are being applied the width is taken as given. ResizeColumns may then
    // have planned a width below m_min_width to meet a percentage limit, and clamping would undo
    // it.
    if (!(header.States() & hsScaling)) {
        if ((m_options & coVisible) && (m_options & coFixed)) {
            int minSum = 0, maxSum = 0, fixedWidth = 0;
            for (int i = 0; i < m_owner->Count(); ++i) {
                const TVirtualTreeColumn& c = (*m_owner)[i];
                if (c.Visible() && c.Fixed()) {
                    minSum += c.m_min_width;
                    maxSum += c.m_max_width;
                    fixedWidth += c.m_width;
                }
            }
            const TVTFixedAreaConstraints& constraints = header.FixedAreaConstraints();
            int w = tree.ClientWidth();
            // The percentages refer to the whole fixed area, so they are compared with sums over
            // the visible fixed columns and turned into limits for this column by subtracting the
            // widths of the others.
            if (constraints.MaxWidthPercent() > 0)
                minSum = std::min(minSum, w * constraints.MaxWidthPercent() / 100);
            if (constraints.MinWidthPercent() > 0)
                maxSum = std::max(maxSum, w * constraints.MinWidthPercent() / 100);
            int others = fixedWidth - m_width;
            int effectiveMax = std::min(maxSum - others, m_max_width);
            int effectiveMin = std::max(minSum - others, m_min_width);
            value = std::max(value, effectiveMin);
            value = std::min(value, effectiveMax);
            // The percentage limits come last and so win over the column's own minimum and
            // maximum, with the maximum percentage having the final word. Example: client width
            // 400, maximum 50 percent, other fixed columns 150 wide together. A request for 120
            // ends at 200 - 150 = 50.
            if (constraints.MinWidthPercent() > 0)
                value = std::max(value, w * constraints.MinWidthPercent() / 100 - others);
            if (constraints.MaxWidthPercent() > 0)
                value = std::min(value, w * constraints.MaxWidthPercent() / 100 - others);
        } else {
            value = std::max(value, m_min_width);
            value = std::min(value, m_max_width);
        }
    }
    if (value == m_width)
        return;
    m_last_width = m_width;
    // A width set from outside ResizeColumns starts the spreading of remainder pixels afresh.
    // During ResizeColumns, marked by hsResizing, the flag has just been assigned and must
    // survive.
    if (!(header.States() & hsResizing))
        m_bonus_pixel = false;
    TColumnIndex index = Index();
    if ((header.Options() & hoAutoResize) && index == header.AutoSizeIndex())
        return; // the auto-size column's width is only ever computed
    m_width = value;
    // The lefts are renewed before the tree is told, so that whatever reacts to the resize finds
    // positions that match the new width. In an update block this call does nothing and EndUpdate
    // catches up.
    m_owner->RecomputeColumnLefts(false);
    if (!tree.IsLoading() && !m_owner->Updating()) {
        // Another column's new width changes what is left over for the auto-size column, so that
        // one is refitted before the resize is reported.
        if (header.Options() & hoAutoResize)
            m_owner->FitAutoSizeColumn(false);
        tree.DoColumnResize(index);
    }
}

// m_left counts from the start of the first column without scrolling. Fixed columns stay there;
// for the others the scroll offset is taken off, so an m_left of 150 with an offset of 40 gives
// 110.
int TVirtualTreeColumn::Left() const
{
    if (Visible() && Fixed())
        return m_left;
    return m_left - Tree().EffectiveOffsetX();
}

// Builds on m_left directly, so the scroll offset is not part of the result. Use Left() where the
// scrolled place is needed.
TRect TVirtualTreeColumn::GetRect() const
{
    TRect r = Tree().HeaderRect();
    r.Left += m_left;
    r.Right = r.Left + m_width;
    return r;
}

// SetWidth notes the width it replaces, so a second call goes back again: after a change from 100
// to 160 the first call restores 100 and remembers 160.
void TVirtualTreeColumn::RestoreLastWidth() { m_owner->AnimatedResize(Index(), m_last_width); }

// Takes over the tree's mode while coParentBidiMode is set. Besides a change in the tree, a new
// column and the switching on of the option lead here. The comparison avoids a needless Changed.
// ParentColorChanged works the same way for the color.
void TVirtualTreeColumn::ParentBiDiModeChanged()
{
    TBiDiMode mode = Tree().BiDiMode();
    if ((m_options & coParentBidiMode) && mode != m_bidi_mode) {
        m_bidi_mode = mode;
        Changed();
    }
}

void TVirtualTreeColumn::ParentColorChanged()
{
    const TColor color = Tree().TreeColor();
    if ((m_options & coParentColor) && m_color != color) {
        m_color = color;
        Changed();
    }
}

void TVirtualTreeColumn::Assign(const TVirtualTreeColumn& source)
{
    TVTColumnOptions saved = m_options;
    // The options are emptied while position and width are set, so that the fixed-area limits in
    // SetWidth do not interfere with a half-copied column. The saved set returns before
    // SetOptions, which needs the real old options to work out what changed.
    m_options = 0;
    m_bidi_mode = source.m_bidi_mode;
    m_image_index = source.m_image_index;
    m_layout = source.m_layout;
    m_margin = source.m_margin;
    // Both limits must be in place before SetWidth below, which clamps to them.
    m_max_width = source.m_max_width;
    m_min_width = source.m_min_width;
    SetPosition(source.m_position);
    m_spacing = source.m_spacing;
    m_style = source.m_style;
    m_text = source.m_text;
    m_hint = source.m_hint;
    SetWidth(source.m_width);
    m_alignment = source.m_alignment;
    m_caption_alignment = source.CaptionAlignment();
    m_color = source.m_color;
    m_tag = source.m_tag;
    m_options = saved;
    // Goes through the setter so that the effects of switched options take place. If the source
    // follows its parent and this column did not, mode and color now come from this column's own
    // tree and replace the values copied above.
    SetOptions(source.m_options);
    Changed();
}

// The display position counts as well, so two columns with the same settings at different places
// are not equal.
bool TVirtualTreeColumn::Equals(const TVirtualTreeColumn& o) const
{
    return m_bidi_mode == o.m_bidi_mode && m_image_index == o.m_image_index && m_layout == o.m_layout &&
           m_margin == o.m_margin && m_max_width == o.m_max_width && m_min_width == o.m_min_width &&
           m_position == o.m_position && m_spacing == o.m_spacing && m_style == o.m_style && m_text == o.m_text &&
           m_hint == o.m_hint && m_width == o.m_width && m_alignment == o.m_alignment &&
           CaptionAlignment() == o.CaptionAlignment() && m_color == o.m_color && m_tag == o.m_tag &&
           m_options == o.m_options;
}

core::String TVirtualTreeColumn::DisplayName() const
{
    // One character from 0x100 upwards is enough to replace the whole text by a name made from the
    // list index, for example "Column 2". Texts with characters up to 0xFF, and empty ones, come
    // back unchanged.
    for (char16_t c : m_text)
        if (c >= 0x100) {
            std::string s = "Column " + std::to_string(Index());
            return core::String(s.begin(), s.end());
        }
    return m_text;
}

// ================================================================ TVirtualTreeColumns

TVirtualTreeColumns::TVirtualTreeColumns(TVTHeader* header) : m_header(header) {}

TVirtualTreeColumns::~TVirtualTreeColumns()
{
    m_clearing = true;
    m_items.clear();
}

TTreeViewport& TVirtualTreeColumns::Tree() const { return m_header->Treeview(); }

// Appends a column made by the tree's column factory and puts it last in the display order. The
// list holds smart pointers, so the returned reference survives later additions, but not the
// deletion of the column.
TVirtualTreeColumn& TVirtualTreeColumns::Add()
{
    m_items.push_back(Tree().ColumnClass()(this));
    TVirtualTreeColumn& column = *m_items.back();
    column.m_position = TColumnPosition(Count() - 1);
    // The column must already be in the list here: both calls may end in Update with this column,
    // which looks up its index.
    column.ParentBiDiModeChanged();
    column.ParentColorChanged();
    Update(nullptr);
    return column;
}

void TVirtualTreeColumns::EndUpdate()
{
    // Only the outermost EndUpdate triggers the full update. A call without a matching BeginUpdate
    // is ignored and does not push the count below zero.
    if (m_update_count > 0 && --m_update_count == 0)
        Update(nullptr);
}

// Corrects the stored column indexes for a deletion. With column 2 deleted, a stored 2 becomes
// NoColumn, 5 becomes 4 and 1 stays. It must run before the column leaves the list, since the main
// column test relies on the old count.
void TVirtualTreeColumns::ColumnDeleted(TColumnIndex index)
{
    auto adjust = [index](TColumnIndex& value) {
        if (value == index)
            value = NoColumn;
        else if (value > index)
            --value;
    };
    adjust(m_hover_index);
    adjust(m_down_index);
    adjust(m_track_index);
    adjust(m_click_index);
    TColumnIndex autoSize = m_header->AutoSizeIndex();
    adjust(autoSize);
    // Written straight to the field, because SetAutoSizeIndex could start a fit while the column
    // to be deleted is still in the list.
    m_header->m_auto_size_index = autoSize;
    TTreeViewport& tree = Tree();
    TColumnIndex sort = tree.SortColumn();
    adjust(sort);
    // The tree's sort state follows without sorting again.
    tree.StoreSortColumn(sort);
    // Count() still includes the column being deleted, so more than 1 means that at least one
    // remains to take over as main column.
    if (m_header->m_main_column == index)
        m_header->m_main_column = Count() > 1 ? 0 : NoColumn;
    else if (m_header->m_main_column > index)
        --m_header->m_main_column;
}

void TVirtualTreeColumns::Delete(TColumnIndex index)
{
    if (!IsValidColumn(index))
        return;
    if (!m_clearing) {
        // The order array is corrected while the column still exists. If that were left to the
        // SyncPositionArray inside Update, the last position would be cut off instead of the one
        // that belonged to this column.
        SyncPositionArray();
        RemoveColumnFromPositions(index);
        ColumnDeleted(index);
    }
    m_items.erase(m_items.begin() + index);
    Update(nullptr);
}

void TVirtualTreeColumns::Clear()
{
    m_clearing = true;
    // The guard resets the flag when the function ends, also if something in between throws, so
    // the flag covers the closing Update as well.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{m_clearing};
    m_hover_index = m_down_index = m_track_index = m_click_index = NoColumn;
    // While the header is loading, these three indexes are left alone, so that values stored ahead
    // of the columns they refer to are not lost.
    if (!(m_header->States() & hsLoading)) {
        m_header->m_auto_size_index = NoColumn;
        m_header->m_main_column = NoColumn;
        Tree().StoreSortColumn(NoColumn);
    }
    m_items.clear();
    m_position_to_index.clear();
    Update(nullptr);
}

// Replaces all columns by copies. The fields are copied directly and not through the setters,
// which would clamp against limits not yet copied and move columns about while the list is still
// incomplete.
void TVirtualTreeColumns::Assign(const TVirtualTreeColumns& source)
{
    BeginUpdate();
    m_clearing = true;
    m_items.clear();
    m_clearing = false;
    for (int i = 0; i < source.Count(); ++i) {
        m_items.push_back(Tree().ColumnClass()(this));
        TVirtualTreeColumn& column = *m_items.back();
        const TVirtualTreeColumn& from = source[i];
        column.m_text = from.m_text;
        column.m_hint = from.m_hint;
        column.m_width = from.m_width;
        column.m_last_width = from.m_last_width;
        column.m_min_width = from.m_min_width;
        column.m_max_width = from.m_max_width;
        column.m_position = from.m_position;
        column.m_style = from.m_style;
        column.m_image_index = from.m_image_index;
        column.m_bidi_mode = from.m_bidi_mode;
        column.m_layout = from.m_layout;
        column.m_margin = from.m_margin;
        column.m_spacing = from.m_spacing;
        column.m_options = from.m_options;
        column.m_tag = from.m_tag;
        column.m_alignment = from.m_alignment;
        column.m_caption_alignment = from.m_caption_alignment;
        column.m_color = from.m_color;
        column.m_check_box = from.m_check_box;
        column.m_check_type = from.m_check_type;
        column.m_check_state = from.m_check_state;
    }
    m_position_to_index = source.m_position_to_index;
    // The order was copied whole, so no repair is pending. RecomputeColumnLefts does nothing while
    // this flag is set, even when forced, so it has to be cleared first.
    m_need_positions_fix = false;
    // Sets the count to zero instead of calling EndUpdate. Update blocks opened further out end
    // here too, and their EndUpdate calls then have no effect.
    m_update_count = 0;
    RecomputeColumnLefts(true);
    Update(nullptr);
}

bool TVirtualTreeColumns::Equals(const TVirtualTreeColumns& other) const
{
    if (Count() != other.Count() || m_position_to_index != other.m_position_to_index)
        return false;
    for (int i = 0; i < Count(); ++i)
        if (!(*this)[i].Equals(other[i]))
            return false;
    return true;
}

// The common follow-up to column changes. A given item means that one column changed and its
// header part is repainted; nullptr stands for a change of the whole set, which also renews the
// scroll bar and the rows.
void TVirtualTreeColumns::Update(TVirtualTreeColumn* item)
{
    SyncPositionArray();
    TTreeViewport& tree = Tree();
    // RecomputeColumnLefts writes m_position from the order array and would overwrite positions
    // just loaded. The flag blocks it until RebuildPositionArray has built the order from them.
    if (tree.IsLoading())
        m_need_positions_fix = true;
    else
        RecomputeColumnLefts(false);
    // As soon as columns exist, one of them has to be the main column, so an unset index falls to
    // column 0.
    if (Count() > 0 && m_header->m_main_column < 0)
        m_header->m_main_column = 0;
    if (tree.IsLoading() || (m_header->States() & hsLoading))
        return;
    // Fits before the repaint below, because the fit can change a width and the places of the
    // columns after it.
    if (m_header->Options() & hoAutoResize)
        FitAutoSizeColumn(false);
    if (item) {
        m_header->Invalidate(item->Index());
    } else if (tree.WindowPort().HandleAllocated()) {
        tree.UpdateHorizontalScrollBar(false);
        m_header->Invalidate(NoColumn);
        tree.Invalidate();
    }
}

// A position past the end yields NoColumn, whereas the overload for a point answers a miss with
// InvalidColumn.
TColumnIndex TVirtualTreeColumns::ColumnFromPosition(TColumnPosition position) const
{
    if (position >= m_position_to_index.size())
        return NoColumn;
    return m_position_to_index[position];
}

TColumnIndex TVirtualTreeColumns::ColumnFromPosition(TPoint p, bool relative) const
{
    TTreeViewport& tree = Tree();
    // The vertical range covers the header and the client area together, so y counts from the top
    // of the header here.
    if (p.X < 0 || p.Y < 0 || p.Y > tree.ClientHeight() + m_header->Height())
        return InvalidColumn;
    int left = 0, right = 0;
    return ColumnAndBoundsAt(p, left, right, relative);
}

// Walks the columns in display order and skips hidden ones. left and right are written only on a
// hit, so after InvalidColumn the caller must not use them.
TColumnIndex TVirtualTreeColumns::ColumnAndBoundsAt(TPoint p, int& left, int& right, bool relative) const
{
    TTreeViewport& tree = Tree();
    // Columns narrower than a right-to-left tree end at its right edge.
    const int shift = tree.UseRightToLeftAlignment() ? tree.RightToLeftOffset(true) : 0;
    int sum = shift;
    if (relative && p.X >= GetVisibleFixedWidth())
        sum -= tree.EffectiveOffsetX();
    for (TColumnIndex index : m_position_to_index) {
        const TVirtualTreeColumn& c = (*this)[index];
        if (!c.Visible())
            continue;
        // Fixed columns do not scroll.
        int start = c.Fixed() ? c.m_left + shift : sum;
        // Left of the columns (right-to-left columns narrower than the tree) lies no column.
        if (p.X < start)
            return InvalidColumn;
        int end = start + c.m_width;
        sum = end;
        if (p.X < end) {
            left = start;
            right = end;
            return index;
        }
    }
    return InvalidColumn;
}

void TVirtualTreeColumns::GetColumnBounds(TColumnIndex column, int& left, int& right) const
{
    // Without a valid column the whole client width counts as the bounds, which suits a tree that
    // has no columns.
    if (column < 0 || !IsValidColumn(column)) {
        left = 0;
        right = Tree().ClientWidth();
        return;
    }
    const TVirtualTreeColumn& c = (*this)[column];
    left = c.Left();
    if (Tree().UseRightToLeftAlignment())
        left += Tree().RightToLeftOffset(true);
    right = left + c.m_width;
}

// Searches in display order, so the result need not be the lowest index. With considerAllowFocus a
// column also needs coAllowFocus. If none qualifies, InvalidColumn comes back.
TColumnIndex TVirtualTreeColumns::GetFirstVisibleColumn(bool considerAllowFocus) const
{
    for (TColumnIndex index : m_position_to_index) {
        const TVirtualTreeColumn& c = (*this)[index];
        if (c.Visible() && (!considerAllowFocus || (c.m_options & coAllowFocus)))
            return index;
    }
    return InvalidColumn;
}

TColumnIndex TVirtualTreeColumns::GetLastVisibleColumn(bool considerAllowFocus) const
{
    for (auto it = m_position_to_index.rbegin(); it != m_position_to_index.rend(); ++it) {
        const TVirtualTreeColumn& c = (*this)[*it];
        if (c.Visible() && (!considerAllowFocus || (c.m_options & coAllowFocus)))
            return *it;
    }
    return InvalidColumn;
}

// Steps by display position and counts hidden columns too. It relies on m_position agreeing with
// the order array, which RecomputeColumnLefts ensures. The last column has no successor and gives
// InvalidColumn.
TColumnIndex TVirtualTreeColumns::GetNextColumn(TColumnIndex column) const
{
    if (!IsValidColumn(column))
        return InvalidColumn;
    TColumnPosition position = (*this)[column].m_position;
    if (position + 1 >= m_position_to_index.size())
        return InvalidColumn;
    return m_position_to_index[position + 1];
}

TColumnIndex TVirtualTreeColumns::GetPreviousColumn(TColumnIndex column) const
{
    if (!IsValidColumn(column))
        return InvalidColumn;
    TColumnPosition position = (*this)[column].m_position;
    if (position == 0)
        return InvalidColumn;
    return m_position_to_index[position - 1];
}

TColumnIndex TVirtualTreeColumns::GetNextVisibleColumn(TColumnIndex column, bool considerAllowFocus) const
{
    // Ends for certain, because each step moves one position further and GetNextColumn gives
    // InvalidColumn at the end.
    for (;;) {
        column = GetNextColumn(column);
        if (column == InvalidColumn)
            return InvalidColumn;
        const TVirtualTreeColumn& c = (*this)[column];
        if (c.Visible() && (!considerAllowFocus || (c.m_options & coAllowFocus)))
            return column;
    }
}

TColumnIndex TVirtualTreeColumns::GetPreviousVisibleColumn(TColumnIndex column, bool considerAllowFocus) const
{
    for (;;) {
        column = GetPreviousColumn(column);
        if (column == InvalidColumn)
            return InvalidColumn;
        const TVirtualTreeColumn& c = (*this)[column];
        if (c.Visible() && (!considerAllowFocus || (c.m_options & coAllowFocus)))
            return column;
    }
}

// Returns the columns in display order. The pointers stay owned by the list and are good only as
// long as the columns are not deleted.
std::vector<TVirtualTreeColumn*> TVirtualTreeColumns::GetVisibleColumns() const
{
    std::vector<TVirtualTreeColumn*> result;
    for (TColumnIndex index : m_position_to_index)
        if (m_items[size_t(index)]->Visible())
            result.push_back(m_items[size_t(index)].get());
    return result;
}

int TVirtualTreeColumns::GetVisibleFixedWidth() const
{
    int sum = 0;
    for (const auto& c : m_items)
        if (c->Visible() && c->Fixed())
            sum += c->m_width;
    return sum;
}

// The right edge of the last visible column is the total, since hidden columns take no room when
// the lefts are computed. Widths 100, 50 (hidden) and 80 give lefts 0, 100 and 100, and so 180.
// The lefts must be up to date for this.
int TVirtualTreeColumns::TotalWidth() const
{
    if (m_items.empty() || m_position_to_index.empty())
        return 0;
    for (auto it = m_position_to_index.rbegin(); it != m_position_to_index.rend(); ++it) {
        const TVirtualTreeColumn& c = (*this)[*it];
        if (c.Visible())
            return c.m_left + c.m_width;
    }
    return 0;
}

// Gives the average width of the visible scrolling columns, rounded: 100, 50 and 61 give 211 / 3,
// so 70. Without such a column the tree's indent serves instead, which also avoids a division by
// zero.
int TVirtualTreeColumns::GetScrollWidth() const
{
    int count = 0, sum = 0;
    for (const auto& c : m_items)
        if (c->Visible() && !c->Fixed()) {
            ++count;
            sum += c->m_width;
        }
    if (count == 0)
        return int(Tree().Indent());
    return int(std::lround(double(sum) / count));
}

void TVirtualTreeColumns::AnimatedResize(TColumnIndex column, int newWidth)
{
    if (!IsValidColumn(column))
        return;
    TVirtualTreeColumn& c = (*this)[column];
    // Clamped before the comparison, so that a request beyond the limits does not animate towards
    // a width the column cannot take.
    newWidth = std::max(std::min(newWidth, c.m_max_width), c.m_min_width);
    if (newWidth == c.m_width)
        return;
    if (!(m_header->Options() & hoDisableAnimatedResize) && !(c.m_options & coDisableAnimatedResize)) {
        // The window slides the header and the rows right of the column's border in 32 steps.
        TTreeViewport& tree = Tree();
        // The division drops fractions, so a change of less than 32 pixels gives step 0 and is
        // made at once. From 100 to 180 the step is 2; when shrinking it is negative.
        const int step = (newWidth - c.m_width) / 32;
        if (step != 0 && tree.WindowPort().HandleAllocated())
            tree.AnimateColumnResize(column, step);
    }
    // The animation only moves the picture; the width itself changes here, also when the animation
    // was skipped.
    c.SetWidth(newWidth);
}

// Gives the auto-size column whatever the other visible columns leave of the client width, within
// its own limits. With a client width of 600 and others of 150 and 200 it gets 250. It does not
// test hoAutoResize; that is up to the caller.
void TVirtualTreeColumns::FitAutoSizeColumn(bool force)
{
    if (m_items.empty())
        return;
    TColumnIndex index = m_header->AutoSizeIndex();
    // An unset or outdated index falls back to the last column in the list, which need not be the
    // last one displayed.
    if (index < 0 || index >= Count())
        index = Count() - 1;
    TTreeViewport& tree = Tree();
    int available = tree.ClientWidth();
    for (int i = 0; i < Count(); ++i)
        if (i != index && (*this)[i].Visible())
            available -= (*this)[i].m_width;
    TVirtualTreeColumn& c = (*this)[index];
    available = std::min(available, c.m_max_width);
    available = std::max(available, c.m_min_width);
    if (force || available != c.m_width) {
        // Written directly, because SetWidth refuses to change the auto-size column while
        // hoAutoResize is on.
        c.m_width = available;
        RecomputeColumnLefts(false);
        tree.DoColumnResize(index);
    }
}

void TVirtualTreeColumns::DistributeSpringWidth()
{
    TTreeViewport& tree = Tree();
    int width = tree.ClientWidth();
    int previous = m_header->LastSpringWidth();
    // The new width is recorded before any of the exits, also with hoAutoSpring off, so that the
    // next difference counts from the latest width. A negative previous value means that no width
    // was known yet, and nothing is distributed.
    m_header->SetLastSpringWidth(width);
    if (!(m_header->Options() & hoAutoSpring) || previous < 0)
        return;
    int difference = width - previous;
    if (difference == 0)
        return;
    int sign = difference >= 0 ? 1 : -1;
    int count = 0;
    for (const auto& c : m_items)
        if (c->Visible() && (c->m_options & coAutoSpring))
            ++count;
    if (count == 0)
        return;
    // Each spring column gets an equal share, and the fraction it cannot use waits in
    // m_spring_rest. A gain of 10 over three columns gives 3.33 each: they grow by 3 and keep
    // 0.33. After another gain of 10 they grow by 3 again and keep 0.67.
    float portion = float(std::abs(difference)) / float(count);
    float remaining = float(std::abs(difference));
    for (const auto& c : m_items) {
        if (!c->Visible() || !(c->m_options & coAutoSpring))
            continue;
        float sum = c->m_spring_rest + portion;
        if (sum >= 1) {
            c->SetWidth(c->m_width + sign * int(sum));
        }
        c->m_spring_rest = sum - std::trunc(sum);
        remaining -= portion;
        if (remaining < 0)
            break;
    }
}

// Brings the order array to the length of the column list; equal lengths count as in step. Missing
// entries are appended, so new columns show up at the end: [1, 0] with a third column becomes [1,
// 0, 2].
void TVirtualTreeColumns::SyncPositionArray()
{
    size_t count = m_items.size();
    if (m_position_to_index.size() == count)
        return;
    if (m_position_to_index.size() < count) {
        for (size_t k = m_position_to_index.size(); k < count; ++k)
            m_position_to_index.push_back(TColumnIndex(k));
    } else {
        m_position_to_index.resize(count);
        bool changed = true;
        // Entries beyond the new range come down by one per pass until all of them fit. With no
        // columns left the array is empty and a single pass ends the loop.
        while (changed) {
            changed = false;
            for (TColumnIndex& entry : m_position_to_index)
                if (entry >= TColumnIndex(count)) {
                    --entry;
                    changed = true;
                }
        }
    }
}

// Takes the deleted column out of the order and renumbers the rest. Deleting column 0 from [2, 0,
// 1] leaves [2, 1], and lowering the entries above 0 gives [1, 0].
void TVirtualTreeColumns::RemoveColumnFromPositions(TColumnIndex old)
{
    auto& array = m_position_to_index;
    if (array.empty())
        return;
    auto found = std::find(array.begin(), array.end(), old);
    if (found != array.end())
        array.erase(found);
    else
        array.pop_back();
    for (TColumnIndex& entry : array)
        if (entry > old)
            --entry;
}

// The target is the place after the removal: moving position 0 to 2 in [0, 1, 2] first gives [1,
// 2] and then [1, 2, 0]. Callers must see to it that RecomputeColumnLefts runs afterwards.
void TVirtualTreeColumns::MoveColumnPosition(TColumnPosition from, TColumnPosition to)
{
    auto& array = m_position_to_index;
    if (from >= array.size() || to >= array.size() || from == to)
        return;
    TColumnIndex moving = array[from];
    array.erase(array.begin() + from);
    array.insert(array.begin() + to, moving);
}

// Derives m_position and m_left of each column from the order array and is the place where m_left
// is set. Update blocks hold it back unless forced. While the order still has to be rebuilt it
// does nothing at all, as it would overwrite the loaded positions.
void TVirtualTreeColumns::RecomputeColumnLefts(bool force)
{
    if (m_need_positions_fix || (m_update_count > 0 && !force))
        return;
    int sum = 0;
    for (size_t position = 0; position < m_position_to_index.size(); ++position) {
        TColumnIndex index = m_position_to_index[position];
        if (!IsValidColumn(index))
            continue;
        TVirtualTreeColumn& c = (*this)[index];
        c.m_position = TColumnPosition(position);
        // A hidden column also gets a left, the same as that of the next visible one, but adds
        // nothing to the sum.
        c.m_left = sum;
        if (c.Visible())
            sum += c.m_width;
    }
}

// The reverse of RecomputeColumnLefts: it builds the order array from each column's m_position.
// The positions have to be distinct, since each column fills just its own slot.
void TVirtualTreeColumns::RebuildPositionArray()
{
    m_position_to_index.assign(m_items.size(), 0);
    for (int i = 0; i < Count(); ++i) {
        TColumnPosition position = std::min<TColumnPosition>((*this)[i].m_position, TColumnPosition(Count() - 1));
        m_position_to_index[position] = i;
    }
    // Cleared before the call below, which would otherwise return without computing anything.
    m_need_positions_fix = false;
    RecomputeColumnLefts(true);
}

// Drops the user's order. Three columns become [0, 1, 2], or [2, 1, 0] for right to left.
void TVirtualTreeColumns::ResetColumnOrder(bool rightToLeft)
{
    int count = Count();
    m_position_to_index.resize(size_t(count));
    for (int i = 0; i < count; ++i)
        m_position_to_index[size_t(i)] = rightToLeft ? count - 1 - i : i;
    RecomputeColumnLefts(true);
}

// ================================================================ TVTFixedAreaConstraints

void TVTFixedAreaConstraints::SetMaxHeightPercent(int value)
{
    // Percentages are held within 0 to 100, and 0 means no limit. If the two limits would cross,
    // the one just set wins and drags the other along: with a minimum of 30, setting the maximum
    // to 20 lowers the minimum to 20. The other three setters follow the same rule.
    m_max_height = uint8_t(std::clamp(value, 0, 100));
    if (m_max_height > 0 && m_max_height < m_min_height)
        m_min_height = m_max_height;
    Change();
}

void TVTFixedAreaConstraints::SetMaxWidthPercent(int value)
{
    m_max_width = uint8_t(std::clamp(value, 0, 100));
    if (m_max_width > 0 && m_max_width < m_min_width)
        m_min_width = m_max_width;
    Change();
}

void TVTFixedAreaConstraints::SetMinHeightPercent(int value)
{
    m_min_height = uint8_t(std::clamp(value, 0, 100));
    if (m_max_height > 0 && m_min_height > m_max_height)
        m_max_height = m_min_height;
    Change();
}

void TVTFixedAreaConstraints::SetMinWidthPercent(int value)
{
    m_min_width = uint8_t(std::clamp(value, 0, 100));
    if (m_max_width > 0 && m_min_width > m_max_width)
        m_max_width = m_min_width;
    Change();
}

void TVTFixedAreaConstraints::Assign(const TVTFixedAreaConstraints& source)
{
    // Copies all four values first and reports once, so that the limits are not applied to a
    // mixture of old and new ones.
    m_max_height = source.m_max_height;
    m_max_width = source.m_max_width;
    m_min_height = source.m_min_height;
    m_min_width = source.m_min_width;
    Change();
}

// ================================================================ TVTHeader

TVTHeader::TVTHeader(TTreeViewport* owner) : m_owner(owner), m_columns(this), m_constraints(this)
{
    // Without a window there is no client size to take percentages of, so the flag merely notes
    // that scaling is due. ApplyHeaderConstraints clears it once it has run.
    m_constraints.OnChange = [this](TVTFixedAreaConstraints*) {
        EnterStates(hsNeedScaling);
        if (m_owner->WindowPort().HandleAllocated())
            ApplyHeaderConstraints();
    };
}

// Clear reaches back into the owning tree, to store the sort column for instance, so the tree must
// still be usable when its header is destroyed.
TVTHeader::~TVTHeader() { m_columns.Clear(); }

void TVTHeader::Assign(const TVTHeader& source)
{
    // Set directly and ahead of the columns, so that the fit at the end of their Assign already
    // uses the right auto-size column.
    m_auto_size_index = source.m_auto_size_index;
    m_background = source.m_background;
    m_columns.Assign(source.m_columns);
    // The font as a font given to the header: ParentFont follows below.
    m_owner->AssignHeaderFont(*source.m_owner);
    // Makes SetParentFont below see a difference when the source follows its parent; otherwise it
    // would return early and the tree's font would not be copied.
    m_parent_font = false;
    m_constraints.Assign(source.m_constraints);
    SetHeight(source.m_height);
    SetImages(source.m_images);
    // The main column and the sort column come after the columns, since outside loading their
    // setters clamp to the number of columns present.
    SetMainColumn(source.MainColumn());
    SetOptions(source.m_options);
    SetParentFont(source.m_parent_font);
    SetPopupMenu(source.m_popup_menu);
    SetSortColumn(source.SortColumn());
    SetSortDirection(source.SortDirection());
    SetStyle(source.m_style);
    ApplyHeaderConstraints();
}

bool TVTHeader::AllowFocus(TColumnIndex column) const
{
    return m_columns.IsValidColumn(column) && (m_columns[column].Options() & coAllowFocus);
}

// Repaints one column of the header, or the whole header if the column is not valid, which is how
// NoColumn is used here. Without a visible header or a window it does nothing.
void TVTHeader::Invalidate(TColumnIndex column, bool expandToBorder)
{
    if (!(m_options & hoVisible) || !m_owner->WindowPort().HandleAllocated())
        return;
    if (!m_columns.IsValidColumn(column)) {
        m_owner->InvalidateHeaderRect(nullptr);
        return;
    }
    const TVirtualTreeColumn& c = m_columns[column];
    const bool rtl = m_owner->UseRightToLeftAlignment();
    const int left = c.Left() + (rtl ? m_owner->RightToLeftOffset(false) : m_owner->LeftScrollBarWidth());
    TRect r{left, 0, left + c.Width(), m_height};
    // A changed width shifts all columns behind the changed one, so the area extends to the border
    // on that side: to the right edge normally, to the left edge in a right-to-left tree.
    if (expandToBorder) {
        const int width = m_owner->HeaderRect().Right - m_owner->HeaderRect().Left;
        if (m_options & hoFullRepaintOnResize) {
            r.Left = 0;
            r.Right = width;
        } else if (rtl) {
            r.Left = 0;
        } else {
            r.Right = width;
        }
    }
    m_owner->InvalidateHeaderRect(&r);
}

void TVTHeader::SetHeight(int value)
{
    TTreeViewport& tree = *m_owner;
    // Percentage limits need the client height, which is unknown without a window. The value is
    // kept unclamped and marked for scaling.
    if (!tree.WindowPort().HandleAllocated()) {
        m_height = value;
        EnterStates(hsNeedScaling);
        return;
    }
    // Header and client area share one height, so the percentages apply to their sum. With a
    // client height of 380 and a header of 20, a maximum of 10 percent allows 40, and a request
    // for 60 ends there even if m_min_height is larger.
    int total = tree.ClientHeight() + m_height;
    int maxH = total * m_constraints.MaxHeightPercent() / 100;
    int minH = total * m_constraints.MinHeightPercent() / 100;
    int lower = m_constraints.MaxHeightPercent() > 0 ? std::min(maxH, m_min_height) : m_min_height;
    int upper = m_constraints.MinHeightPercent() > 0 ? std::max(minH, m_max_height) : m_max_height;
    value = std::min(std::max(value, lower), upper);
    if (m_constraints.MinHeightPercent() > 0)
        value = std::max(value, minH);
    if (m_constraints.MaxHeightPercent() > 0)
        value = std::min(value, maxH);
    if (value == m_height)
        return;
    m_height = value;
    // During scaling the frame is left alone, since ApplyHeaderConstraints recalculates it right
    // after its call to SetHeight.
    if (!tree.IsLoading() && !(m_states & hsScaling))
        RecalculateHeaderFrame();
    tree.Invalidate();
    tree.WindowPort().Update();
}

void TVTHeader::SetDefaultHeight(int value)
{
    value = std::min(std::max(value, m_min_height), m_max_height);
    // The header follows a new default only while it still has the old default height. The test
    // has to come before m_default_height is overwritten below.
    if (m_height == m_default_height)
        SetHeight(value);
    m_default_height = value;
}

void TVTHeader::SetMinHeight(int value)
{
    value = std::min(std::max(value, 0), m_max_height);
    if (value == m_min_height)
        return;
    m_min_height = value;
    // Applies the current height again, so that a header now below the minimum grows. SetMaxHeight
    // does the same for one that is too tall.
    SetHeight(m_height);
}

void TVTHeader::SetMaxHeight(int value)
{
    // Systems outside the NT family cap the height at 10000; this build runs on the NT family only.
    value = std::max(value, m_min_height);
    if (value == m_max_height)
        return;
    m_max_height = value;
    SetHeight(m_height);
}

void TVTHeader::SetOptions(TVTHeaderOptions value)
{
    if (value == m_options)
        return;
    TVTHeaderOptions changed = TVTHeaderOptions(value ^ m_options);
    m_options = value;
    TTreeViewport& tree = *m_owner;
    bool window = tree.WindowPort().HandleAllocated();
    // Fitted before the scroll bar is renewed, because the fit may change the total width of the
    // columns.
    if ((changed & hoAutoResize) && m_columns.Count() > 0) {
        m_columns.FitAutoSizeColumn(false);
        if (window) {
            tree.UpdateHorizontalScrollBar(false);
            if (value & hoAutoResize)
                tree.Invalidate();
        }
    }
    if (!tree.IsLoading() && window) {
        if (changed & hoVisible)
            RecalculateHeaderFrame();
        Invalidate(NoColumn);
        tree.Invalidate();
    }
}

void TVTHeader::SetStyle(TVTHeaderStyle value)
{
    if (value == m_style)
        return;
    m_style = value;
    if (!m_owner->IsLoading())
        Invalidate(NoColumn);
}

void TVTHeader::SetImages(TCustomImageList* value)
{
    if (value == m_images)
        return;
    TCustomImageList* old = m_images;
    // Already switched when the tree is told, so the tree finds the new list in place and gets the
    // old one handed over.
    m_images = value;
    m_owner->HeaderImagesChanged(old);
    if (!m_owner->IsLoading())
        Invalidate(NoColumn);
}

void TVTHeader::SetBackground(TColor value)
{
    if (value == m_background)
        return;
    m_background = value;
    Invalidate(NoColumn);
}

void TVTHeader::SetAutoSizeIndex(TColumnIndex value)
{
    if (value == m_auto_size_index)
        return;
    m_auto_size_index = value;
    if (m_options & hoAutoResize)
        m_columns.FitAutoSizeColumn(false);
}

void TVTHeader::SetMainColumn(TColumnIndex value)
{
    TTreeViewport& tree = *m_owner;
    if (tree.IsLoading()) {
        m_main_column = value;
        return;
    }
    // Brings the index into the range of existing columns: with three columns, 7 becomes 2. With
    // none, the upper bound is -1 and the result is 0.
    value = std::max(0, std::min(value, m_columns.Count() - 1));
    if (value == m_main_column)
        return;
    m_main_column = value;
    tree.DoMainColumnChanged(value);
    // Without toExtendedFocus the focus is tied to the main column and has to move along with it.
    if (!(tree.TreeOptions().SelectionOptions() & toExtendedFocus))
        tree.SetFocusedColumn(value);
    tree.Invalidate();
}

void TVTHeader::SetSortColumn(TColumnIndex value)
{
    // While loading the value is kept as it comes: the columns and the nodes may not be there yet,
    // and the end of the load sorts with it.
    if (m_owner->IsLoading()) {
        m_owner->StoreSortColumn(value);
        return;
    }
    ChangeSortColumn(value);
}

void TVTHeader::ChangeSortColumn(TColumnIndex value)
{
    // Unlike the main column, the sort column may be unset, so the lower bound is NoColumn and not
    // 0.
    value = std::max(NoColumn, std::min(value, m_columns.Count() - 1));
    TColumnIndex old = m_owner->SortColumn();
    if (value == old)
        return;
    if (old >= 0)
        Invalidate(old);
    m_owner->SetSortColumn(value); // sorts with toAutoSort outside updates
    if (value >= 0)
        Invalidate(value);
}

void TVTHeader::SetSortDirection(TSortDirection value)
{
    if (value == m_owner->SortDirection())
        return;
    Invalidate(NoColumn);
    m_owner->SetSortDirection(value);
}

TColumnIndex TVTHeader::SortColumn() const { return m_owner->SortColumn(); }
TSortDirection TVTHeader::SortDirection() const { return m_owner->SortDirection(); }

void TVTHeader::SetParentFont(bool value)
{
    if (value == m_parent_font)
        return;
    m_parent_font = value;
    if (value)
        m_owner->CopyTreeFontToHeader();
}

void TVTHeader::SetPopupMenu(TPopupMenu* value)
{
    if (value == m_popup_menu)
        return;
    TPopupMenu* old = m_popup_menu;
    m_popup_menu = value;
    m_owner->HeaderPopupMenuChanged(old);
}

// The order of the tests matters for an empty header: -1 is first raised to 0 and then lowered to
// Count() - 1, which is -1 again.
void TVTHeader::ClampMainColumn()
{
    if (m_main_column < 0)
        m_main_column = 0;
    if (m_main_column > m_columns.Count() - 1)
        m_main_column = m_columns.Count() - 1;
}

void TVTHeader::RecalculateHeaderFrame()
{
    if (m_owner->WindowPort().HandleAllocated())
        m_owner->HeaderFrameChanged();
}

void TVTHeader::ScaleHeaderFont(int m, int d)
{
    if (d == 0)
        return;
    // The size is proportional to the height the font record holds.
    THeaderFontRecord font = m_owner->HeaderFontRecord();
    // Computes in 64 bits so that the product cannot overflow, and adds half the divisor with the
    // sign of the value to round to the nearest. A height of -11 scaled by 120 / 96 gives (-1320 -
    // 48) / 96, so -14.
    const int64_t scaled = int64_t(font.Height) * m;
    const int64_t height = (scaled + (scaled < 0 ? -d / 2 : d / 2)) / d;
    font.Height = int32_t(std::clamp<int64_t>(height, INT32_MIN, INT32_MAX));
    m_owner->SetHeaderFontRecord(font);
}

// Enforces the height and width limits of the fixed area against the present client size. It needs
// a loaded tree with a window and quietly returns otherwise.
void TVTHeader::ApplyHeaderConstraints()
{
    TTreeViewport& tree = *m_owner;
    if (tree.IsLoading() || tree.Destroying() || (m_states & hsLoading) || !tree.WindowPort().HandleAllocated())
        return;
    // hsScaling lets SetWidth accept widths below the columns' minimum and keeps SetHeight from
    // recalculating the frame. The guard below ends the state on each way out and clears the
    // pending request.
    EnterStates(hsScaling);
    struct Leave {
        TVTHeader& header;
        ~Leave() { header.LeaveStates(hsScaling | hsNeedScaling); }
    } leave{*this};
    SetHeight(m_height);
    RecalculateHeaderFrame();
    if (m_constraints.MaxWidthPercent() > 0 || m_constraints.MinWidthPercent() > 0) {
        for (int i = 0; i < m_columns.Count(); ++i) {
            TVirtualTreeColumn& c = m_columns[i];
            // An earlier run may have pushed columns below their minimum. They start from the
            // minimum again, so that they recover once the client area is wide enough.
            if (c.Visible() && c.Fixed() && c.m_width < c.m_min_width)
                c.m_width = c.m_min_width;
        }
        int fixedWidth = m_columns.GetVisibleFixedWidth();
        int maxW = tree.ClientWidth() * m_constraints.MaxWidthPercent() / 100;
        int minW = tree.ClientWidth() * m_constraints.MinWidthPercent() / 100;
        // Only the excess is handed on. With a client width of 500 and a maximum of 40 percent,
        // fixed columns of 260 have to give up 60. The minimum is looked at only if the maximum is
        // not exceeded.
        if (m_constraints.MaxWidthPercent() > 0 && fixedWidth > maxW)
            ResizeColumns(maxW - fixedWidth, 0, m_columns.Count() - 1, coVisible | coFixed);
        else if (m_constraints.MinWidthPercent() > 0 && fixedWidth < minW)
            ResizeColumns(minW - fixedWidth, 0, m_columns.Count() - 1, coVisible | coFixed);
        m_columns.RecomputeColumnLefts(false);
    }
}

// Spreads a width change over the columns in the index range that have all the given options. The
// new widths are planned in a local array and applied at the end. Returns the planned total
// change, which is smaller than changeBy if the limits leave too little room.
int TVTHeader::ResizeColumns(int changeBy, TColumnIndex rangeStart, TColumnIndex rangeEnd, TVTColumnOptions options)
{
    if (changeBy == 0 || m_columns.Count() == 0)
        return 0;
    rangeStart = std::max(0, rangeStart);
    rangeEnd = std::min(rangeEnd, m_columns.Count() - 1);
    if (rangeEnd < rangeStart)
        return 0;
    bool growing = changeBy > 0;
    int sign = growing ? 1 : -1;
    TColumnIndex bonusStart = growing ? rangeStart : rangeEnd;
    int remaining = std::abs(changeBy);
    size_t n = size_t(rangeEnd - rangeStart + 1);
    std::vector<int> widths(n), limits(n);
    auto column = [&](size_t k) -> TVirtualTreeColumn& { return m_columns[rangeStart + TColumnIndex(k)]; };
    auto matches = [&](size_t k) { return (column(k).m_options & options) == options; };
    for (size_t k = 0; k < n; ++k) {
        widths[k] = column(k).m_width;
        limits[k] = growing ? column(k).m_max_width : column(k).m_min_width;
    }
    auto room = [&](size_t k) { return growing ? limits[k] - widths[k] : widths[k] - limits[k]; };
    do {
        int eligible = 0, totalRoom = 0;
        for (;;) {
            eligible = 0, totalRoom = 0;
            for (size_t k = 0; k < n; ++k)
                if (matches(k) && room(k) > 0) {
                    ++eligible;
                    totalRoom += room(k);
                }
            // When scaling has to shrink more than the minimums allow, the limit of the widest
            // column gives way by a tenth at a time, 50 to 45 to 41, and the room is counted
            // again. This lowers the local copy only; m_min_width keeps its value. It stops once
            // that limit is 10 or less.
            if ((m_states & hsScaling) && !growing && std::abs(changeBy) > totalRoom) {
                size_t widest = n;
                for (size_t k = 0; k < n; ++k)
                    if (matches(k) && (widest == n || column(k).m_width > column(widest).m_width))
                        widest = k;
                if (widest != n && limits[widest] > 10) {
                    limits[widest] -= limits[widest] / 10;
                    continue;
                }
            }
            break;
        }
        if (eligible == 0)
            break;
        // Cut to the room there is, so that the rounds below can come to an end. A change of 10
        // over three columns makes a share of 3 and a rest of 1.
        remaining = std::min(remaining, totalRoom);
        int share = remaining / eligible;
        int rest = remaining % eligible;
        if (share > 0) {
            for (size_t k = 0; k < n; ++k)
                if (matches(k) && room(k) > 0) {
                    // A column short of room takes less than its share, and the difference goes
                    // into the next round. Growing by 10 with rooms of 2 and 20 gives 2 and 5 at
                    // first, and the last 3 then go to the second column.
                    int applied = std::min(share, room(k));
                    widths[k] += sign * applied;
                    remaining -= applied;
                }
        }
        // Remainder pixels go to columns that did not get one last time, so that repeated small
        // changes spread evenly.
        TColumnIndex walk = bonusStart;
        int guard = 0;
        // The guard bounds the walk for the case that no column can take a pixel, for instance
        // because those with room are passed over.
        while (rest > 0 && remaining > 0 && guard++ < 4 * int(n) + 4) {
            if (walk < rangeStart || walk > rangeEnd) {
                // The walk has left the range with pixels still to give. Flipping the marks lets
                // columns that were served before take part again.
                for (size_t k = 0; k < n; ++k)
                    if (matches(k))
                        column(k).m_bonus_pixel = !column(k).m_bonus_pixel;
                walk = bonusStart;
                continue;
            }
            size_t k = size_t(walk - rangeStart);
            // A mark equal to the direction means that the column got the last extra pixel.
            // Growing by 10 twice over three equal columns gives the spare pixel to the first one,
            // then to the second.
            if (matches(k) && room(k) > 0 && column(k).m_bonus_pixel != growing) {
                widths[k] += sign;
                column(k).m_bonus_pixel = growing;
                --rest;
                --remaining;
            }
            walk += sign;
        }
        // Pixels that found no taker would not find one in another round either, so the
        // distribution ends here.
        if (rest > 0)
            break;
    } while (remaining > 0);
    int result = 0;
    // Tells SetWidth to keep the bonus marks that were assigned above, so that the next small
    // change can continue from them.
    EnterStates(hsResizing);
    for (size_t k = 0; k < n; ++k)
        if (matches(k)) {
            result += widths[k] - column(k).m_width;
            column(k).SetWidth(widths[k]);
        }
    LeaveStates(hsResizing);
    return result;
}

// Fits resizable visible columns to their contents. The range is given in display positions, not
// column indexes, and a negative or too large end stands for the last position.
void TVTHeader::AutoFitColumns(bool animated, TSmartAutoFitType type, int rangeStartCol, int rangeEndCol)
{
    int last = m_columns.Count() - 1;
    if (rangeStartCol < 0)
        rangeStartCol = 0;
    if (rangeEndCol < 0 || rangeEndCol > last)
        rangeEndCol = last;
    if (rangeEndCol < rangeStartCol)
        return;
    TTreeViewport& tree = *m_owner;
    // A fit that answers messages meanwhile refuses the fits they ask for until it ends.
    if (tree.ColumnFitRunning())
        return;
    // The header's handlers and the rows' width handlers run inside; a fit that answers messages
    // may see the tree, and this header with it, go.
    TBaseVirtualTree::ReleaseScope releaseScope(tree);
    const TBaseVirtualTree::Lifeline life(tree);
    tree.BeginOperation();
    struct End {
        TTreeViewport& tree;
        const TBaseVirtualTree::Lifeline& life;
        ~End()
        {
            // The tree may have been destroyed during the fit, in which case there is no operation
            // left to end.
            if (life.Alive())
                tree.EndOperation();
        }
    } end{tree, life};
    if (tree.OnBeforeAutoFitColumns)
        tree.OnBeforeAutoFitColumns(this, type);
    for (int position = rangeStartCol; position <= rangeEndCol; ++position) {
        TColumnIndex index = m_columns.ColumnFromPosition(TColumnPosition(position));
        if (!m_columns.IsValidColumn(index))
            continue;
        TVirtualTreeColumn& c = m_columns[index];
        if (!c.Visible() || !(c.m_options & coResizable))
            continue;
        TSmartAutoFitType columnType = type;
        if (!AskBeforeAutoFitColumn(index, columnType) || tree.OperationCanceled())
            continue;
        bool smart = type == smaAllColumns || (type == smaUseColumnOption && (c.m_options & coSmartResize));
        int width = tree.GetMaxColumnWidth(index, smart);
        if (!life.Alive())
            return;
        // The messages answered meanwhile may have taken the column away.
        if (!m_columns.IsValidColumn(index))
            continue;
        // The column is looked up by index again, because the reference taken earlier may belong
        // to a column that is gone.
        if (animated)
            m_columns.AnimatedResize(index, width);
        else
            m_columns[index].SetWidth(width);
        NotifyAfterAutoFitColumn(index);
    }
    if (tree.OnAfterAutoFitColumns)
        tree.OnAfterAutoFitColumns(this);
}

void TVTHeader::RestoreColumns()
{
    // Takes the count once and goes from the last position to the first, leaving out hidden
    // columns and those without coResizable.
    for (int position = m_columns.Count() - 1; position >= 0; --position) {
        TColumnIndex index = m_columns.ColumnFromPosition(TColumnPosition(position));
        if (!m_columns.IsValidColumn(index))
            continue;
        TVirtualTreeColumn& c = m_columns[index];
        if (c.Visible() && (c.m_options & coResizable))
            c.RestoreLastWidth();
    }
}

bool TVTHeader::InHeader(TPoint p) const
{
    // The header lies right above the client area: client y from -Height to -1.
    if (!(m_options & hoVisible))
        return false;
    // A vertical scroll bar at the left stands between the header's and the client area's left edges.
    const TRect& r = m_owner->HeaderRect();
    const int x = p.X + m_owner->LeftScrollBarWidth();
    return p.Y >= -m_height && p.Y < 0 && x >= 0 && x < r.Right - r.Left;
}

bool TVTHeader::InHeaderSplitterArea(TPoint p) const
{
    if (!(m_options & hoVisible))
        return false;
    const TRect& r = m_owner->HeaderRect();
    const int x = p.X + m_owner->LeftScrollBarWidth();
    // The header's lower edge lies at client y 0, so the grip is five pixels high, from -2 to 2,
    // and reaches into the client area.
    return p.Y >= -2 && p.Y <= 2 && x >= 0 && x < r.Right - r.Left;
}

// Looks for a column border that can be dragged at the point. On success the track index names the
// column and m_track_point holds its opposite edge, from which the dragged width is measured;
// otherwise the track index is NoColumn.
bool TVTHeader::FindSplitterColumn(TPoint p)
{
    m_columns.SetTrackIndex(NoColumn);
    if (m_columns.Count() == 0)
        return false;
    TTreeViewport& tree = *m_owner;
    int fixedWidth = m_columns.GetVisibleFixedWidth();
    const TIndexArray& positions = m_columns.PositionToIndex();
    if (tree.UseRightToLeftAlignment()) {
        // The resizing border of a column is its left edge; the track point is its right edge.
        const int shift = tree.RightToLeftOffset(true);
        int edge = shift - tree.EffectiveOffsetX();
        for (TColumnIndex index : positions) {
            TVirtualTreeColumn& c = m_columns[index];
            if (!c.Visible())
                continue;
            int e = c.Fixed() ? c.m_left + shift : edge;
            bool hit = p.X > e - 5 && p.X < e + 3 && (c.Fixed() || p.X > fixedWidth);
            if (hit) {
                bool allowed = (c.m_options & coResizable) != 0;
                if (allowed && tree.OnCanSplitterResizeColumn)
                    tree.OnCanSplitterResizeColumn(this, p, index, allowed);
                if (allowed) {
                    m_columns.SetTrackIndex(index);
                    m_track_point = TPoint{e + c.m_width, p.Y};
                    return true;
                }
            }
            edge += c.m_width;
        }
        return false;
    }
    int edge = int(tree.RangeX()) - tree.EffectiveOffsetX();
    // Goes from right to left, so that of several borders at the same place the rightmost is found
    // first. A column of width 0 can thus be grabbed and opened again.
    for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
        TVirtualTreeColumn& c = m_columns[*it];
        if (!c.Visible())
            continue;
        int e = c.Fixed() ? c.m_left + c.m_width : edge;
        // With the border at 100 the grip reaches from 98 to 104. A scrolling column's border must
        // also lie right of the fixed area, since it may have been scrolled beneath that area,
        // where it cannot be seen.
        bool hit = p.X > e - 3 && p.X < e + 5 && (c.Fixed() || p.X > fixedWidth);
        if (hit) {
            bool allowed = (c.m_options & coResizable) != 0;
            // The handler is asked only about columns that are resizable anyway. A refusal does
            // not end the search, since a neighbouring border may be in reach as well.
            if (allowed && tree.OnCanSplitterResizeColumn)
                tree.OnCanSplitterResizeColumn(this, p, *it, allowed);
            if (allowed) {
                m_columns.SetTrackIndex(*it);
                m_track_point = TPoint{c.Fixed() ? c.m_left : c.Left(), p.Y};
                return true;
            }
        }
        edge -= c.m_width;
    }
    return false;
}

bool TVTHeader::IsColumnSplitterHit(TPoint p)
{
    if (!(m_options & hoColumnResize) || !FindSplitterColumn(p))
        return false;
    if (InHeader(p))
        return true;
    // Inside the client area only the border of the fixed area can be dragged.
    TColumnIndex track = m_columns.TrackIndex();
    if (!m_columns[track].Fixed())
        return false;
    // The tracked column has to be the last fixed one, so the next visible column must exist and
    // scroll. Below the last row there is nothing to grab.
    TColumnIndex next = m_columns.GetNextVisibleColumn(track);
    return m_columns.IsValidColumn(next) && !m_columns[next].Fixed() && p.Y <= int(m_owner->RangeY());
}

// The Ask methods return true when no handler is assigned, so behaviour without handlers is to
// allow the action.
bool TVTHeader::AskBeforeAutoFitColumn(TColumnIndex column, TSmartAutoFitType& type)
{
    bool allowed = true;
    if (m_owner->OnBeforeAutoFitColumn)
        m_owner->OnBeforeAutoFitColumn(this, column, type, allowed);
    return allowed;
}

void TVTHeader::NotifyAfterAutoFitColumn(TColumnIndex column)
{
    if (m_owner->OnAfterAutoFitColumn)
        m_owner->OnAfterAutoFitColumn(this, column);
}

bool TVTHeader::AskColumnWidthDblClickResize(TColumnIndex column, TPoint p, unsigned shift)
{
    bool allowed = true;
    if (m_owner->OnColumnWidthDblClickResize)
        m_owner->OnColumnWidthDblClickResize(this, column, p, shift, allowed);
    return allowed;
}

void TVTHeader::NotifyBeforeColumnWidthTracking(TColumnIndex column, unsigned shift)
{
    if (m_owner->OnBeforeColumnWidthTracking)
        m_owner->OnBeforeColumnWidthTracking(this, column, shift);
}

void TVTHeader::NotifyAfterColumnWidthTracking(TColumnIndex column)
{
    if (m_owner->OnAfterColumnWidthTracking)
        m_owner->OnAfterColumnWidthTracking(this, column);
}

// trackPoint comes by reference and p by value, so a handler can at most shift the track point for
// the caller, not the mouse position.
bool TVTHeader::AskColumnWidthTracking(TColumnIndex column, unsigned shift, TPoint& trackPoint, TPoint p)
{
    bool allowed = true;
    if (m_owner->OnColumnWidthTracking)
        m_owner->OnColumnWidthTracking(this, column, shift, trackPoint, p, allowed);
    return allowed;
}

void TVTHeader::NotifyBeforeHeightTracking(unsigned shift)
{
    if (m_owner->OnBeforeHeaderHeightTracking)
        m_owner->OnBeforeHeaderHeightTracking(this, shift);
}

void TVTHeader::NotifyAfterHeightTracking()
{
    if (m_owner->OnAfterHeaderHeightTracking)
        m_owner->OnAfterHeaderHeightTracking(this);
}

// Here the point itself comes by reference, so the caller has to go on with p as it is after the
// call.
bool TVTHeader::AskHeightTracking(TPoint& p, unsigned shift)
{
    bool allowed = true;
    if (m_owner->OnHeaderHeightTracking)
        m_owner->OnHeaderHeightTracking(this, p, shift, allowed);
    return allowed;
}

bool TVTHeader::AskHeightDblClickResize(TPoint& p, unsigned shift)
{
    bool allowed = true;
    if (m_owner->OnHeaderHeightDblClickResize)
        m_owner->OnHeaderHeightDblClickResize(this, p, shift, allowed);
    return allowed;
}

TPopupMenu* TVTHeader::AskHeaderPopupMenu(TColumnIndex column, TPoint p)
{
    // Stays null if there is no handler or it supplies no menu, so callers must be prepared for
    // null.
    TPopupMenu* menu = nullptr;
    if (m_owner->OnGetPopupMenu) {
        bool askParent = true; // no node: there is no parent to ask
        m_owner->OnGetPopupMenu(m_owner, nullptr, column, p.X, p.Y, askParent, menu);
    }
    return menu;
}

// Passes the check on to the tree that owns the header; the cast selects the overload for trees. A
// null header is accepted and nothing is checked.
void CheckHandlerScope(const TVTHeader* header, const char* dispatcher)
{
    if (header)
        CheckHandlerScope(static_cast<const TBaseVirtualTree*>(&header->Treeview()), dispatcher);
}

} // namespace treeview
