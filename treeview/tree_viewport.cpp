// The tree's view: properties, ranges and offsets, scroll bars, the scroll step, display rectangles,
// hit testing, invalidation and scrolling into view (see tree_viewport.h).
#include "treeview/tree_viewport.h"
#include "treeview/published_properties.h"
#include "core/exception.h"
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

namespace treeview {

// Keeps the window onto the tree's content: how far the content reaches, how far it is scrolled,
// where a row or column lies on screen and what a point hits. UpdateRanges derives the content
// size, ApplyOffset and the scroll bar updates clamp the offsets to it, and GetDisplayRect and
// HitTestAt translate between content and window with them. Offsets are zero or negative;
// m_effective_offset_x restates the horizontal one as the distance from the content's left end and
// has to be refreshed with it. Handlers called on the way may delete nodes or free the tree, so a
// ReleaseScope keeps deleted blocks readable and a Lifeline or NodeWatch is asked before work
// continues.
TTreeViewport::TTreeViewport(TreeWindowPort* port)
    : TTreeViewport(port, NewOptions<TCustomVirtualTreeOptions>, NewHeader<TVTHeader>)
{
}

// The header factory receives this while the object is still under construction: the base class is
// complete, but the constructor body has not run and other members may not exist yet. A header
// class may keep the pointer, but must not use the viewport through it in its own constructor.
TTreeViewport::TTreeViewport(TreeWindowPort* port, TTreeOptionsClass options, TVTHeaderClass header)
    : TBaseVirtualTree(port, options), m_header(header(this)), m_scroll_bar_options(this), m_colors(this),
      m_clipboard_formats(this)
{
}

TVTHeaderClass TTreeViewport::HeaderClass() const { return NewHeader<TVTHeader>; }

TVirtualTreeColumnClass TTreeViewport::ColumnClass() const { return NewColumn<TVirtualTreeColumn>; }

TTreeViewport::~TTreeViewport()
{
    // Runs in this body because the header, colours and scroll bar options are destroyed right
    // after it, and the base class later still. Whatever the shutdown needs from those members is
    // still there at this point.
    BeginDestruction();
}

// The published wrapper is created on the first request and then kept, so repeated calls return
// the same object. The viewport owns it, and the reference is good only as long as the viewport
// lives.
PublishedHeader& TTreeViewport::HeaderObject()
{
    if (!m_published_header)
        m_published_header = std::make_unique<PublishedHeader>(*this);
    return *m_published_header;
}

// ---- Properties ----

void TTreeViewport::SetIndent(uint32_t value)
{
    // The redraw and scroll bar work below can reach application handlers that delete nodes. The
    // scope keeps such blocks readable until the setter is done, which is why the setters here
    // open one before anything else.
    ReleaseScope releaseScope(*this);
    if (value == m_indent)
        return;
    m_indent = value;
    // Without columns the indent is part of each row's width, so the scroll bars are brought up to
    // date before the repaint. While loading, during an update or before the window exists the
    // value is just stored.
    if (!Loading() && UpdateCount() == 0 && WindowPort().HandleAllocated()) {
        UpdateScrollBars(false);
        Invalidate();
    }
}

void TTreeViewport::SetMargin(int value)
{
    ReleaseScope releaseScope(*this);
    if (value == m_margin)
        return;
    m_margin = value;
    if (WindowPort().HandleAllocated())
        Invalidate();
}

void TTreeViewport::SetTextMargin(int value)
{
    ReleaseScope releaseScope(*this);
    if (value == m_text_margin)
        return;
    m_text_margin = value;
    if (!Loading())
        Invalidate();
}

void TTreeViewport::SetAlignment(TAlignment value)
{
    ReleaseScope releaseScope(*this);
    if (value == m_alignment)
        return;
    m_alignment = value;
    if (!Loading())
        Invalidate();
}

// The mode decides how m_effective_offset_x is counted, so that is converted first, before columns
// or scroll bars read it. The columns are told next, and their order is reset only under
// toAutoBidiColumnOrdering. While loading, the mode is stored and nothing else happens.
void TTreeViewport::SetBiDiMode(TBiDiMode value)
{
    ReleaseScope releaseScope(*this);
    if (value == m_bidi_mode)
        return;
    m_bidi_mode = value;
    if (Loading())
        return;
    m_effective_offset_x = EffectiveOffsetFor(OffsetX());
    TVirtualTreeColumns& columns = m_header->Columns();
    for (TColumnIndex i = 0; i < columns.Count(); ++i)
        columns[i].ParentBiDiModeChanged();
    if (TreeOptions().AutoOptions() & toAutoBidiColumnOrdering)
        columns.ResetColumnOrder(UseRightToLeftAlignment());
    BiDiModeChanged();
    if (WindowPort().HandleAllocated()) {
        UpdateScrollBars(false);
        InvalidateHeaderRect(nullptr);
        Invalidate();
    }
}

// Turns the stored offset into the distance between the content's left end and the window's left
// edge. With a content width of 500 and a client width of 300, right-to-left offset 0 gives 200
// (the right end is shown) and offset -200 gives 0. Left-to-right it is a change of sign: -120
// gives 120.
int TTreeViewport::EffectiveOffsetFor(int offsetX) const
{
    // Right-to-left: measured from the right end of the content; 0 while the content fits.
    if (UseRightToLeftAlignment())
        return std::max(0, int(m_range_x) + offsetX - ClientWidth());
    return -offsetX;
}

// With columns in a right-to-left layout, the free space left of the content is taken off as well,
// without the scroll bar's share. In the other cases this equals the effective offset.
int TTreeViewport::TreeOffsetX() const
{
    if (UseRightToLeftAlignment() && m_header->UseColumns())
        return m_effective_offset_x - RightToLeftOffset(true);
    return m_effective_offset_x;
}

// Zero unless the bar stands on the left, is enabled and the rows are higher than the client area.
// AlwaysVisible is not looked at here.
int TTreeViewport::LeftScrollBarWidth() const
{
    if (!UseRightToLeftScrollBar() || int(m_range_y) <= ClientHeight() || !m_scroll_bar_options.Vertical())
        return 0;
    return WindowPort().VerticalScrollBarWidth();
}

int TTreeViewport::RightToLeftOffset(bool excludeScrollBar) const
{
    // The bar's width counts only when the bar is enabled and the rows do not fit. If the header
    // is wide enough for content plus bar, the whole gap is used instead: header 400, content 300,
    // bar 17 gives 100, or 83 without the bar. With a header of 310 the results are 17 and 0.
    const bool verticalBar = int(m_range_y) > ClientHeight() && m_scroll_bar_options.Vertical();
    const int barWidth = verticalBar ? WindowPort().VerticalScrollBarWidth() : 0;
    int result = barWidth;
    const int headerWidth = m_header_rect.Right - m_header_rect.Left;
    if (headerWidth >= result + int(m_range_x))
        result = headerWidth - int(m_range_x);
    return excludeScrollBar ? result - barWidth : result;
}

void TTreeViewport::SetBottomSpace(uint32_t value)
{
    ReleaseScope releaseScope(*this);
    if (value == m_bottom_space)
        return;
    m_bottom_space = value;
    // The bottom space is part of m_range_y, which this call recomputes. The offset is pulled back
    // too when a smaller space leaves the view beyond the new end.
    UpdateVerticalScrollBar(true);
}

// The duration and the toAnimatedToggle option are kept in step: zero clears the option and any
// other value sets it. Assigning a duration therefore also switches the animation on, even if the
// option had been removed before.
void TTreeViewport::SetAnimationDuration(uint32_t value)
{
    m_animation_duration = value;
    TVTAnimationOptions options = TreeOptions().AnimationOptions();
    if (value == 0)
        options &= TVTAnimationOptions(~toAnimatedToggle);
    else
        options |= toAnimatedToggle;
    TreeOptions().SetAnimationOptions(options);
}

// DoFocusChanging can refuse the move, and then nothing has changed yet. Otherwise an edit is
// cancelled while the old column still has the focus, both columns are marked for repainting, and
// the new one is stored. The scroll must follow the store, because ScrollIntoView reads
// FocusedColumn itself.
void TTreeViewport::SetFocusedColumn(TColumnIndex value)
{
    ReleaseScope releaseScope(*this);   // the focus and edit handlers
    if (value == FocusedColumn() || !DoFocusChanging(FocusedNode(), FocusedNode(), FocusedColumn(), value))
        return;
    CancelEditing();
    InvalidateColumn(FocusedColumn());
    InvalidateColumn(value);
    StoreFocusedColumn(value);
    if (FocusedNode() && !(TreeOptions().AutoOptions() & toDisableAutoscrollOnFocus)) {
        if (ScrollIntoView(FocusedNode(), (TreeOptions().SelectionOptions() & toCenterScrollIntoView) != 0, true))
            InvalidateNode(FocusedNode());
    }
    // The drop target is repainted as well, since its look may depend on the focused column.
    if (DropTargetNode())
        InvalidateNode(DropTargetNode());
    DoFocusChange(FocusedNode(), FocusedColumn());
}

// A read-only target is refused before the first property changes, so no half-assigned view is
// left. The values go through the setters, with their redraws and handlers. Scroll offsets, text
// margin, alignment, bottom space and BiDi mode are not set here.
void TTreeViewport::AssignView(const TTreeViewport& source)
{
    if (TreeOptions().MiscOptions() & toReadOnly)
        throw core::EConvertError(u"Cannot assign to a read-only tree");
    ReleaseScope releaseScope(*this);   // the setters below raise handlers one after another
    SetAutoScrollDelay(source.m_auto_scroll_delay);
    SetAutoScrollInterval(source.m_auto_scroll_interval);
    SetChangeDelay(source.ChangeDelay());
    m_colors.Assign(source.m_colors);
    SetDefaultNodeHeight(source.DefaultNodeHeight());
    m_header->Assign(*source.m_header);
    SetIndent(source.m_indent);
    SetMargin(source.m_margin);
    SetNodeDataSize(source.NodeDataSize());
    SetTreeOptions(source.TreeOptions());
    SetRootNodeCount(source.RootNodeCount());
    m_scroll_bar_options.Assign(source.m_scroll_bar_options);
    SetSelectionBlendFactor(source.m_selection_blend_factor);
}

void TTreeViewport::ChangeScale(int m, int d)
{
    ReleaseScope releaseScope(*this);
    // A scale of m/d with equal parts changes nothing, and d == 0 would divide by zero below. Both
    // leave before any height or font is touched.
    if (m == d || d == 0 || !(TreeOptions().AutoOptions() & toAutoChangeScale))
        return;
    // During loading the request counts only when tsNeedScale asks for it.
    if (Loading() && !(TreeStates() & tsNeedScale))
        return;
    // Existing nodes keep their heights: only the default changes.
    StoreDefaultNodeHeight(uint32_t((int64_t(DefaultNodeHeight()) * m + d / 2) / d));
    m_header->ScaleHeaderFont(m, d);
}

// ---- Offsets, ranges and scroll bars ----

void TTreeViewport::SetOffsetX(int value) { ApplyOffset(TPoint{value, OffsetY()}); }
void TTreeViewport::SetOffsetY(int value) { ApplyOffset(TPoint{OffsetX(), value}); }
void TTreeViewport::SetOffsetXY(int x, int y) { ApplyOffset(TPoint{x, y}); }

// Steps a measuring walk forward when a handler may have deleted the current row. The caller holds
// a ReleaseScope, as IsDeletedNode still reads the block, and passes the last live row it
// measured, or null before the first. doInit chooses between the initialising and the plain walk
// and must stay the same throughout one walk.
PVirtualNode TTreeViewport::NextVisibleAfterMeasured(PVirtualNode node, PVirtualNode measured, bool doInit)
{
    if (IsDeletedNode(node)) {
        // A handler deleted the row (and maybe more): from the last live one measured, else
        // from the top again (a row measured twice changes no maximum).
        node = measured && !IsDeletedNode(measured) ? measured : nullptr;
        if (!node)
            return doInit ? GetFirstVisible(nullptr, true) : GetFirstVisibleNoInit(nullptr, true);
    }
    return doInit ? GetNextVisible(node, true) : GetNextVisibleNoInit(node, true);
}

// Recomputes both content extents from the nodes and columns; offsets and scroll bars are left
// alone, so callers bring those into line afterwards. Without columns this measures every visible
// row and runs the width handlers, which makes it costly and able to delete nodes.
void TTreeViewport::UpdateRanges()
{
    PVirtualNode root = RootNode();
    if (root) {
        // The root's TotalHeight includes the root's own height, which is taken off again because
        // the root is not shown. With a total of 218, a bottom space of 20 and a root height of 18
        // the range is 220. The 64-bit sum keeps the subtraction from wrapping below zero.
        uint32_t total = std::max<uint32_t>(root->TotalHeight, DefaultNodeHeight());
        m_range_y = uint32_t(std::max<int64_t>(0, int64_t(total) + m_bottom_space - root->NodeHeight));
    } else {
        m_range_y = 0;
    }
    if (m_header->UseColumns()) {
        m_range_x = uint32_t(std::max(0, m_header->Columns().TotalWidth()));
    } else {
        // Without columns the content is as wide as the widest visible row reaches. The width
        // handlers may delete their row: the walk goes on after the last live row it measured.
        ReleaseScope releaseScope(*this);
        int widest = 0;
        PVirtualNode measured = nullptr;
        for (PVirtualNode node = GetFirstVisibleNoInit(nullptr, true); node;) {
            // The text margin counts on both sides of the text, the node margin once. A row
            // indented by 36 with margin 4, text 100 and text margin 4 reaches to 148.
            int right = NodeIndentation(node) + m_margin + DoGetNodeWidth(node, NoColumn) + 2 * m_text_margin;
            if (!IsDeletedNode(node)) {
                widest = std::max(widest, right);
                measured = node;
            }
            node = NextVisibleAfterMeasured(node, measured, false);
        }
        m_range_x = uint32_t(widest);
    }
}

void TTreeViewport::UpdateScrollBars(bool doRepaint)
{
    ReleaseScope releaseScope(*this);
    if (!WindowPort().HandleAllocated())
        return;
    // Vertical comes first, because showing or hiding that bar changes the client width the
    // horizontal update reads.
    UpdateVerticalScrollBar(doRepaint);
    UpdateHorizontalScrollBar(doRepaint);
}

// Recomputes the ranges, sets the bar and corrects an offset that now lies outside the content. A
// correction is stored before DoScroll is raised, so the scroll handler sees the new position.
// While tsUpdating is set only the ranges are refreshed.
void TTreeViewport::UpdateVerticalScrollBar(bool doRepaint)
{
    ReleaseScope releaseScope(*this);   // the width and scroll bar handlers
    UpdateRanges();
    if (TreeStates() & tsUpdating)
        return;
    TreeWindowPort& port = WindowPort();
    int clientHeight = ClientHeight();
    if (!m_scroll_bar_options.Vertical()) {
        ShowScrollBarAndNotify(TScrollBarKind::Vertical, false);
        // With the bar disabled the offset is still held between the content's end and 0, but
        // without raising DoScroll. For a client height of 300 and a range of 1000, -800 becomes
        // -700; if the content fits, the result is 0.
        StoreOffsets(OffsetX(), std::max(std::min(0, OffsetY()), std::min(0, clientHeight - int(m_range_y))));
        return;
    }
    TScrollInfo info;
    if (clientHeight < int(m_range_y) || m_scroll_bar_options.AlwaysVisible()) {
        ShowScrollBarAndNotify(TScrollBarKind::Vertical, true);
        info.Min = 0;
        info.Max = int(m_range_y);
        // The extra 1 makes the last position exactly range minus client height: with 300 and 1000
        // the page is 301, and 1000 - 301 + 1 = 700.
        info.Page = std::max(0, clientHeight + 1);
        // The platform keeps the position within 0..Max - Page + 1.
        info.Pos = std::max(0, std::min(-OffsetY(), info.Max - info.Page + 1));
        info.DisableNoScroll = m_scroll_bar_options.AlwaysVisible();
        port.SetScrollInfo(TScrollBarKind::Vertical, info);
        if (doRepaint)
            port.Invalidate(nullptr);
    } else {
        // The content fits, so info goes out with its defaults, and the offset follows from its
        // Pos below. This resets the bar's data before the bar is hidden.
        port.SetScrollInfo(TScrollBarKind::Vertical, info);
        ShowScrollBarAndNotify(TScrollBarKind::Vertical, false);
    }
    // The position is the single source for the new offset: a row range that shrank from 1000 to
    // 600 with offset -700 and client height 300 gives Pos 300, so the content comes down by 400.
    int newY = -info.Pos;
    if (newY != OffsetY()) {
        int dy = newY - OffsetY();
        StoreOffsets(OffsetX(), newY);
        port.Invalidate(nullptr);
        DoScroll(0, dy);
    }
}

void TTreeViewport::UpdateHorizontalScrollBar(bool doRepaint)
{
    ReleaseScope releaseScope(*this);   // as in UpdateVerticalScrollBar
    UpdateRanges();
    if (TreeStates() & tsUpdating)
        return;
    TreeWindowPort& port = WindowPort();
    int clientWidth = ClientWidth();
    bool rtl = UseRightToLeftAlignment();
    // The ranges may just have changed, and right-to-left the effective offset depends on the
    // content width. It is therefore recomputed before it is used as the bar's position.
    m_effective_offset_x = EffectiveOffsetFor(OffsetX());
    if (!m_scroll_bar_options.Horizontal()) {
        ShowScrollBarAndNotify(TScrollBarKind::Horizontal, false);
        int x = std::max(std::min(0, OffsetX()), std::min(0, clientWidth - int(m_range_x)));
        StoreOffsets(x, OffsetY());
        m_effective_offset_x = EffectiveOffsetFor(x);
        return;
    }
    TScrollInfo info;
    if (clientWidth < int(m_range_x) || m_scroll_bar_options.AlwaysVisible()) {
        ShowScrollBarAndNotify(TScrollBarKind::Horizontal, true);
        info.Max = int(m_range_x);
        info.Page = std::max(0, clientWidth + 1);
        // The bar works with the effective offset in both layouts, so its left end stands for the
        // content's left end whichever way the text runs.
        info.Pos = std::max(0, std::min(m_effective_offset_x, info.Max - info.Page + 1));
        info.DisableNoScroll = m_scroll_bar_options.AlwaysVisible();
        port.SetScrollInfo(TScrollBarKind::Horizontal, info);
        if (doRepaint)
            port.Invalidate(nullptr);
    } else {
        port.SetScrollInfo(TScrollBarKind::Horizontal, info);
        ShowScrollBarAndNotify(TScrollBarKind::Horizontal, false);
    }
    m_effective_offset_x = info.Pos;
    // Content narrower than a right-to-left window keeps the offset 0 (it is never positive).
    int newX = rtl ? std::min(0, clientWidth + m_effective_offset_x - int(m_range_x)) : -m_effective_offset_x;
    if (newX != OffsetX()) {
        int dx = newX - OffsetX();
        StoreOffsets(newX, OffsetY());
        port.Invalidate(nullptr);
        // The header scrolls with the columns, so it is repainted too; the vertical update has no
        // need of this.
        port.InvalidateHeader(nullptr);
        DoScroll(dx, 0);
    }
}

// Moves the view: clamps the wanted offset, stores it, shifts or repaints the window, adjusts the
// scroll bars and then raises DoScroll. It returns false when the clamped offset equals the
// current one, and in that case no handler runs. Callers may pass values beyond either end and
// rely on the clamping.
bool TTreeViewport::ApplyOffset(TPoint value, TScrollUpdateOptions options, const TRect* clipRect)
{
    ReleaseScope releaseScope(*this);   // OnScroll and the paint it may bring
    int clientWidth = ClientWidth(), clientHeight = ClientHeight();
    bool rtl = UseRightToLeftAlignment();
    int x = value.X;
    // The lower bound is applied before the cap at 0, and the order matters. When the content is
    // narrower than the window the bound is positive, for example 300 - 200 = 100, and the second
    // test then brings it back to 0. A wanted -900 with client 300 and content 1000 ends at -700.
    if (x < clientWidth - int(m_range_x))
        x = clientWidth - int(m_range_x);
    if (x > 0)
        x = 0;
    int deltaX = x - OffsetX();
    // deltaX is the movement of pixels on screen from here on. Right-to-left, an offset going from
    // 0 to -100 lowers the effective offset by 100, so the content moves right and the pixel delta
    // is +100.
    if (rtl)
        deltaX = -deltaX;
    int y = value.Y;
    if (y < clientHeight - int(m_range_y))
        y = clientHeight - int(m_range_y);
    if (y > 0)
        y = 0;
    int deltaY = y - OffsetY();
    if (deltaX == 0 && deltaY == 0)
        return false;
    // The new offsets are in place before any window call. The scroll bar updates further down
    // then find the bar position and offset in agreement and do not raise a second DoScroll.
    StoreOffsets(x, y);
    m_effective_offset_x = EffectiveOffsetFor(x);
    CancelHint();
    TreeWindowPort& port = WindowPort();
    // Inside an update, or without a window, only the stored offsets change; the handlers at the
    // end are still told.
    if (UpdateCount() == 0 && port.HandleAllocated()) {
        // (The class library's drags show no image of their own, so none is hidden while scrolling.)
        if ((options & suoScrollClientArea) && !(TreeStates() & tsInAnimation)) {
            int fixed = m_header->UseColumns() ? m_header->Columns().GetVisibleFixedWidth() : 0;
            if ((TreeOptions().PaintOptions() & toShowBackground) && HasBackgroundPicture()) {
                // Scrolled pixels would carry the picture with the rows (and tear a fixed one).
                port.MoveChildren(deltaX, deltaY);
                // The child windows are moved by hand here, because no client scroll takes place
                // that could take them along.
                port.Invalidate(nullptr);
            } else if (deltaX != 0 && fixed > 0) {
                // Fixed columns stay where they are during a horizontal move, so only the part
                // right of them is shifted. The vertical move follows on its own, because it
                // includes the fixed columns.
                TRect right{fixed, 0, clientWidth, clientHeight};
                port.ScrollClient(deltaX, 0, &right);
                if (deltaY != 0)
                    port.ScrollClient(0, deltaY, clipRect);
            } else {
                port.ScrollClient(deltaX, deltaY, clipRect);
            }
        }
        if (options & suoUpdateNCArea) {
            if (deltaX != 0) {
                if ((options & suoRepaintHeader) && (m_header->Options() & hoVisible))
                    port.InvalidateHeader(nullptr);
                if (!(TreeStates() & tsSizing) && m_scroll_bar_options.Horizontal())
                    UpdateHorizontalScrollBar((options & suoRepaintScrollBars) != 0);
            }
            // While the user drags the thumb the bar is left alone, as setting its position would
            // compete with the drag. HandleScrollRequest updates it when the drag ends.
            if (deltaY != 0 && !(TreeStates() & (tsSizing | tsThumbTracking))) {
                UpdateVerticalScrollBar((options & suoRepaintScrollBars) != 0);
                // Without columns the horizontal range comes from the measured rows, so a vertical
                // move refreshes the horizontal bar as well.
                if (!m_header->UseColumns() && !(TreeStates() & tsDrawSelecting) && m_scroll_bar_options.Horizontal())
                    UpdateHorizontalScrollBar((options & suoRepaintScrollBars) != 0);
            }
        }
    }
    TrackHotAfterScroll();
    DoScroll(deltaX, deltaY);
    return true;
}

// Translates a scroll bar message into a new offset and leaves the limits to ApplyOffset.
// Scrolling up or left raises the offset towards 0, hence the plus signs. The jumps to an end pass
// a value at or beyond the limit: scBottom asks for the full total height and is stopped at client
// height minus range.
void TTreeViewport::HandleScrollRequest(TScrollBarKind bar, TScrollCode code, int trackPos)
{
    ReleaseScope releaseScope(*this);
    if (bar == TScrollBarKind::Vertical) {
        int step = m_scroll_bar_options.VerticalIncrement();
        switch (code) {
        case scLineUp: SetOffsetY(OffsetY() + step); break;
        case scLineDown: SetOffsetY(OffsetY() - step); break;
        case scPageUp: SetOffsetY(OffsetY() + ClientHeight()); break;
        case scPageDown: SetOffsetY(OffsetY() - ClientHeight()); break;
        case scTop: SetOffsetY(0); break;
        case scBottom: SetOffsetY(-int(RootNode()->TotalHeight)); break;
        case scEndScroll:
            // The tracking state has to be cleared before the bar is updated; ApplyOffset has
            // skipped the vertical bar while it was set.
            ChangeStates(0, tsThumbTracking);
            UpdateVerticalScrollBar(true);
            break;
        case scThumbPosition:
        case scThumbTrack:
            ChangeStates(tsThumbTracking, 0);
            SetOffsetY(-trackPos);
            break;
        }
        return;
    }
    bool rtl = UseRightToLeftAlignment();
    int step = m_scroll_bar_options.HorizontalIncrement();
    // A horizontal page is the width of the scrolling part only, so columns hidden under the fixed
    // ones are not jumped over: with client 400 and fixed columns of 100 a page is 300.
    int page = ClientWidth() - (m_header->UseColumns() ? m_header->Columns().GetVisibleFixedWidth() : 0);
    // Right-to-left, a larger offset moves the view to the right end, so the direction of the
    // steps is turned round.
    int sign = rtl ? -1 : 1;
    switch (code) {
    case scLineUp: SetOffsetX(OffsetX() + sign * step); break;
    case scLineDown: SetOffsetX(OffsetX() - sign * step); break;
    case scPageUp: SetOffsetX(OffsetX() + sign * page); break;
    case scPageDown: SetOffsetX(OffsetX() - sign * page); break;
    // The bar itself is not mirrored: its left end shows the content's left end in both layouts.
    case scTop: SetOffsetX(rtl ? -int(m_range_x) : 0); break;
    case scBottom: SetOffsetX(rtl ? 0 : -int(m_range_x)); break;
    case scEndScroll:
        ChangeStates(0, tsThumbTracking);
        UpdateHorizontalScrollBar(false);
        break;
    case scThumbPosition:
    case scThumbTrack:
        ChangeStates(tsThumbTracking, 0);
        // The thumb position is an effective offset, so right-to-left it is converted back: client
        // 300, content 500 and position 200 give 0, the right end.
        SetOffsetX(rtl ? ClientWidth() + trackPos - int(m_range_x) : -trackPos);
        break;
    }
}

// The wheel scrolls rows as long as they do not fit and Shift is up; otherwise it scrolls
// sideways. A delta of 120 is one full step: -120 with 3 lines and a default height of 18 gives
// -54 pixels. Ctrl, or a line count of UINT_MAX, moves by whole pages. Fractions from finer wheels
// are kept in the factor and cut off at the pixel.
void TTreeViewport::HandleWheel(int delta, bool shift, bool ctrl, unsigned lines)
{
    ReleaseScope releaseScope(*this);
    double factor = delta / 120.0;
    bool pageWise = ctrl || lines == UINT_MAX;
    if (int(m_range_y) > ClientHeight() && !shift) {
        double step = pageWise ? ClientHeight() * factor : double(lines) * factor * DefaultNodeHeight();
        SetOffsetY(OffsetY() + int(step));
    } else {
        int fixed = m_header->UseColumns() ? m_header->Columns().GetVisibleFixedWidth() : 0;
        // The sideways page leaves out the fixed columns, as in HandleScrollRequest; the line step
        // uses the columns' scroll width instead of a row height.
        double step = pageWise ? (ClientWidth() - fixed) * factor
                               : double(m_header->Columns().GetScrollWidth()) * lines * factor;
        int dx = int(step);
        if (UseRightToLeftAlignment())
            dx = -dx;
        SetOffsetX(OffsetX() + dx);
    }
}

// ---- Geometry ----

int TTreeViewport::NodeIndentation(PVirtualNode node) const
{
    // One indent for each level, plus one when the root's lines and buttons are shown. A node of
    // level 2 with an indent of 18 gives 54 with toShowRoot and 36 without.
    int level = int(GetNodeLevel(node));
    int indent = int(m_indent) * level;
    if (TreeOptions().PaintOptions() & toShowRoot)
        indent += int(m_indent);
    return indent;
}

TSize TTreeViewport::ImageSize(TVTImageKind) const { return {}; }

// The index starts at -1, so a handler that leaves it alone means no image. The ghosted answer is
// needed for the call but not used.
bool TTreeViewport::NodeHasImage(PVirtualNode node, TVTImageKind kind, TColumnIndex column)
{
    bool ghosted = false;
    int index = -1;
    QueryImageIndex(node, kind, column, ghosted, index);
    return index >= 0;
}

// The size is tested first, so the application is not asked for an index when images of this kind
// have no width.
bool TTreeViewport::ShowsImage(PVirtualNode node, TVTImageKind kind, TColumnIndex column)
{
    return ImageSize(kind).cx > 0 && NodeHasImage(node, kind, column);
}

// Measures only the rows from the top of the window down to its bottom edge, unlike UpdateRanges,
// which walks every visible row. The left edge x is worked out once for the first row and then
// shifted by the level difference from row to row.
int TTreeViewport::MaxRightExtent()
{
    uint32_t top = 0;
    PVirtualNode node = GetNodeAtY(uint32_t(-OffsetY()), &top);
    int x = node ? int((GetNodeLevel(node) + ((TreeOptions().PaintOptions() & toShowRoot) ? 1 : 0)) * Indent()) : 0;
    // Room for both image kinds is reserved as soon as the kind has a width, whether or not a
    // particular row shows an image. The result can therefore be wider than the text strictly
    // needs.
    for (TVTImageKind kind : {TVTImageKind::ikState, TVTImageKind::ikNormal})
        if (int w = ImageSize(kind).cx; w > 0)
            x += w + 2;
    const int checkWidth =
        (TreeOptions().MiscOptions() & toCheckSupport) && CheckImageWidth() > 0 ? CheckImageWidth() + 2 : 0;
    int widest = 0;
    int bottom = int(top) + OffsetY();
    while (node) {
        if (!HasState(node, vsInitialized))
            InitializeNode(node);
        const int check = node->CheckType != ctNone ? checkWidth : 0;
        widest = std::max(widest, x + check + DoGetNodeWidth(node, NoColumn));
        bottom += int(NodeHeight(node));
        if (bottom > ClientHeight())
            break;
        PVirtualNode next = GetNextVisible(node, true);
        // The levels are cast to int before the subtraction, because a step back up gives a
        // negative difference: from level 3 to level 1 with an indent of 18, x shrinks by 36.
        if (next)
            x += (int(GetNodeLevel(next)) - int(GetNodeLevel(node))) * int(Indent());
        node = next;
    }
    return widest + Margin();
}

int TTreeViewport::DoGetNodeExtraWidth(PVirtualNode node, TColumnIndex column)
{
    int extra = 0;
    if (OnGetNodeExtraWidth)
        OnGetNodeExtraWidth(this, node, column, extra);
    return extra;
}

// Finds the row by its height alone; x plays no part. A relative y is in window coordinates, and
// nodeTop comes back in the same system: y 10 with offset -100 looks at content position 110, and
// a row starting at 108 reports a top of -100 + 108 = 8. Negative input counts as 0.
PVirtualNode TTreeViewport::GetNodeAt(int x, int y, bool relative, int& nodeTop)
{
    (void)x;
    if (y < 0)
        y = 0;
    int absolute = relative ? y - OffsetY() : y;
    if (absolute < 0)
        absolute = 0;
    uint32_t top = 0;
    PVirtualNode node = GetNodeAtY(uint32_t(absolute), &top);
    nodeTop = relative ? int(top) + OffsetY() : int(top);
    return node;
}

// Returns a row's or cell's place in window coordinates, which may lie outside the window. An
// empty rectangle means there is nothing to show: the node is deleted, hidden, below a collapsed
// ancestor or lost to a handler on the way. With textOnly the rectangle is narrowed to the text,
// and unclipped lets it grow beyond the cell.
TRect TTreeViewport::GetDisplayRect(PVirtualNode node, TColumnIndex column, bool textOnly, bool unclipped,
                                       bool applyCellContentMargin)
{
    NodePool::CheckNotFreed(node, "GetDisplayRect");
    if (IsDeletedNode(node))
        return TRect{};
    ReleaseScope releaseScope(*this);
    (void)applyCellContentMargin;
    CORE_ASSERT(node != nullptr, u"Node must not be nil.");
    CORE_ASSERT(node != RootNode(), u"Node must not be the hidden root node.");
    // The init, measure and text handlers asked on the way may free the tree: nothing is read after.
    const Lifeline life(*this);
    if (!treeview::HasState(node, vsInitialized))
        InitializeNode(node);
    TRect result;
    if (!life.Alive() || IsDeletedNode(node))
        return result;
    // The main column carries indentation and check box; NoColumn stands for the whole row and is
    // treated the same way.
    bool mainColumn = column == NoColumn || column == m_header->MainColumn();
    if (!IsEffectivelyVisible(node) || IsEffectivelyHidden(node))
        return result;
    int indent = 0;
    // Walks up to the root for two purposes: a hidden or collapsed ancestor means the node is not
    // displayed, and in the main column each level passed adds one indent for the text position.
    for (PVirtualNode p = node->Parent; p && p != RootNode(); p = p->Parent) {
        if (!treeview::HasState(p, vsVisible) || !treeview::HasState(p, vsExpanded))
            return result;
        if (mainColumn)
            indent += int(m_indent);
    }
    int top = int(GetNodeTop(node));
    // GetNodeTop and NodeHeight can call handlers, so the tree is asked for after the first and
    // tree and node after the second. Past this point the rectangle is built from local copies of
    // top and height.
    if (!life.Alive())
        return result;
    int height = int(NodeHeight(node));
    if (!life.Alive() || IsDeletedNode(node))
        return result;
    int width = std::max(ClientWidth(), int(m_range_x));
    result = TRect{0, top, width, top + height};
    // A whole row starts at content position 0 and is shifted by the effective offset here. Column
    // bounds from the header are taken as they come, and their right edge loses one pixel.
    if (column == NoColumn || !m_header->Columns().IsValidColumn(column)) {
        result.Left -= m_effective_offset_x;
        result.Right -= m_effective_offset_x;
    } else {
        int left = 0, right = 0;
        m_header->Columns().GetColumnBounds(column, left, right);
        result.Left = left;
        result.Right = right - 1;
    }
    result.Top += OffsetY();
    result.Bottom += OffsetY();
    if (!textOnly)
        return result;
    // Adds up everything in front of the text: margin, indent, check box and images, with a gap of
    // 2 after each picture. At level 1 with indent 18, root shown, margin 4 and a 16 pixel normal
    // image that is 4 + 18 + 18 + 18 = 58.
    int offset = m_margin + indent;
    if (mainColumn) {
        if (TreeOptions().PaintOptions() & toShowRoot)
            offset += int(m_indent);
        if ((TreeOptions().MiscOptions() & toCheckSupport) && CheckImageWidth() > 0 && node->CheckType != ctNone)
            offset += CheckImageWidth() + 2;
    }
    if (ShowsImage(node, TVTImageKind::ikState, column))
        offset += ImageSize(TVTImageKind::ikState).cx + 2;
    if (ShowsImage(node, TVTImageKind::ikNormal, column))
        offset += ImageSize(TVTImageKind::ikNormal).cx + 2;
    TAlignment alignment = m_alignment;
    bool rtl = UseRightToLeftReading();
    // A valid column has its own alignment and reading direction; the tree's settings apply only
    // without one.
    if (m_header->Columns().IsValidColumn(column)) {
        alignment = m_header->Columns()[column].Alignment();
        rtl = m_header->Columns()[column].UseRightToLeftReading();
    }
    // In right-to-left reading the space in front of the text is on the right, and left and right
    // alignment change places. Centred text stays centred.
    if (rtl) {
        result.Right -= offset;
        if (alignment == taLeftJustify)
            alignment = taRightJustify;
        else if (alignment == taRightJustify)
            alignment = taLeftJustify;
    } else {
        result.Left += offset;
    }
    int textWidth = DoGetNodeWidth(node, column);
    if (!life.Alive())
        return TRect{};
    if (unclipped) {
        // Text that does not fit is anchored at the side where reading starts, whatever the
        // alignment, so the extra width grows at the far end.
        if (result.Right - result.Left < textWidth - 1)
            alignment = rtl ? taRightJustify : taLeftJustify;
        int textHeight = WindowPort().TextHeight();
        int rowHeight = result.Bottom - result.Top;
        if (textHeight > rowHeight) {
            // The text is higher than the row, so the rectangle grows equally at both edges,
            // rounded up by one pixel: text 20 in a row of 16 adds 3 above and 3 below.
            int grow = (textHeight - rowHeight) / 2 + 1;
            result.Top -= grow;
            result.Bottom += grow;
        }
        switch (alignment) {
        case taLeftJustify: result.Right = result.Left + textWidth - 1; break;
        case taRightJustify: result.Left = result.Right - textWidth; break;
        case taCenter:
            result.Left = (result.Left + result.Right - textWidth) / 2;
            result.Right = result.Left + textWidth;
            break;
        }
    } else if (textWidth < result.Right - result.Left) {
        switch (alignment) {
        case taLeftJustify: result.Right = result.Left + textWidth; break;
        case taRightJustify: result.Left = result.Right - textWidth; break;
        case taCenter:
            result.Left = (result.Left + result.Right - textWidth) / 2;
            result.Right = result.Left + textWidth;
            break;
        }
    }
    return result;
}

// The entry point for callers: it runs HitTestAt and then looks at the result once more. If the
// tree or the hit node went meanwhile, the caller gets hiNowhere and no node instead of a pointer
// to a deleted one.
void TTreeViewport::GetHitTestInfoAt(int x, int y, bool relative, THitInfo& hitInfo)
{
    // The init and cell handlers asked on the way may delete the hit node, or the init handler
    // free the tree: the caller then gets no node (the block is kept while the scope lasts).
    const Lifeline life(*this);
    ReleaseScope releaseScope(*this);
    HitTestAt(x, y, relative, hitInfo);
    if (!life.Alive() || IsDeletedNode(hitInfo.HitNode)) {
        hitInfo = THitInfo{};
        hitInfo.HitPositions = hiNowhere;
    }
}

void TTreeViewport::HitTestAt(int x, int y, bool relative, THitInfo& hitInfo)
{
    // Points beyond content and window are reported by direction only, and the node stays empty.
    // Two directions can be set together, for example above and to the left.
    hitInfo = THitInfo{};
    int clientWidth = ClientWidth(), clientHeight = ClientHeight();
    if (x < 0)
        hitInfo.HitPositions |= hiToLeft;
    else if (x > std::max(clientWidth, int(m_range_x)))
        hitInfo.HitPositions |= hiToRight;
    if (y < 0)
        hitInfo.HitPositions |= hiAbove;
    else if (y > std::max(clientHeight, int(m_range_y)))
        hitInfo.HitPositions |= hiBelow;
    if (hitInfo.HitPositions != 0)
        return;
    int fixed = m_header->UseColumns() ? m_header->Columns().GetVisibleFixedWidth() : 0;
    if (relative) {
        // Positions over the fixed columns are not shifted, because those columns do not scroll.
        // Everything right of them is moved into content coordinates: x 150 with fixed 100 and an
        // effective offset of 40 becomes 190.
        if (x > fixed)
            x += m_effective_offset_x;
        y -= OffsetY();
    }
    int nodeTop = 0;
    PVirtualNode node = GetNodeAt(x, y, false, nodeTop);
    if (!node) {
        hitInfo.HitPositions = hiNowhere;
        return;
    }
    // The state bits and cell texts used below exist only after initialisation. The handler may
    // delete the node or free the tree, so both are asked for before the node is stored in the
    // result.
    if (!treeview::HasState(node, vsInitialized)) {
        const Lifeline life(*this);
        InitializeNode(node);
        if (!life.Alive() || IsDeletedNode(node)) {
            hitInfo.HitPositions = hiNowhere;
            return;
        }
    }
    hitInfo.HitNode = node;
    int left = 0, right = 0;
    TColumnIndex column = NoColumn;
    TVirtualTreeColumns& columns = m_header->Columns();
    if (m_header->UseColumns()) {
        // Column bounds in unscrolled content coordinates.
        column = columns.ColumnAndBoundsAt(TPoint{x, 0}, left, right, false);
        if (columns.IsValidColumn(column) && (TreeOptions().AutoOptions() & toAutoSpanColumns)) {
            // An empty cell belongs to the text spanning it from the left, so the hit moves back
            // to the nearest column with content. If there is none, the first column reached stays
            // the hit.
            while (IsCellEmpty(node, column)) {
                TColumnIndex previous = columns.GetPreviousVisibleColumn(column);
                if (!columns.IsValidColumn(previous))
                    break;
                column = previous;
                columns[column].GetUnscrolledBounds(left, right);
            }
            // The bounds then grow over the empty cells to the right, so the position within the
            // span is measured against its full width. With a column of 80 followed by an empty
            // one of 50 the width is 130.
            for (TColumnIndex next = columns.GetNextVisibleColumn(column);
                 columns.IsValidColumn(next) && IsCellEmpty(node, next); next = columns.GetNextVisibleColumn(next)) {
                right += columns[next].Width();
            }
        }
    } else {
        right = std::max(clientWidth, int(m_range_x));
    }
    hitInfo.HitColumn = column;
    if (column == InvalidColumn) {
        hitInfo.HitPositions = hiNowhere;
        return;
    }
    hitInfo.HitPositions = hiOnItem;
    if (TreeOptions().MiscOptions() & toNodeHeightResize) {
        // The first two pixel rows and the last three of a node count as its splitters. For a row
        // from 100 to 118 those are 100 and 101, and 115 to 117. nodeTop and y are both content
        // positions here.
        int rowBottom = nodeTop + int(NodeHeight(node));
        if (y <= nodeTop + 1)
            hitInfo.HitPositions |= hiUpperSplitter;
        else if (y >= rowBottom - 3)
            hitInfo.HitPositions |= hiLowerSplitter;
    }
    // From here on the position is relative to the cell's left edge, which both helpers expect in
    // either reading direction.
    int offset = x - left;
    int width = right - left;
    TAlignment alignment = m_alignment;
    bool rtl = UseRightToLeftReading();
    if (columns.IsValidColumn(column)) {
        alignment = columns[column].Alignment();
        rtl = columns[column].UseRightToLeftReading();
    }
    if (rtl)
        HitPositionRightToLeft(hitInfo, offset, alignment, width);
    else
        HitPositionLeftToRight(hitInfo, offset, alignment, width);
}

// Moves a boundary from left to right through the cell, past indent, margin, check box, state
// image and normal image, and stops at the part that contains offset. The order and the widths
// must match those in GetDisplayRect, or clicks land beside what is shown.
void TTreeViewport::HitPositionLeftToRight(THitInfo& hitInfo, int offset, TAlignment alignment, int right)
{
    PVirtualNode node = hitInfo.HitNode;
    TColumnIndex column = hitInfo.HitColumn;
    bool mainColumn = column == NoColumn || column == m_header->MainColumn();
    int indent = 0;
    if (mainColumn) {
        if (TreeOptions().PaintOptions() & toFixedIndent)
            indent = int(m_indent);
        else
            indent = NodeIndentation(node);
    }
    THitPositions& positions = hitInfo.HitPositions;
    if (offset < indent) {
        if ((TreeOptions().PaintOptions() & toShowButtons) && treeview::HasState(node, vsHasChildren)) {
            // Only the innermost indent belongs to the button. With an indentation of 36, an
            // indent of 18 and a button of 9, offsets 18 to 35 hit the button area and 27 to 35
            // the exact button as well; 0 to 17 are plain indent.
            if (offset >= indent - int(m_indent))
                positions |= hiOnItemButton;
            if (offset >= indent - PlusButtonWidth())
                positions |= hiOnItemButtonExact;
        }
        if (!(positions & (hiOnItemButton | hiOnItemButtonExact)))
            positions |= hiOnItemIndent;
        return;
    }
    // In report mode the other columns report no parts, so hiOnItem stands alone, apart from a
    // splitter.
    if (!mainColumn && (TreeOptions().MiscOptions() & toReportMode))
        return;
    indent += m_margin;
    bool check = mainColumn && (TreeOptions().MiscOptions() & toCheckSupport) && CheckImageWidth() > 0 &&
                 node->CheckType != ctNone;
    if (check)
        indent += CheckImageWidth() + 2;
    if (mainColumn && offset < indent) {
        // The check box area replaces what was collected so far, but a splitter found earlier is
        // kept, so resizing still works along the check box.
        positions = (positions & (hiUpperSplitter | hiLowerSplitter)) | hiOnItem |
                    (node->CheckType != ctNone ? THitPositions(hiOnItemCheckbox) : 0u);
        return;
    }
    THitPositions position = 0;
    // The boundary moves past the image before it is compared, so a point that does not pass it
    // stays on the state image. The same step follows for the normal image.
    if (ShowsImage(node, TVTImageKind::ikState, column)) {
        indent += ImageSize(TVTImageKind::ikState).cx + 2;
        position = hiOnStateIcon;
    }
    if (offset >= indent) {
        if (ShowsImage(node, TVTImageKind::ikNormal, column)) {
            indent += ImageSize(TVTImageKind::ikNormal).cx + 2;
            position = hiOnNormalIcon;
        }
        if (offset >= indent) {
            int w = DoGetNodeWidth(node, column);
            // The text is at least as wide as the space left, so the whole remainder is label and
            // alignment does not matter.
            if (right - indent < w) {
                position = hiOnItemLabel;
            } else {
                switch (alignment) {
                case taRightJustify: position = offset < right - w ? hiOnItemLeft : hiOnItemLabel; break;
                case taCenter: {
                    // Text is centred between the end of the images and the right edge: with right
                    // 200, indent 40 and text 60 it starts at 90, so 90 to 149 is the label.
                    int m = (right + indent - w) / 2;
                    position = offset < m ? hiOnItemLeft : offset < m + w ? hiOnItemLabel : hiOnItemRight;
                    break;
                }
                default: position = offset < indent + w ? hiOnItemLabel : hiOnItemRight; break;
                }
            }
        }
    }
    positions |= position;
}

// The mirror image of HitPositionLeftToRight: offset is still counted from the left, but the
// boundary c starts at the right edge and moves left past indent, margin, check box and images. A
// cell of 200 with an indentation of 36 has its content left of 164.
void TTreeViewport::HitPositionRightToLeft(THitInfo& hitInfo, int offset, TAlignment alignment, int right)
{
    PVirtualNode node = hitInfo.HitNode;
    TColumnIndex column = hitInfo.HitColumn;
    bool mainColumn = column == NoColumn || column == m_header->MainColumn();
    int c = right;
    if (mainColumn)
        c -= (TreeOptions().PaintOptions() & toFixedIndent) ? int(m_indent) : NodeIndentation(node);
    THitPositions& positions = hitInfo.HitPositions;
    THitPositions position = 0;
    if (offset < c) {
        if (!mainColumn && (TreeOptions().MiscOptions() & toReportMode))
            return;
        c -= m_margin;
        if (mainColumn && (TreeOptions().MiscOptions() & toCheckSupport) && CheckImageWidth() > 0 &&
            node->CheckType != ctNone)
            c -= CheckImageWidth() + 2;
        if (mainColumn && c < offset) {
            positions = (positions & (hiUpperSplitter | hiLowerSplitter)) | hiOnItem |
                        (node->CheckType != ctNone ? THitPositions(hiOnItemCheckbox) : 0u);
            return;
        }
        if (ShowsImage(node, TVTImageKind::ikState, column)) {
            c -= ImageSize(TVTImageKind::ikState).cx + 2;
            position = hiOnStateIcon;
        }
        if (c >= offset) {
            if (ShowsImage(node, TVTImageKind::ikNormal, column)) {
                c -= ImageSize(TVTImageKind::ikNormal).cx + 2;
                position = hiOnNormalIcon;
            }
            if (c >= offset) {
                int w = DoGetNodeWidth(node, column);
                position = hiOnItemLabel;
                if (c >= w) {
                    // Alignment is mirrored as in GetDisplayRect, so taLeftJustify puts the text
                    // at the right, where reading starts.
                    TAlignment mirrored = alignment == taLeftJustify    ? taRightJustify
                                          : alignment == taRightJustify ? taLeftJustify
                                                                        : taCenter;
                    // c now holds the free space beside the text. With c 160 and a text of 60, 100
                    // remain: right-aligned the label starts at 100, centred it runs from 50 to
                    // 109.
                    c -= w;
                    switch (mirrored) {
                    case taRightJustify: position = offset < c ? hiOnItemLeft : hiOnItemLabel; break;
                    case taCenter: {
                        int h = c / 2;
                        position = offset < h ? hiOnItemLeft : offset < w + h ? hiOnItemLabel : hiOnItemRight;
                        break;
                    }
                    default: position = w < offset ? hiOnItemRight : hiOnItemLabel; break;
                    }
                }
            }
        }
    } else {
        if ((TreeOptions().PaintOptions() & toShowButtons) && treeview::HasState(node, vsHasChildren)) {
            // The button lies just right of the content's edge. With c at 164, an indent of 18 and
            // a button of 9, offsets up to 182 count as button and up to 173 as the exact button.
            if (c + int(m_indent) >= offset)
                positions |= hiOnItemButton;
            if (c + PlusButtonWidth() >= offset)
                positions |= hiOnItemButtonExact;
        }
        if (positions & (hiOnItemButton | hiOnItemButtonExact))
            return;
        position = hiOnItemIndent;
    }
    positions |= position;
}

TRect TTreeViewport::GetTreeRect() const
{
    // No offset is involved: this is the size of the content, or of the window where that is
    // larger, starting at 0.
    return TRect{0, 0, std::max(ClientWidth(), int(m_range_x)), std::max(ClientHeight(), int(m_range_y))};
}

// Finds the width a column needs for its widest row. The smart variant measures the rows from
// TopNode to BottomNode, the other one every visible row. The walk runs as an operation that can
// be cancelled, and then the widest row so far counts.
int TTreeViewport::GetMaxColumnWidth(TColumnIndex column, bool useSmartColumnWidth)
{
    TVirtualTreeColumns& columns = m_header->Columns();
    // Inside an operation that is already cancelled the column keeps its present width, and no
    // handler is called.
    if (OperationCanceled())
        return columns.IsValidColumn(column) ? columns[column].Width() : 0;
    // The width and init handlers may delete the row they are asked about: its block is kept
    // until the walk is done, and the walk goes on after the last live row it measured.
    ReleaseScope releaseScope(*this);
    const Lifeline life(*this);
    BeginOperation();
    // A measure that answers messages may see the tree go: nothing of it is touched then.
    struct End {
        // Ends the operation on every way out, including an exception. The order inside matters:
        // the tree is asked for first, because both the flag and EndOperation belong to it.
        TTreeViewport& tree;
        const Lifeline& life;
        bool fitting = false;
        ~End()
        {
            if (!life.Alive())
                return;
            if (fitting)
                tree.m_column_fit_running = false;
            tree.EndOperation();
        }
    } end{*this, life};
    if (OnBeforeGetMaxColumnWidth)
        OnBeforeGetMaxColumnWidth(m_header.get(), column, useSmartColumnWidth);
    bool mainColumn = column == NoColumn || column == m_header->MainColumn();
    PVirtualNode node, last = nullptr;
    if (useSmartColumnWidth) {
        node = TopNode();
        // The end row is fixed before the walk, since handlers may change the layout while it goes
        // on.
        last = BottomNode();
    } else {
        node = GetFirstVisible(nullptr, true);
    }
    // Every row's texts may be measured away from the window's thread, one fit at a time.
    std::unique_ptr<TColumnFitMeasure> fit;
    // A handler may ask for another column's width while a fit is running. The flag makes that
    // inner call measure directly, and only the call that started a fit clears the flag again.
    if (!useSmartColumnWidth && !m_column_fit_running) {
        fit = BeginColumnFit(column);
        end.fitting = m_column_fit_running = fit != nullptr;
    }
    int result = 0;
    bool check = mainColumn && (TreeOptions().MiscOptions() & toCheckSupport) && CheckImageWidth() > 0;
    PVirtualNode measured = nullptr;
    for (; node; node = NextVisibleAfterMeasured(node, measured, true)) {
        // The sum follows the parts that are drawn: margin, indent, check box, images and text,
        // plus what the extra width handler adds. With 4, 36, a 13 pixel check box and its gap of
        // 2, and a text of 80, that is 135.
        int width = m_margin;
        if (mainColumn)
            width += (TreeOptions().PaintOptions() & toFixedIndent) ? int(m_indent) : NodeIndentation(node);
        if (check && node->CheckType != ctNone)
            width += CheckImageWidth() + 2;
        if (ShowsImage(node, TVTImageKind::ikNormal, column))
            width += ImageSize(TVTImageKind::ikNormal).cx + 2;
        if (ShowsImage(node, TVTImageKind::ikState, column))
            width += ImageSize(TVTImageKind::ikState).cx + 2;
        int text = 0;
        // A false answer from NodeWidth means the text's width is not known here. The row's other
        // parts then go to Keep once they are summed, or Drop gives the row up if a handler
        // deleted it. Each row taken this way must get exactly one of the two.
        const bool taken = fit && !fit->NodeWidth(node, column, text);
        if (!fit)
            text = DoGetNodeWidth(node, column);
        width += text + DoGetNodeExtraWidth(node, column);
        if (!IsDeletedNode(node)) {
            if (taken)
                fit->Keep(width);
            else
                result = std::max(result, width);
            measured = node;
        } else if (taken) {
            fit->Drop();
        }
        // A deleted end row could not be met any more, and the walk would run on through the rest
        // of the tree, so its loss ends the walk too.
        if (node == last || IsDeletedNode(last) || OperationCanceled())
            break;
    }
    if (fit) {
        // Widest combines the rows handed to the fit, which can take time and answer messages. If
        // the tree went meanwhile, the width is returned from local values alone.
        const int widest = fit->Widest();
        if (!life.Alive())
            return std::max(result, widest);
        result = std::max(result, widest);
    }
    // Without a visible row the width is 0, plus one pixel when vertical grid lines are shown.
    if (!GetFirstVisibleNoInit(nullptr, true))
        result = 0;
    if (TreeOptions().PaintOptions() & toShowVertGridLines)
        ++result;
    if (OnAfterGetMaxColumnWidth)
        OnAfterGetMaxColumnWidth(m_header.get(), column, result);
    return result;
}

// Makes a node displayable and returns its row in rect; false means it was deleted on the way. The
// ranges are refreshed between expanding and measuring, because the offsets the callers apply next
// are clamped to them.
bool TTreeViewport::ExpandAncestorsAndPlace(PVirtualNode node, TRect& rect)
{
    // Every handler on the way may delete the node or its ancestors: the scope keeps their blocks
    // (a deleted ancestor's parent link still leads up), and the node is looked at after each step.
    for (PVirtualNode p = node->Parent; p && p != RootNode(); p = p->Parent)
        if (!Expanded(p)) {
            ToggleNode(p);
            if (IsDeletedNode(node))
                return false;
        }
    UpdateRanges();
    if (IsDeletedNode(node))
        return false;
    rect = GetDisplayRect(node, NoColumn, false);
    return !IsDeletedNode(node);
}

void TTreeViewport::SetTopNode(PVirtualNode node)
{
    NodePool::CheckNotFreed(node, "SetTopNode");
    if (!node || IsDeletedNode(node))
        return;
    ReleaseScope releaseScope(*this);
    TRect r;
    // Moving the content up by the row's distance from the window's top brings it to the first
    // line: offset -100 and a top of 40 give -140. Near the content's end ApplyOffset stops
    // earlier, and the row then stays lower.
    if (ExpandAncestorsAndPlace(node, r))
        SetOffsetY(OffsetY() - r.Top);
}

PVirtualNode TTreeViewport::BottomNode()
{
    ReleaseScope releaseScope(*this);
    int top = 0;
    // Looks at the last pixel row inside the window, so a partly visible row counts. The result is
    // null when the rows end above that point.
    return GetNodeAt(0, ClientHeight() - 1, true, top);
}

void TTreeViewport::SetBottomNode(PVirtualNode node)
{
    NodePool::CheckNotFreed(node, "SetBottomNode");
    if (!node || IsDeletedNode(node))
        return;
    ReleaseScope releaseScope(*this);
    TRect r;
    if (!ExpandAncestorsAndPlace(node, r))
        return;
    const int height = int(NodeHeight(node));
    if (IsDeletedNode(node))
        return;
    // Places the row's lower edge on the window's: with client height 300, offset -100, a top of
    // 400 and a height of 20 the offset becomes -220, and the row then runs from 280 to 300.
    ApplyOffset(TPoint{OffsetX(), ClientHeight() + OffsetY() - r.Top - height},
                suoRepaintScrollBars | suoUpdateNCArea | suoScrollClientArea);
}

// Expands the ancestors and scrolls just far enough to show the node, or to the middle with
// center. A true result means that a scroll was asked for, not that the content moved, since
// ApplyOffset may have been at its limit. With horizontally set, the focused column is brought
// into view as well.
bool TTreeViewport::ScrollIntoView(PVirtualNode node, bool center, bool horizontally)
{
    NodePool::CheckNotFreed(node, "ScrollIntoView");
    if (IsDeletedNode(node))
        return false;
    ReleaseScope releaseScope(*this);
    if (!node || node == RootNode())
        return false;
    for (PVirtualNode p = node->Parent; p && p != RootNode(); p = p->Parent)
        if (!Expanded(p))
            ToggleNode(p);
    UpdateRanges();
    TVirtualTreeColumns& columns = m_header->Columns();
    bool textOnly = !(TreeOptions().MiscOptions() & toGridExtensions);
    // The horizontal part of the rectangle does not affect the vertical scroll; the column is
    // chosen so that the rectangle belongs to the focused cell where there is one.
    TColumnIndex column = m_header->UseColumns() && columns.IsValidColumn(FocusedColumn()) ? FocusedColumn() : NoColumn;
    TRect r = GetDisplayRect(node, column, textOnly);
    int clientHeight = ClientHeight();
    bool scrolled = false;
    // Above the window, the row's top goes to the upper edge: offset -100 and a top of -30 give
    // -70. The other branch aligns the bottom edge instead, so a bottom of 350 with client height
    // 300 gives -150. Either way the shorter distance is taken.
    if (r.Top < 0) {
        int y = OffsetY() - r.Top + (center ? clientHeight / 2 : 0);
        scrolled = ApplyOffset(TPoint{OffsetX(), y}) || scrolled;
        scrolled = true;
    } else if (r.Bottom > clientHeight || center) {
        int y = OffsetY() + (center ? clientHeight / 2 : clientHeight) - r.Bottom;
        bool horizontalShown = m_scroll_bar_options.Horizontal() &&
                               (m_scroll_bar_options.AlwaysVisible() || int(m_range_x) > ClientWidth());
        if (!m_header->UseColumns() && !horizontalShown && int(m_range_x) > ClientWidth())
            y -= WindowPort().HorizontalScrollBarHeight();
        ApplyOffset(TPoint{OffsetX(), y});
        scrolled = true;
    }
    if (horizontally && ScrollIntoView(FocusedColumn(), center))
        scrolled = true;
    return scrolled;
}

// False means that there are no columns in use or the index is invalid; true is returned even if
// the column was in view already. Callers that repaint on true may therefore do so without a
// movement.
bool TTreeViewport::ScrollIntoView(TColumnIndex column, bool center)
{
    ReleaseScope releaseScope(*this);
    TVirtualTreeColumns& columns = m_header->Columns();
    if (!m_header->UseColumns() || !columns.IsValidColumn(column))
        return false;
    // Left is a window position, so adding the effective offset gives the content position. That
    // is the form in which the new position is worked out below.
    int l = columns[column].Left();
    int w = columns[column].Width();
    int f = columns.GetVisibleFixedWidth();
    int clientWidth = ClientWidth();
    int newPos;
    if (center) {
        // Centres the column in the space right of the fixed ones: left 400, width 100, fixed 60,
        // client 300 and offset 0 give 400 + 50 - 30 - 150 = 270, so its middle lies at 180,
        // halfway between 60 and 300.
        newPos = l + m_effective_offset_x + w / 2 - f / 2 - clientWidth / 2;
        if (newPos == m_effective_offset_x)
            return true;
    } else if (l + w > clientWidth) {
        newPos = l + w + m_effective_offset_x - clientWidth;
    } else if (l < f) {
        newPos = m_effective_offset_x + l - f;
    } else {
        return true;
    }
    if (newPos == m_effective_offset_x)
        return true;
    // Turns the effective position back into an offset, the inverse of EffectiveOffsetFor, before
    // the setter clamps it.
    if (UseRightToLeftAlignment())
        SetOffsetX(newPos + clientWidth - int(m_range_x));
    else
        SetOffsetX(-newPos);
    return true;
}

// Wraps the actual toggle so that state changes collected on the way are reported after everything
// is in place. A handler told of the end of toggling then finds ranges and offsets up to date.
void TTreeViewport::ToggleNode(PVirtualNode node)
{
    CORE_ASSERT(node != nullptr, u"Node must not be nil.");
    if (IsGone(node, "ToggleNode"))
        return;
    ReleaseScope releaseScope(*this);
    ToggleAndPlace(node);
    releaseScope.DeliverStateChanges();
}

// Lets the base class toggle the node and then moves the view to suit. The old heights and the
// row's place are taken beforehand, because they cannot be recovered afterwards. After each step
// that runs handlers the watch tells whether tree and node are still there.
void TTreeViewport::ToggleAndPlace(PVirtualNode node)
{
    if (node == RootNode() || TakenApart(node) || treeview::HasState(node, vsToggling))
        return;
    // Toggles can nest through handlers. Only the outermost one clears tsToggling; an inner one
    // finds it set and leaves it.
    bool wasToggling = (TreeStates() & tsToggling) != 0;
    // Told when the toggle is done (ToggleNode), never from here; left also when the handler told
    // of the entry raises.
    struct Leave {
        TTreeViewport& tree;
        bool keep;
        ~Leave()
        {
            if (!keep)
                tree.ChangeStatesLater(0, tsToggling);
        }
    } leave{*this, wasToggling};
    ChangeStates(tsToggling, 0);
    bool wasExpanded = Expanded(node);
    // The height of the children while the node is still expanded, needed for the scroll distance
    // after a collapse. Once the node is collapsed, its TotalHeight no longer includes them.
    uint32_t collapsedHeight = node->TotalHeight - NodeHeight(node);
    bool childrenAbove = (TreeOptions().PaintOptions() & toChildrenAbove) != 0;
    TRect row;
    if (IsEffectivelyVisible(node) && !IsEffectivelyHidden(node) && FullyVisible(node))
        row = GetDisplayRect(node, NoColumn, false);
    // PlanCollapseAnimation may set this during the toggle. It is cleared before and read into a
    // local after, so that a request left from another toggle does not cause a full repaint here.
    m_toggle_repaint_all = false;
    // The toggle's handlers may delete the node, or free the tree.
    NodeWatch watch(*this, node);
    TBaseVirtualTree::ToggleNode(node);
    if (!watch.TreeAlive()) {
        // The tree is gone, so the guard must not touch it on the way out.
        leave.keep = true;
        return;
    }
    if (!watch.Node()) {
        UpdateRanges();
        return;
    }
    bool animatedRepaintAll = m_toggle_repaint_all;
    m_toggle_repaint_all = false;
    if (Expanded(node) == wasExpanded)
        return; // refused
    if (wasExpanded && (TreeOptions().AutoOptions() & toAutoFreeOnCollapse) && node->ChildCount > 0) {
        // The children are freed to save their memory, but the node is then marked as having
        // children again. Without that it would lose its button and could not be expanded a second
        // time.
        DeleteChildren(node, false);
        if (watch.Lost()) {
            leave.keep = !watch.TreeAlive();
            if (watch.TreeAlive())
                UpdateRanges();
            return;
        }
        SetHasChildren(node, true);
    }
    // Inside an update, an expansion or a paint the view is not moved; only the ranges are brought
    // up to date for whoever finishes that work.
    if (UpdateCount() > 0 || node->ChildCount == 0 || (TreeStates() & (tsExpanding | tsPainting))) {
        UpdateRanges();
        return;
    }
    UpdateRanges();
    int clientHeight = ClientHeight();
    // The change in content height, negative for a collapse. Children of 80 pixels give 80 on
    // expanding and -80 on collapsing.
    int delta = wasExpanded ? -int(collapsedHeight) : int(node->TotalHeight - NodeHeight(node));
    bool autoScroll = (TreeOptions().AutoOptions() & toAutoScrollOnExpand) != 0;
    bool repaintAll = false;
    // The ranges were updated above, so the offsets set in these branches are clamped to the new
    // content height and not to the old one.
    if (wasExpanded || (!autoScroll && !childrenAbove)) {
        // A collapse with children above moves the content down, so the row stays where it was.
        if (childrenAbove)
            ApplyOffset(TPoint{OffsetX(), OffsetY() - delta});
        repaintAll = true;
    } else if (childrenAbove) {
        repaintAll = true;
        // Three tests on the expanded node with children above it: whether node and children fit
        // the window together, whether the space above the row takes the children, and whether the
        // row itself was inside. If all hold, moving the content up by delta leaves the row in
        // place.
        bool fitsAll = int(NodeHeight(node)) + delta <= clientHeight;
        bool fitsAbove = row.Top - delta >= 0;
        bool rowInside = row.Bottom <= clientHeight;
        if ((fitsAll && fitsAbove && rowInside) || !autoScroll) {
            ApplyOffset(TPoint{OffsetX(), OffsetY() - delta});
        } else if (fitsAll && rowInside) {
            // Everything fits, but not above the row's present place. The first child goes to the
            // top of the window, and the row moves down accordingly.
            PVirtualNode first = GetFirstVisible(node, true);
            if (first)
                ApplyOffset(TPoint{OffsetX(), OffsetY() - GetDisplayRect(first, NoColumn, false).Top});
        } else {
            // The children are higher than the window, so the row is put at its lower edge with as
            // many of them above it as there is room for.
            SetBottomNode(node);
        }
    } else {
        bool fits = int(NodeHeight(node)) + delta <= clientHeight;
        if (fits) {
            // Scrolling to the last child shows the whole group, since node and children fit
            // together. If nothing had to be scrolled, the part below the row is all that needs
            // painting.
            PVirtualNode last = GetLastVisible(node, true);
            repaintAll = last && ScrollIntoView(last, false, false);
        } else {
            // Too high for the window: the node goes to the top, so that its children fill the
            // rest.
            SetTopNode(node);
            repaintAll = true;
        }
    }
    UpdateScrollBars(true);
    if (repaintAll || animatedRepaintAll)
        Invalidate();
    else
        InvalidateToBottom(node);
}

// ---- Toggle animation ----

void TTreeViewport::ToggleNodeChanging(PVirtualNode node, bool expanding)
{
    // The toggle is shown without animation during an update, with a duration of 0, without the
    // option or without a window. Otherwise the plan is made from the layout before the change, so
    // this has to run while the node still has its old state.
    if (UpdateCount() > 0 || !(TreeOptions().AnimationOptions() & toAnimatedToggle) || AnimationDuration() == 0 ||
        !WindowPort().HandleAllocated())
        return;
    if (expanding)
        PlanExpandAnimation(node);
    else
        PlanCollapseAnimation(node);
}

// Works out which part of the window slides, in which direction and how far, while the node is
// still expanded: TotalHeight must still include the children. The final layout is set by
// ToggleAndPlace, and the plan has to lead up to the same picture.
void TTreeViewport::PlanCollapseAnimation(PVirtualNode node)
{
    if (TreeStates() & tsCollapsing)
        return;
    TRect row = GetDisplayRect(node, NoColumn, false);
    if (row.Bottom <= row.Top)
        return; // not on screen
    const int clientHeight = ClientHeight();
    const int clientWidth = ClientWidth();
    const int c = int(node->TotalHeight - NodeHeight(node));
    const int offsetY = OffsetY();
    const bool advanced = (TreeOptions().AnimationOptions() & toAdvancedAnimatedToggle) != 0;
    CancelHint();
    // Pending painting is done first, so that the movement starts from an up-to-date window.
    WindowPort().Update();
    TToggleAnimationPlan plan;
    plan.R1 = TRect{0, row.Top, clientWidth, row.Bottom};
    if (TreeOptions().PaintOptions() & toChildrenAbove) {
        if (row.Top >= clientHeight)
            return;
        // At least the children's height is scrolled off above, so the offset can take up the
        // whole collapse and the row stays put. The area above it moves down by the children's
        // height, or by its own height plus one if that is less.
        if (c + offsetY <= 0 || !advanced) {
            plan.R1.Top = 0;
            plan.R1.Bottom = row.Top;
            plan.Mode1 = tamScrollDown;
            plan.Amount1 = std::min(row.Top + 1, c);
        } else {
            plan.R1.Top = std::max(0, row.Top - c);
            plan.R1.Bottom = clientHeight;
            plan.Mode1 = tamScrollUp;
            // The offset can take up only part of the collapse, and the rest moves the row up:
            // children of 80 with offset -30 give 50.
            plan.Amount1 = offsetY + c;
        }
    } else {
        const int rangeY = int(RangeY());
        // True when the shortened content would leave a gap at the bottom. With client height 300,
        // content 500, offset -150 and children of 120, 230 pixels would remain, so the rows come
        // down by the missing 70. They would come down by at most 150, what is scrolled off above.
        if (rangeY + offsetY - c < clientHeight && clientHeight < rangeY && offsetY != 0 && advanced) {
            // The content would end above the window's bottom: the rows above come down instead.
            plan.R1.Top = 0;
            plan.R1.Bottom = std::min(clientHeight, row.Bottom);
            plan.Mode1 = tamScrollDown;
            plan.Amount1 = std::min(-offsetY, clientHeight - (rangeY + offsetY - c));
            m_toggle_repaint_all = true;
        } else {
            plan.R1.Top = row.Top + int(NodeHeight(node));
            plan.R1.Bottom = clientHeight;
            plan.Mode1 = tamScrollUp;
            // The rows below move up by the children's height, but by no more than the area's
            // height plus one, as further steps would show nothing new.
            plan.Amount1 = std::min(clientHeight - plan.R1.Top + 1, c);
        }
    }
    if (plan.R1.Top < clientHeight)
        StartToggleAnimation(plan);
}

// Works out the sliding areas for an expansion before it takes place. Depending on the room around
// the row, the children push one area away or two areas move in opposite directions. The tests
// mirror those in ToggleAndPlace, which sets the final position.
void TTreeViewport::PlanExpandAnimation(PVirtualNode node)
{
    if (node->ChildCount == 0 || (TreeStates() & (tsExpanding | tsPainting)))
        return;
    TRect row = GetDisplayRect(node, NoColumn, false);
    if (row.Bottom <= row.Top)
        return; // not on screen
    // The children's height is summed by hand, because a collapsed node's TotalHeight leaves them
    // out. Children that are filtered or hidden do not count.
    int delta = 0;
    for (PVirtualNode child = node->FirstChild; child; child = child->NextSibling)
        if (IsEffectivelyVisible(child))
            delta += int(child->TotalHeight);
    const int clientHeight = ClientHeight();
    const int clientWidth = ClientWidth();
    const int nodeHeight = int(NodeHeight(node));
    const int rangeY = int(RangeY());
    const int offsetY = OffsetY();
    const bool childrenAbove = (TreeOptions().PaintOptions() & toChildrenAbove) != 0;
    const bool advanced = (TreeOptions().AnimationOptions() & toAdvancedAnimatedToggle) != 0;
    const bool autoScroll = (TreeOptions().AutoOptions() & toAutoScrollOnExpand) != 0;
    const int rowTop = row.Top;
    const bool fitsAll = nodeHeight + delta <= clientHeight;
    const bool fits = childrenAbove ? fitsAll && rangeY >= clientHeight : fitsAll;
    const bool fitsBelow = row.Bottom + delta <= clientHeight;
    const bool fitsAbove = rowTop - delta >= 0;
    const bool rowInside = row.Bottom <= clientHeight;
    if (rowTop >= clientHeight)
        return;
    CancelHint();
    WindowPort().Update();
    TToggleAnimationPlan plan;
    if (!childrenAbove) {
        // The children do not fit below the row and the view will scroll. The upper area gives way
        // upwards while the children appear below: client height 300, row at 200, height 20 and
        // children of 150 leave 79 pixels below, so Amount2 is 79 and Amount1 is 71.
        if (!(fits && fitsBelow) && autoScroll && advanced && rowTop > 0) {
            // The row moves up while the children slide in below it.
            plan.R1 = TRect{0, 0, clientWidth, rowTop + nodeHeight + 1};
            plan.Mode1 = tamScrollUp;
            plan.R2 = TRect{0, plan.R1.Bottom, clientWidth, clientHeight};
            plan.Mode2 = tamScrollDown;
            plan.Amount2 = clientHeight - plan.R2.Top;
            plan.Amount1 = std::min(delta - plan.Amount2, plan.R1.Bottom - nodeHeight);
        } else {
            plan.R1 = TRect{0, rowTop + nodeHeight, clientWidth, clientHeight};
            plan.Mode1 = tamScrollDown;
            // The row stays, and what lies below moves down by the children's height or to the end
            // of the window, whichever is less.
            plan.Amount1 = std::min(plan.R1.Bottom - plan.R1.Top, delta);
        }
    } else if (!advanced || (fits && ((fitsAbove && rowInside) || !autoScroll))) {
        plan.R1 = TRect{0, 0, clientWidth, rowTop};
        plan.Mode1 = tamScrollUp;
        // The row stays and the area above it moves up. Movement beyond the row's distance from
        // the window's top would not be seen.
        plan.Amount1 = std::min(delta, rowTop);
    } else {
        plan.R1 = TRect{0, rowTop, clientWidth, clientHeight};
        plan.Mode1 = tamScrollDown;
        plan.R2 = TRect{0, 0, clientWidth, rowTop};
        plan.Mode2 = tamScrollUp;
        const int over = rangeY + delta - clientHeight;
        if (!autoScroll) {
            plan.Amount1 = delta - offsetY - std::max(0, over);
            if (over <= 0)
                plan.Mode2 = tamNoScroll;
            else
                plan.Amount2 = std::min(over, rowTop);
        } else {
            if (fitsAll && rowInside && over > 0) {
                plan.Amount1 = delta < rowTop ? clientHeight - rangeY : std::abs(rowTop - delta);
            } else if (over <= 0) {
                plan.Mode2 = tamNoScroll;
                plan.Amount1 = delta;
            } else {
                // The row moves down to the window's lower edge, where SetBottomNode puts it
                // later: client height 300, row at 100 and height 20 give 180.
                plan.Amount1 = clientHeight - rowTop - nodeHeight;
            }
            if (plan.Mode2 != tamNoScroll) {
                if (plan.Amount1 > 0) {
                    // The lower area takes up part of the children's height and the upper one the
                    // rest, limited to what lies above the row. With no movement left for the
                    // lower area, only the upper one moves.
                    plan.Amount2 = std::min(delta - plan.Amount1, rowTop);
                } else {
                    plan.Mode1 = tamNoScroll;
                    plan.Amount2 = std::min(delta, clientHeight);
                }
            }
        }
    }
    if (plan.R1.Top <= clientHeight)
        StartToggleAnimation(plan);
}

void TTreeViewport::StartToggleAnimation(TToggleAnimationPlan plan)
{
    // With two moving areas the longer movement comes first, since the number of steps is taken
    // from it. Areas, modes and amounts are exchanged together, so each area keeps its own
    // direction.
    if (plan.Mode1 != tamNoScroll && plan.Mode2 != tamNoScroll && plan.Amount1 < plan.Amount2) {
        std::swap(plan.R1, plan.R2);
        std::swap(plan.Mode1, plan.Mode2);
        std::swap(plan.Amount1, plan.Amount2);
    }
    int steps = plan.Mode1 != tamNoScroll ? plan.Amount1 : plan.Amount2;
    // An amount of 0 or less means there is nothing to slide, and no animation starts.
    if (steps > 0)
        AnimateToggle(plan);
}

// Keeps a focused column that is valid and visible. Otherwise the main column is tried and then
// the visible columns in order, until one allows the focus; if none does, nothing changes. The
// column is stored directly, so the focus handlers are neither asked nor told.
void TTreeViewport::EnsureFocusableColumn()
{
    if (!m_header)
        return;
    TVirtualTreeColumns& columns = Header().Columns();
    const TColumnIndex main = Header().MainColumn();
    const TColumnIndex focused = FocusedColumn();
    if (main == NoColumn || (columns.IsValidColumn(focused) && columns[focused].Visible()))
        return;
    if (columns[main].Visible() && Header().AllowFocus(main)) {
        StoreFocusedColumn(main);
        return;
    }
    for (TColumnIndex c = columns.GetFirstVisibleColumn(); columns.IsValidColumn(c); c = columns.GetNextVisibleColumn(c))
        if (Header().AllowFocus(c)) {
            StoreFocusedColumn(c);
            return;
        }
}

// Runs the initialisation again for a node that may have been initialised before. Null or the root
// has no initialisation of its own here, but with recursive set their children are done.
void TTreeViewport::ReinitNode(PVirtualNode node, bool recursive)
{
    if (IsGone(node, "ReinitNode"))
        return;
    ReleaseScope releaseScope(*this);
    if (node && node != RootNode()) {
        // The measured mark goes, so that the height is measured again for the content the init
        // handler may now supply.
        ExcludeStates(node, vsChecking | vsCutOrCopy | vsDeleting | vsHeightMeasured);
        const Lifeline lifeline(*this);
        InitializeNode(node);
        if (!lifeline.Alive() || IsDeletedNode(node))
            return;
    }
    if (recursive)
        ReinitChildren(node, true);
}

void TTreeViewport::ReinitChildren(PVirtualNode node, bool recursive)
{
    if (IsGone(node, "ReinitChildren"))
        return;
    ReleaseScope releaseScope(*this);
    if (!node)
        node = RootNode();
    if (node != RootNode()) {
        // OnInitChildren, or the cancel of an edit below, may delete the node or free the tree.
        NodeWatch watch(*this, node);
        InitializeChildren(node);
        if (watch.Lost())
            return;
    }
    // The handlers of each child may delete it, its siblings or node: a deleted child goes on
    // from the next live sibling, and the walk ends with node. Where it has to start over from the
    // first child (both neighbours went too), the children done already are not asked again.
    const Lifeline lifeline(*this);
    std::vector<PVirtualNode> done;
    std::unordered_set<PVirtualNode> doneSet;   // built from done on the first start over
    for (PVirtualNode child = node->FirstChild; child;) {
        // Both neighbours are read before the handlers run. If the child is deleted, they are the
        // places from which ResumeAfterDeleted can pick up the walk.
        PVirtualNode before = child->PrevSibling, next = child->NextSibling;
        ReinitNode(child, recursive);
        if (!lifeline.Alive() || IsDeletedNode(node))
            return;
        done.push_back(child);
        if (!IsDeletedNode(child)) {
            child = child->NextSibling;
            continue;
        }
        child = ResumeAfterDeleted(node, child, before, next);
        // Resuming at the first child means the position was lost. The children done so far go
        // into the set and are skipped. Their addresses can stand for them, because the scope
        // keeps deleted blocks from being used again.
        if (child && child == child->Parent->FirstChild) {
            doneSet.insert(done.begin(), done.end());
            done.clear();
            while (child && doneSet.count(child))
                child = child->NextSibling;
        }
    }
}

// Paints the row at once instead of waiting for the next paint message, which InvalidateNode does.
void TTreeViewport::RepaintNode(PVirtualNode node)
{
    ReleaseScope releaseScope(*this);
    if (!node || node == RootNode() || !WindowPort().HandleAllocated())
        return;
    TRect r = GetDisplayRect(node, NoColumn, false);
    WindowPort().Invalidate(&r);
    WindowPort().Update();
}

// Marks the node and its children for painting; null stands for all top-level nodes, whose own
// rows are included. Missing children are created first, so the call can run init handlers and
// make the tree grow.
void TTreeViewport::InvalidateChildren(PVirtualNode node, bool recursive)
{
    NodePool::CheckNotFreed(node, "InvalidateChildren");
    if (IsDeletedNode(node))
        return;
    // The initialisations run handlers that may delete nodes: a deleted node stays readable (and
    // inert) until the walk is done, and its siblings' chain ends at it.
    ReleaseScope releaseScope(*this);
    if (!node) {
        for (PVirtualNode child = RootNode()->FirstChild; child; child = child->NextSibling)
            InvalidateChildren(child, recursive), InvalidateNode(child);
        return;
    }
    if (!treeview::HasState(node, vsInitialized))
        InitializeNode(node);
    if (IsDeletedNode(node))
        return;
    InvalidateNode(node);
    if (treeview::HasState(node, vsHasChildren) && node->ChildCount == 0)
        InitializeChildren(node);
    for (PVirtualNode child = node->FirstChild; child; child = child->NextSibling) {
        if (recursive)
            InvalidateChildren(child, true);
        else
            InvalidateNode(child);
    }
}

// Nothing is marked during an update. GetDisplayRect returns an empty rectangle for a node that is
// not displayed, and that is filtered out before the window is told.
void TTreeViewport::InvalidateNode(PVirtualNode node)
{
    ReleaseScope releaseScope(*this);
    NodePool::CheckNotFreed(node, "InvalidateNode");
    if (IsDeletedNode(node))
        return;
    if (!node || node == RootNode() || UpdateCount() > 0 || !WindowPort().HandleAllocated())
        return;
    TRect r = GetDisplayRect(node, NoColumn, false);
    if (r.Bottom > r.Top)
        WindowPort().Invalidate(&r);
}

// Repaints from the node's row to the end of the window, for changes that move everything below
// it. Null or the root repaints all. A node that is not initialised or not displayed changes
// nothing on screen and is passed over.
void TTreeViewport::InvalidateToBottom(PVirtualNode node)
{
    ReleaseScope releaseScope(*this);
    if (UpdateCount() > 0 || !WindowPort().HandleAllocated())
        return;
    if (!node || node == RootNode()) {
        WindowPort().Invalidate(nullptr);
        return;
    }
    if (!treeview::HasState(node, vsInitialized) || !IsEffectivelyVisible(node) || IsEffectivelyHidden(node))
        return;
    TRect r = GetDisplayRect(node, NoColumn, false);
    if (r.Bottom <= r.Top)
        return;
    if ((TreeOptions().PaintOptions() & toChildrenAbove) && Expanded(node))
        r.Top -= int(NodeHeight(node)) + int(node->TotalHeight);
    int clientHeight = ClientHeight();
    if (r.Top < clientHeight) {
        // The area is cut at the window's top, because the row may have been scrolled above it.
        TRect area{0, std::max(0, r.Top), std::max(ClientWidth(), int(m_range_x)), clientHeight};
        WindowPort().Invalidate(&area);
    }
}

void TTreeViewport::InvalidateColumn(TColumnIndex column)
{
    ReleaseScope releaseScope(*this);
    if (UpdateCount() > 0 || !m_header->Columns().IsValidColumn(column) || !WindowPort().HandleAllocated())
        return;
    int left = 0, right = 0;
    m_header->Columns().GetColumnBounds(column, left, right);
    TRect r{left, 0, right, ClientHeight()};
    WindowPort().Invalidate(&r);
}

// ---- Animation and auto-scroll ----

uint32_t TTreeViewport::TickMilliseconds() const
{
    using namespace std::chrono;
    // The value wraps after about 49 days. Differences are taken in uint32_t and stay right across
    // the wrap: a start 5 before the end and a reading of 5 give 10.
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Calls back step by step for about duration milliseconds and then once with (0, 0) to mark the
// end. That last call also comes when a step asked to stop, but not when the application
// terminates or the tree is gone. A second animation inside a running one is refused.
void TTreeViewport::RunAnimation(int steps, uint32_t duration, const TVTAnimationCallback& callback)
{
    if ((TreeStates() & tsInAnimation) || duration == 0)
        return;
    // A step may dispatch messages (the hint's fade lets input through), and one of them may free
    // the tree: after each step only the lifeline is read until it says the tree is still there.
    const Lifeline life(*this);
    struct Leave {
        TTreeViewport& tree;
        const Lifeline& life;
        ~Leave()
        {
            if (life.Alive())
                tree.ChangeStatesLater(0, tsInAnimation | tsCancelHintAnimation);
        }
    } leave{*this, life};
    ChangeStates(tsInAnimation, 0);
    // At least one pixel a step, more if there are more steps than milliseconds: 300 steps in 100
    // ms give a step size of 3 and 100 rounds, one a millisecond.
    int stepSize = int(std::lround(std::max(1.0, double(steps) / duration)));
    int64_t remainingTime = duration;
    int remainingSteps = steps / stepSize;
    int currentStep = 0;
    TreeWindowPort& port = WindowPort();
    while (remainingSteps > 0 && remainingTime > 0 && !port.ApplicationTerminated()) {
        uint32_t start = TickMilliseconds();
        bool go = callback(currentStep, stepSize);
        if (!life.Alive())
            return;
        // The time left is shared evenly among the steps left, and this is worked out anew each
        // round, so a slow step shortens the waits after it.
        int64_t nextTimeStep = remainingTime / remainingSteps;
        if (!go)
            break;
        // Spin rather than sleep: steps keep the requested pace.
        while (int64_t(TickMilliseconds() - start) < nextTimeStep) {
        }
        int64_t elapsed = int64_t(TickMilliseconds() - start);
        int64_t before = remainingTime;
        remainingTime = std::max<int64_t>(0, remainingTime - elapsed);
        // A step that used more than all the time left ends the animation.
        remainingSteps = elapsed > before ? 0 : remainingSteps - 1;
        // Less than a millisecond is left for each step, so the steps get larger and fewer. The
        // loop ends, because with a step size of at least 2 either no steps remain or each has a
        // millisecond or more.
        while (remainingSteps > 0 && remainingTime / remainingSteps == 0) {
            ++stepSize;
            remainingSteps = int(remainingTime / stepSize);
        }
        currentStep = steps - remainingSteps;
    }
    if (!port.ApplicationTerminated())
        callback(0, 0);
}

// Scrolling near the edges needs a reason: a selection being drawn, a drag in progress or the
// wheel button's panning. Except for panning the toAutoScroll option must be set too, and in all
// cases the header has to be idle.
bool TTreeViewport::AutoScrollAllowed()
{
    TVirtualTreeStates states = TreeStates();
    // Panning with the button held (tsWheelPanning) or released (tsWheelScrolling alone).
    bool panning = (states & (tsWheelPanning | tsWheelScrolling)) != 0;
    return (panning || (TreeOptions().AutoOptions() & toAutoScroll)) && m_header->States() == 0 &&
           ((states & (tsDrawSelPending | tsDrawSelecting)) || IsCurrentDropTarget() || (states & tsVCLDragging) ||
            panning);
}

TScrollDirections TTreeViewport::ScrollDirectionsAt(int x, int y)
{
    TScrollDirections result = 0;
    if (!AutoScrollAllowed())
        return result;
    // While panning, the direction follows from the distance to the point of the click, and the
    // first 8 pixels on either side are a dead zone. The window's edges play no part.
    if (TreeStates() & (tsWheelPanning | tsWheelScrolling)) {
        if (x - m_last_click_pos.X < -8)
            result |= sdLeft;
        if (x - m_last_click_pos.X > 8)
            result |= sdRight;
        if (y - m_last_click_pos.Y < -8)
            result |= sdUp;
        if (y - m_last_click_pos.Y > 8)
            result |= sdDown;
        return result;
    }
    // The sensitive strip along each edge is one default row wide, and an edge counts only if
    // there is more content in its direction. With a client height of 300 and a height of 18 the
    // lower strip starts after 282.
    int zone = int(DefaultNodeHeight());
    int clientWidth = ClientWidth(), clientHeight = ClientHeight();
    if (x < zone && m_effective_offset_x != 0)
        result |= sdLeft;
    if (clientWidth + m_effective_offset_x < int(m_range_x) && x > clientWidth - zone)
        result |= sdRight;
    if (y < zone && OffsetY() != 0)
        result |= sdUp;
    if (clientHeight - OffsetY() < int(m_range_y) && y > clientHeight - zone)
        result |= sdDown;
    if (!result)
        m_drag_scroll_start = 0; // away from the edges: the delay starts anew next time
    // During a drag the pointer has to stay in the strip for the auto-scroll delay before a
    // direction is reported. The start time of 0 means no wait has begun; passing through the
    // strip quickly causes no scroll.
    if (result && (IsCurrentDropTarget() || IsControlAt(x, y))) {
        uint32_t now = TickMilliseconds();
        if (m_drag_scroll_start == 0)
            m_drag_scroll_start = now;
        if (now - m_drag_scroll_start < m_auto_scroll_delay)
            result = 0;
    }
    return result;
}

// Stores the directions for ScrollDeltasAt and starts or stops the timer to match. A timer that is
// pending or running is not started again, since each pointer move would otherwise put the first
// scroll off. Panning sets the directions but leaves this timer alone.
void TTreeViewport::AutoScrollAt(int x, int y)
{
    ReleaseScope releaseScope(*this);
    m_scroll_directions = ScrollDirectionsAt(x, y);
    if (TreeStates() & (tsWheelPanning | tsWheelScrolling))
        return;
    TreeWindowPort& port = WindowPort();
    if (m_scroll_directions == 0) {
        if (TreeStates() & (tsScrollPending | tsScrolling)) {
            port.KillTimer(ScrollTimer);
            ChangeStates(0, tsScrollPending | tsScrolling);
        }
    } else if (!(TreeStates() & (tsScrollPending | tsScrolling))) {
        ChangeStates(tsScrollPending, 0);
        port.SetTimer(ScrollTimer, m_auto_scroll_delay);
    }
}

// Turns the stored directions into a distance for one scroll step, where positive values move the
// content down or right. Outside the window the step grows with the distance: an increment of 18
// with the pointer 3 pixels out gives 54. A direction whose end is reached is removed from
// m_scroll_directions.
TPoint TTreeViewport::ScrollDeltasAt(TPoint cursor, bool inClient, TPoint outside)
{
    bool panning = (TreeStates() & (tsWheelPanning | tsWheelScrolling)) != 0;
    int clientWidth = ClientWidth(), clientHeight = ClientHeight();
    // A step higher than the window would skip rows without showing them.
    int vinc = std::min<int>(m_scroll_bar_options.VerticalIncrement(), clientHeight);
    int hinc = m_scroll_bar_options.HorizontalIncrement();
    TPoint delta;
    if (m_scroll_directions & sdUp) {
        // The dead zone is taken off again, so panning starts slowly at its border: a click at 100
        // and a pointer at 80 give 20 - 8 = 12. Downwards, a pointer at 130 gives -30 + 8 = -22.
        delta.Y = panning ? m_last_click_pos.Y - cursor.Y - 8 : inClient ? vinc : vinc * std::abs(outside.Y);
        if (OffsetY() == 0)
            m_scroll_directions &= TScrollDirections(~sdUp);
    }
    if (m_scroll_directions & sdDown) {
        delta.Y = panning ? m_last_click_pos.Y - cursor.Y + 8 : inClient ? -vinc : -vinc * std::abs(outside.Y);
        if (clientHeight - OffsetY() == int(m_range_y))
            m_scroll_directions &= TScrollDirections(~sdDown);
    }
    if (m_scroll_directions & sdLeft) {
        delta.X = panning ? m_last_click_pos.X - cursor.X - 8 : inClient ? hinc : hinc * std::abs(outside.X);
        if (m_effective_offset_x == 0)
            m_scroll_directions &= TScrollDirections(~sdLeft);
    }
    if (m_scroll_directions & sdRight) {
        delta.X = panning ? m_last_click_pos.X - cursor.X + 8 : inClient ? -hinc : -hinc * std::abs(outside.X);
        if (clientWidth + m_effective_offset_x == int(m_range_x))
            m_scroll_directions &= TScrollDirections(~sdRight);
    }
    // The deltas are made for the screen, while a right-to-left offset runs the other way, so the
    // sign is changed for the caller that adds it to the offset.
    if (UseRightToLeftAlignment())
        delta.X = -delta.X;
    return delta;
}

// ---- Long operations ----

void TTreeViewport::BeginOperation()
{
    // Operations nest. The cancel mark is cleared only by the outermost one, so an inner operation
    // started after a cancel does not bring the outer one back to life.
    if (m_operation_count == 0)
        m_operation_canceled = false;
    ++m_operation_count;
}

void TTreeViewport::EndOperation()
{
    CORE_ASSERT(m_operation_count > 0, u"EndOperation must not be called when no operation in progress.");
    --m_operation_count;
}

void TTreeViewport::CancelOperation()
{
    // Without a running operation the request has no effect and is not kept for the next one.
    if (m_operation_count > 0)
        m_operation_canceled = true;
}

// Brings the view into line with a column's new width: heights, scroll bar, painting, a running
// edit and last the application's handler. The handler is told only when the header is not in
// hsResizing.
void TTreeViewport::DoColumnResize(TColumnIndex column)
{
    if (Loading() || !WindowPort().HandleAllocated())
        return;
    // Reached from the columns' public setters: the width and resize handlers run inside.
    ReleaseScope releaseScope(*this);
    // Multiline text wraps differently at another width, so those heights have to be measured
    // again. Other nodes keep theirs.
    for (PVirtualNode node = GetFirstInitialized(); node; node = GetNextInitialized(node))
        if (treeview::HasState(node, vsMultiline))
            ExcludeStates(node, vsHeightMeasured);
    UpdateHorizontalScrollBar(false);
    if (column >= 0 && m_header->Columns().IsValidColumn(column)) {
        TRect r{0, 0, ClientWidth(), ClientHeight()};
        // Only the changed column and those after it move, so the area starts at its left edge, or
        // right-to-left ends at its right edge. With spanning cells, text from earlier columns may
        // reach into this one, and the whole window is repainted.
        if (!(TreeOptions().AutoOptions() & toAutoSpanColumns)) {
            int left = 0, right = 0;
            m_header->Columns().GetColumnBounds(column, left, right);
            if (UseRightToLeftAlignment())
                r.Right = right;
            else
                r.Left = left;
        }
        WindowPort().Invalidate(&r);
        m_header->Invalidate(column, true);
    }
    if (TreeStates() & tsEditing)
        PlaceEditorHook();
    // While the user drags the width, the window is painted at once, so that the columns keep up
    // with the pointer.
    if ((m_header->States() & hsColumnWidthTracking) && !(m_header->States() & hsResizing))
        WindowPort().Update();
    if (!(m_header->States() & hsResizing) && OnColumnResize)
        OnColumnResize(m_header.get(), column);
}

} // namespace treeview
