// The drag images of the tree: the selected rows rendered around the point a node drag starts at,
// and the header cell of a column being dragged.
#include "treeview/custom_tree_control.h"
#include "ui/application.h"

#include <algorithm>

namespace treeview {

// Paints the tree's drag images and runs both sides of an OLE drag. BeginDrag checks the button
// states and either enters RunOLEDrag at once or leaves a pending state; RunOLEDrag snapshots the
// selection, prepares the image, blocks in the drag loop and may delete moved nodes afterwards. As
// a drop target, the tree keeps the target node and drop mode in the HandleOLEDrag methods and
// answers through the effect. Both sides share the state flags, the drag manager and the source
// tree's image, which the trees draw themselves when there is no drop target helper. Event
// handlers may free the tree, hence the scopes and lifelines.
void TCustomVirtualTreeControl::PrepareDragImage(TPoint hotSpot, IDataObject* dataObject)
{
    if (DragImageKind() == diNoImage || !HandleAllocated())
        return;
    const int width = DragWidth(), height = DragHeight();
    if (width <= 0 || height <= 0)
        return;
    // The rows around the hot spot in tree coordinates; what lies left of or above the tree's
    // origin is cut off and the rest painted further into the image.
    TRect window{hotSpot.X + TreeOffsetX() - width / 2, hotSpot.Y - OffsetY() - height / 2, 0, 0};
    // Right and bottom are taken before the cut below. In an unscrolled tree a hot spot at x 30
    // and a width of 200 give -70 to 130; the cut makes that 0 to 130, painted from x 70 of the
    // image.
    window.Right = window.Left + width;
    window.Bottom = window.Top + height;
    TPoint target{0, 0};
    if (window.Left < 0) {
        target.X = -window.Left;
        window.Left = 0;
    }
    if (window.Top < 0) {
        target.Y = -window.Top;
        window.Top = 0;
    }
    ui::Bitmap image(width, height, ui::pf32bit);
    // The background must have exactly the colour that is set as colour key below, or the area
    // around the rows would show up as a solid block.
    image.Canvas().SetBrushColor(GetColor());
    image.Canvas().FillRect(RECT{0, 0, width, height});
    TVTInternalPaintOptions options = poDrawSelection | poSelectedOnly;
    if (DragImageKind() == diMainColumnOnly)
        options |= poMainOnly;
    PaintTree(image.Canvas(), window, target, options);

    // The upper left corner of the image on the screen, half its size away from the hot spot,
    // which matches the window computed above.
    POINT position{hotSpot.X - width / 2, hotSpot.Y - height / 2};
    POINT screenHotSpot{hotSpot.X, hotSpot.Y};
    ::ClientToScreen(Handle(), &position);
    ::ClientToScreen(Handle(), &screenHotSpot);
    // The tree's colour around the rows stays transparent.
    m_drag_image->SetColorKey(GetColor());
    m_drag_image->PrepareDrag(image, position, screenHotSpot, dataObject);
}

// The start point is in screen coordinates and finds the column; the hot spot goes to the drag
// image as it comes. If no valid column lies there, the drag index is still stored but no image is
// prepared.
void TCustomVirtualTreeControl::StartColumnDrag(POINT hotSpot, POINT start)
{
    TVTHeader& header = Header();
    TVirtualTreeColumns& columns = header.Columns();
    // Forgets the target of an earlier drag, so that TrackColumnDrag takes the first column it
    // meets as a change.
    columns.SetDropTarget(NoColumn, columns.DropBefore());
    POINT p = start;
    ::ScreenToClient(Handle(), &p);
    int left = 0, right = 0;
    // The header lies above the client area, so points in it have a negative client y. With a
    // header 20 high, y -5 becomes 15 in header coordinates.
    const TColumnIndex column = columns.ColumnAndBoundsAt(TPoint{p.x, p.y + header.Height()}, left, right, true);
    columns.SetDragIndex(column);
    if (!columns.IsValidColumn(column))
        return;
    const TVirtualTreeColumn& dragged = columns[column];
    const int headerHeight = header.Height();
    ui::Bitmap image(dragged.Width(), headerHeight, ui::pf32bit);
    image.Canvas().SetBrushColor(ui::clBtnFace);
    image.Canvas().FillRect(RECT{0, 0, dragged.Width(), headerHeight});
    // Painting the whole header unscrolled with the origin on the column's unscrolled left edge leaves
    // just its cell in the bitmap.
    HDC dc = image.Canvas().Handle();
    int unscrolledLeft = 0, unscrolledRight = 0;
    dragged.GetUnscrolledBounds(unscrolledLeft, unscrolledRight);
    POINT previous{};
    SetWindowOrgEx(dc, unscrolledLeft, 0, &previous);
    // The header in its own coordinates (the window's border and edges left out), as wide as the
    // columns.
    TRect paint{0, 0, columns.TotalWidth(), headerHeight};
    if (UseRightToLeftAlignment())
        paint.Left -= RightToLeftOffset(false);
    PaintHeader(dc, paint, 0);
    // The origin is put back before the bitmap goes to the drag image, which would otherwise meet
    // a shifted device context.
    SetWindowOrgEx(dc, previous.x, previous.y, nullptr);

    POINT position{dragged.Left(), 0};
    if (UseRightToLeftAlignment())
        position.x += RightToLeftOffset(true);
    ::ClientToScreen(Handle(), &position);
    // Client y 0 is the lower edge of the header, so the image goes up by the header's height to
    // lie over its cell.
    position.y -= headerHeight;
    m_column_drag_image->SetMoveRestriction((header.Options() & hoRestrictDrag) ? dmrHorizontalOnly : dmrNone);
    m_column_drag_image->PrepareDrag(image, position, hotSpot, nullptr);
    m_column_drag_image->ShowDragImage();
}

// Takes a screen point, moves the drop mark to the column and side under it and then lets the
// image follow. The image is told whether the header beneath it has changed.
void TCustomVirtualTreeControl::TrackColumnDrag(POINT p)
{
    TVTHeader& header = Header();
    TVirtualTreeColumns& columns = header.Columns();
    POINT q = p;
    ::ScreenToClient(Handle(), &q);
    int left = 0, right = 0;
    const TColumnIndex column = columns.ColumnAndBoundsAt(TPoint{q.x, q.y + header.Height()}, left, right, true);
    // InvalidColumn does not count as a change, so the last target stays while the point yields
    // it.
    bool needRepaint = column != InvalidColumn && column != columns.DropTarget();
    bool before = columns.DropBefore();
    // The half of the column under the pointer picks the side: in a column from 100 to 200, x 120
    // drops before it and x 170 after it. Crossing the middle repaints even though the column is
    // the same.
    if (columns.IsValidColumn(column) && (q.x < (left + right) / 2) != before) {
        before = !before;
        needRepaint = true;
    }
    if (needRepaint) {
        const TColumnIndex previous = columns.DropTarget();
        if (columns.IsValidColumn(previous)) {
            // The old target is cleared before its column is invalidated, so that its repaint
            // finds no mark to draw there.
            columns.SetDropTarget(NoColumn, before);
            header.Invalidate(previous);
        }
        columns.SetDropTarget(columns.IsValidColumn(column) ? column : NoColumn, before);
        if (columns.IsValidColumn(column))
            header.Invalidate(column);
    }
    m_column_drag_image->DragTo(p, needRepaint);
}

// ---------------------------------------------------------------- OLE drag and drop

namespace {

// The mouse buttons the tree recorded as down.
ui::ShiftState RecordedButtons(TVirtualTreeStates states)
{
    ui::ShiftState shift = 0;
    if (states & tsLeftButtonDown)
        shift |= ui::ssLeft;
    if (states & tsMiddleButtonDown)
        shift |= ui::ssMiddle;
    if (states & tsRightButtonDown)
        shift |= ui::ssRight;
    return shift;
}

// The keys of an OLE key state and the buttons the tree recorded as down.
ui::ShiftState ShiftOfKeys(DWORD keys, TVirtualTreeStates states)
{
    // The button bits of the key state are not read; the buttons come from what the tree recorded
    // itself.
    ui::ShiftState shift = RecordedButtons(states);
    if (keys & MK_SHIFT)
        shift |= ui::ssShift;
    if (keys & MK_CONTROL)
        shift |= ui::ssCtrl;
    if (keys & MK_ALT)
        shift |= ui::ssAlt;
    return shift;
}

RECT ToRECT(const TRect& r)
{
    return RECT{r.Left, r.Top, r.Right, r.Bottom};
}

} // namespace

// Starts a drag in one of two ways: the class library's own, or OLE. With an immediate OLE drag
// the call returns only when the drag is over, because RunOLEDrag blocks in its loop.
void TCustomVirtualTreeControl::BeginDrag(bool immediate, int threshold)
{
    // The application may start a drag from code of its own: the drag's states, its start and end
    // events and whatever its loop dispatches run inside one scope, which also holds the form.
    ReleaseScope releaseScope(*this);
    if (DragType() == dtVCL) {
        ChangeStates(tsVCLDragPending, 0);
        ui::CustomControl::BeginDrag(immediate, threshold);
        return;
    }
    // A drag that is pending or running is left alone, which keeps a handler from nesting a second
    // loop in the first.
    if (TreeStates() & (tsOLEDragPending | tsOLEDragging))
        return;
    // An OLE drag needs a button the tree has seen go down; a call from code without one does
    // nothing.
    if (!(TreeStates() & (tsLeftButtonDown | tsMiddleButtonDown | tsRightButtonDown)))
        return;
    // A negative threshold stands for the system's drag distance; zero is taken literally.
    m_drag_threshold = threshold < 0 ? GetSystemMetrics(SM_CXDRAG) : threshold;
    if (immediate)
        RunOLEDrag(LastClickPos());
    else
        ChangeStates(tsOLEDragPending, 0);
}

bool TCustomVirtualTreeControl::Dragging() const
{
    // A pending OLE drag counts as dragging, a pending VCL drag does not.
    return (TreeStates() & (tsOLEDragPending | tsOLEDragging | tsVCLDragging)) != 0;
}

// Creates the manager on first use. The event may supply one; otherwise the tree makes its own, so
// the result is not null.
IVTDragManager* TCustomVirtualTreeControl::DragManager()
{
    if (!m_drag_manager.manager) {
        ReleaseScope releaseScope(*this);
        IVTDragManager* manager = nullptr;
        if (OnCreateDragManager)
            OnCreateDragManager(this, manager);
        // No reference is added here: the tree keeps the one it is handed and gives it back in
        // ~DragManagerRef.
        m_drag_manager.manager = manager ? manager : new TVTDragManager(this);
    }
    return m_drag_manager.manager;
}

TCustomVirtualTreeControl::DragManagerRef::~DragManagerRef()
{
    if (!manager)
        return;
    // OLE clients may hold references beyond this point, so the tree's own kind of manager is
    // detached before the tree drops its reference. A manager from the event may be of another
    // class and is just released.
    if (auto* own = dynamic_cast<TVTDragManager*>(manager))
        own->Detach();
    manager->Release();
}

bool TCustomVirtualTreeControl::IsCurrentDropTarget() const
{
    // Reads the stored manager rather than calling DragManager(), so that a mere query does not
    // create one.
    return m_drag_manager.manager && m_drag_manager.manager->GetIsDropTarget();
}

void TCustomVirtualTreeControl::CreateWnd()
{
    // The registration belongs to the window handle, so it is made anew for each window; WndProc
    // takes it back in WM_NCDESTROY.
    TVirtualTreeControl::CreateWnd();
    if (TreeOptions().MiscOptions() & toAcceptOLEDrop)
        RegisterDropTarget();
}

void TCustomVirtualTreeControl::RegisterDropTarget()
{
    if (m_drop_registered || !HandleAllocated() || (ComponentState() & core::csDesigning))
        return;
    IDropTarget* target = nullptr;
    if (SUCCEEDED(DragManager()->QueryInterface(IID_IDropTarget, reinterpret_cast<void**>(&target)))) {
        // RegisterDragDrop takes its own reference to the target, so the one from QueryInterface
        // is released right after. The flag is set only on success, which leaves a later call free
        // to try again.
        m_drop_registered = SUCCEEDED(RegisterDragDrop(Handle(), target));
        target->Release();
    }
}

void TCustomVirtualTreeControl::RevokeDropTarget()
{
    if (m_drop_registered && HandleAllocated())
        RevokeDragDrop(Handle());
    // Cleared even without a handle; a flag left set would make RegisterDropTarget skip the next
    // window.
    m_drop_registered = false;
}

void TCustomVirtualTreeControl::MiscOptionsChanged(TVTMiscOptions old, TVTMiscOptions value)
{
    if (ComponentState() & core::csDesigning)
        return;
    // The exclusive or leaves just the options that differ, so setting an option to the value it
    // has neither registers twice nor recreates the window.
    const TVTMiscOptions changed = old ^ value;
    if (changed & toAcceptOLEDrop)
        (value & toAcceptOLEDrop) ? RegisterDropTarget() : RevokeDropTarget();
    // The window class style follows the option (CreateParams).
    if (changed & toFullRepaintOnResize)
        RecreateWnd();
}

void TCustomVirtualTreeControl::WndProc(ui::Message& message)
{
    if (message.Msg == WM_PLACEEDITOR) {
        ReleaseScope releaseScope(*this);
        // Reset before the editor is placed, so that a move during the placement can post a new
        // message.
        m_editor_place_posted = false;
        PlaceEditor();
        releaseScope.DeliverStateChanges();
        return;
    }
    if (message.Msg == WM_NCDESTROY) {
        // The handle is still valid during this message, and revoking needs it.
        RevokeDropTarget();
        // A placement posted to this window is lost with it: the next move of the cell posts again.
        m_editor_place_posted = false;
    }
    // LParam names the window that gains the capture. If that is the tree itself, the row-height
    // drag goes on.
    if (message.Msg == WM_CANCELMODE ||
        (message.Msg == WM_CAPTURECHANGED && reinterpret_cast<HWND>(message.LParam) != HandleIfAllocated())) {
        // Before the base's scope: the end of a row-height drag raises the state handler.
        ReleaseScope releaseScope(*this);
        EndNodeHeightTracking();
    }
    if ((message.Msg == WM_LBUTTONDOWN || message.Msg == WM_LBUTTONDBLCLK) && DragMode() == ui::dmAutomatic &&
        !(ComponentState() & core::csDesigning)) {
        // The press handling starts the drag itself (where the row was hit), not the class
        // library's way on every press.
        SetDragMode(ui::dmManual);
        // Tells the press handling that the drag mode is really automatic, since DragMode() reads
        // manual until the press is done.
        m_automatic_press = true;
        // The press may run a drag loop that dispatches messages; the tree may be gone after it.
        struct Restore {
            TCustomVirtualTreeControl& tree;
            Lifeline life;
            // Runs on exceptions too, so the tree does not stay in manual mode after a handler
            // raises.
            ~Restore()
            {
                if (!life.Alive())
                    return;
                tree.m_automatic_press = false;
                tree.SetDragMode(ui::dmAutomatic);
            }
        } restore{*this, Lifeline(*this)};
        TVirtualTreeControl::WndProc(message);
        return;
    }
    TVirtualTreeControl::WndProc(message);
}

// Maps the modifier keys to an effect: Ctrl+Shift or Alt alone links, Ctrl copies, Shift moves.
// Without a matching key, or when the wanted effect is not allowed, the base applies: move within
// the same tree, copy from elsewhere.
DWORD TCustomVirtualTreeControl::ChooseDropEffect(core::Object* source, ui::ShiftState shift, POINT pt, DWORD allowed)
{
    (void)pt;
    auto pick = [allowed](DWORD wanted, DWORD otherwise) { return (allowed & wanted) ? wanted : otherwise; };
    // If the default itself is not allowed, the base is the whole allowed mask. A foreign source
    // that offers only a link thus gets a link without any key.
    const DWORD base = source == this ? pick(DROPEFFECT_MOVE, allowed) : pick(DROPEFFECT_COPY, allowed);
    const bool ctrl = shift & ui::ssCtrl, shiftKey = shift & ui::ssShift, alt = shift & ui::ssAlt;
    if (ctrl && shiftKey)
        return pick(DROPEFFECT_LINK, base);
    if (ctrl && !alt)
        return pick(DROPEFFECT_COPY, base);
    if (shiftKey && !alt)
        return pick(DROPEFFECT_MOVE, base);
    if (alt && !ctrl && !shiftKey)
        return pick(DROPEFFECT_LINK, base);
    return base;
}

// Runs a whole OLE drag from the source side and returns after the drop or cancel. The order
// matters: the selection is settled first, then captured, and the image and data object are made
// before the loop starts.
void TCustomVirtualTreeControl::RunOLEDrag(TPoint hotSpot)
{
    CancelEditing();
    if (HotNode()) {
        InvalidateNode(HotNode());
        StoreHotNode(nullptr);
    }
    // The drag works on the selection, so a focused node outside it is added first and would
    // otherwise not be dragged.
    if (FocusedNode() && !Selected(FocusedNode())) {
        AddNodesToSelection({FocusedNode()}, true);
        InvalidateNode(FocusedNode());
    }
    UpdateWindow(Handle());
    // A snapshot, because the selection can change during the loop while the deletion at the end
    // must hit the nodes that were dragged.
    m_drag_selection = GetSortedSelection(false);
    // The drag loop dispatches messages (a posted release of the form among them): once the tree
    // went in there, nothing of it is touched.
    const Lifeline life(*this);
    struct EndDrag {
        TCustomVirtualTreeControl& tree;
        const Lifeline& life;
        IDataObject* data = nullptr;
        // Runs on every way out. The data object's reference belongs to this call and is released
        // even if the tree is gone; the rest touches the tree and needs it alive.
        ~EndDrag()
        {
            if (data)
                data->Release();
            if (!life.Alive())
                return;
            tree.m_drag_image->EndDrag();
            tree.ChangeStatesLater(0, tsOLEDragging);
            tree.m_drag_selection.clear();
        }
    } end{*this, life};
    ChangeStates(tsOLEDragging, tsClearPending | tsOLEDragPending);   // left by `end` also when its handler raises
    ui::DragObject* object = nullptr;
    DoStartDrag(object);
    // The OLE loop has no use for the class library's drag object; DoStartDrag has already noted
    // in the states that there was one.
    delete object;
    end.data = DragManager()->GetDataObject();
    PrepareDragImage(hotSpot, end.data);
    SetLastDropMode(dmOnNode);
    DWORD allowed = 0;
    if (DragOperations() & doCopy)
        allowed |= DROPEFFECT_COPY;
    if (DragOperations() & doMove)
        allowed |= DROPEFFECT_MOVE;
    if (DragOperations() & doLink)
        allowed |= DROPEFFECT_LINK;
    // No operation chosen means that all three are allowed, not that none is.
    if (DragOperations() == 0)
        allowed = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
    DWORD effect = DROPEFFECT_NONE;
    StartOLEDragLoop(allowed, end.data, effect);
    if (!life.Alive())
        return;
    DragManager()->ForceDragLeave();
    POINT cursor{};
    GetCursorPos(&cursor);
    ::ScreenToClient(Handle(), &cursor);
    // The loop has taken the release of the mouse button, so the tree is still in its pressed
    // state until this call. Handlers run in it, hence the second check for life.
    DoEndDrag(this, cursor.x, cursor.y);   // sends the tree its button's release
    if (!life.Alive())
        return;
    m_drag_image->EndDrag();
    // Holds only if the target reports a plain move. ProcessDrop sets the effect to none once it
    // has moved the nodes itself, so they are not deleted here.
    if (effect == DROPEFFECT_MOVE && (TreeOptions().AutoOptions() & toAutoDeleteMovedNodes)) {
        BeginUpdate();
        const UpdatesClose close(*this);
        // Deleting a node frees its subtree, which leaves the drag selection as it goes.
        while (!m_drag_selection.empty()) {
            PVirtualNode node = m_drag_selection.front();
            m_drag_selection.erase(m_drag_selection.begin());
            DeleteNode(node);
        }
    }
}

// Blocks in DoDragDrop until the drag ends. Without a data object or drop source the effect stays
// as the caller set it, which RunOLEDrag initialises to none.
void TCustomVirtualTreeControl::StartOLEDragLoop(DWORD allowedEffects, IDataObject* dataObject, DWORD& effect)
{
    IDropSource* source = nullptr;
    if (!dataObject || FAILED(DragManager()->QueryInterface(IID_IDropSource, reinterpret_cast<void**>(&source))))
        return;
    DoDragDrop(dataObject, source, allowedEffects, &effect);
    source->Release();
}

// The effect comes in as the set of allowed effects and goes out as the chosen one. Exceptions
// from handlers are turned into a result code, because they must not cross the COM boundary.
HRESULT TCustomVirtualTreeControl::HandleOLEDragEnter(DWORD keyState, POINT pt, DWORD& effect)
{
    try {
        ResetDragScrollStart();
        const ui::ShiftState shift = ShiftOfKeys(keyState, TreeStates());
        POINT client = pt;
        ::ScreenToClient(Handle(), &client);
        TCustomVirtualTreeControl* source = DragManager()->GetDragSource();
        effect = ChooseDropEffect(source, shift, client, effect);
        // Without a handler nothing is accepted: the tree refuses drops unless the application
        // agrees.
        const bool accept = OnDragOver && OnDragOver(this, source, shift, dsDragEnter, TPoint{client.x, client.y},
                                                      LastDropMode(), effect);
        if (accept) {
            THitInfo hit;
            GetHitTestInfoAt(client.x, client.y, true, hit);
            if (hit.HitNode) {
                StoreDropTargetNode(hit.HitNode);
                const TRect r = GetDisplayRect(hit.HitNode, Header().MainColumn(), false);
                if (hit.HitPositions & hiOnItemLabel)
                    SetLastDropMode(dmOnNode);
                else
                    SetLastDropMode(client.y < (r.Top + r.Bottom) / 2 ? dmAbove : dmBelow);
            } else {
                SetLastDropMode(dmNowhere);
            }
        } else {
            effect = DROPEFFECT_NONE;
        }
        // With a drop target helper the system draws the image; otherwise the source tree shows
        // its own, provided the source is a tree in this process.
        if (!DragManager()->GetDropTargetHelperSupported() && source)
            source->DragImage().ShowDragImage();
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Handles one pointer move in a fixed order: scroll, find the node under the new offset, repaint
// what changed, move the image and then ask the application. Hit testing before the scroll would
// name a row that has moved away.
HRESULT TCustomVirtualTreeControl::HandleOLEDragOver(core::Object* source, DWORD keyState, POINT pt, DWORD& effect,
                                                     TDragState state)
{
    try {
        // Stays null when the helper draws the image or the source is no tree; the code below then
        // repaints by plain invalidation.
        TCustomVirtualTreeControl* sourceTree = nullptr;
        if (!DragManager()->GetDropTargetHelperSupported())
            sourceTree = dynamic_cast<TCustomVirtualTreeControl*>(source);
        // The source's drag image repaints the client area itself.
        const TScrollUpdateOptions scrollOptions = sourceTree ? TScrollUpdateOptions(suoUpdateNCArea)
                                                              : DefaultScrollUpdateFlags;
        POINT client = pt;
        ::ScreenToClient(Handle(), &client);
        bool scrolled = false;
        TScrollDirections directions = ScrollDirectionsAt(client.x, client.y);
        if (directions) {
            // A step is at most one client height, so scrolling does not jump over rows unseen.
            const int vertical = std::min<int>(ScrollBarOptions().VerticalIncrement(), ClientHeight());
            const int horizontal = ScrollBarOptions().HorizontalIncrement();
            TPoint delta{0, 0};
            // OffsetY falls below zero as the tree scrolls down. With a client height of 300, an
            // offset of -100 and a range of 1000, 300 + 100 is less than 1000, so there is more
            // below and the increment is subtracted.
            if ((directions & sdUp) && OffsetY() < 0)
                delta.Y = vertical;
            else if ((directions & sdDown) && ClientHeight() - OffsetY() < int(RangeY()))
                delta.Y = -vertical;
            if ((directions & sdLeft) && EffectiveOffsetX() > 0)
                delta.X = horizontal;
            else if ((directions & sdRight) && ClientWidth() + EffectiveOffsetX() < int(RangeX()))
                delta.X = -horizontal;
            if (delta.X != 0 || delta.Y != 0)
                scrolled = ApplyOffset(TPoint{OffsetX() + delta.X, OffsetY() + delta.Y}, scrollOptions);
        }
        const ui::ShiftState shift = ShiftOfKeys(keyState, TreeStates());
        THitInfo hit;
        GetHitTestInfoAt(client.x, client.y, true, hit);
        PVirtualNode node = hit.HitNode;
        const bool onLabelOrIcon = hit.HitPositions & (hiOnItemLabel | hiOnNormalIcon | hiOnStateIcon);
        // In report mode a row is a target only on its label or icons in the main column. The rest
        // of the row counts as empty space, and a node that remains gets dmOnNode below.
        if ((TreeOptions().MiscOptions() & toReportMode) && (!onLabelOrIcon || hit.HitColumn != Header().MainColumn()))
            node = nullptr;
        TDropMode mode = dmNowhere;
        if (node) {
            const TRect row = GetDisplayRect(node, NoColumn, false);
            if (!onLabelOrIcon && (TreeOptions().PaintOptions() & toShowDropmark))
                mode = client.y < (row.Top + row.Bottom) / 2 ? dmAbove : dmBelow;
            else
                mode = dmOnNode;
        }
        // Asked before any repaint: if the image is about to move, DragTo draws it at its new
        // place and the repaint need not show it again at the old one.
        const bool willMove = sourceTree && sourceTree->DragImage().WillMove(pt);
        RECT clientRect{0, 0, ClientWidth(), ClientHeight()};
        auto repaint = [&](RECT r) {
            if (sourceTree)
                RepaintUnderDragImage(sourceTree, r, !willMove, false);
            else
                InvalidateRect(Handle(), &r, FALSE);
        };
        if (node != DropTargetNode() || mode != LastDropMode()) {
            SetLastDropMode(mode);
            if (node == DropTargetNode()) {
                if (sourceTree && scrolled)
                    repaint(clientRect);
                else if (node)
                    repaint(ToRECT(GetDisplayRect(node, NoColumn, false)));
            } else {
                // The timer was started for the old target; left running, it would expand the new
                // one too early.
                WindowPort().KillTimer(ExpandTimer);
                PVirtualNode old = DropTargetNode();
                StoreDropTargetNode(node);
                if (FocusedColumn() < 0)
                    StoreFocusedColumn(Header().MainColumn());
                RECT r{};
                if (old && node) {
                    const RECT a = ToRECT(GetDisplayRect(old, NoColumn, false));
                    const RECT b = ToRECT(GetDisplayRect(node, NoColumn, false));
                    // One rectangle over both rows, including what lies between them, removes the
                    // old mark and draws the new one in a single repaint.
                    UnionRect(&r, &a, &b);
                } else {
                    // At least one of the two is set here, since the new node differs from the old
                    // one.
                    r = ToRECT(GetDisplayRect(old ? old : node, NoColumn, false));
                }
                if (old || node)
                    repaint(sourceTree && scrolled ? clientRect : r);
                if ((TreeOptions().AutoOptions() & toAutoDropExpand) && node && HasChildren(node))
                    WindowPort().SetTimer(ExpandTimer, AutoExpandDelay());
            }
        } else if (sourceTree && scrolled) {
            repaint(clientRect);
        }
        // Pending painting is done before the image moves, so that it does not capture a stale
        // background.
        UpdateWindow(Handle());
        if (willMove)
            sourceTree->DragImage().DragTo(pt, false);
        effect = ChooseDropEffect(source, shift, client, effect);
        const bool accept = OnDragOver && OnDragOver(this, source, shift, state, TPoint{client.x, client.y}, mode,
                                                      effect);
        if (!accept)
            effect = DROPEFFECT_NONE;
        // Added even if the drop was refused, since the tree did scroll. HandleOLEDrop masks this
        // bit out before it judges the effect.
        if (scrolled)
            effect |= DROPEFFECT_SCROLL;
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Ends the timer that HandleOLEDragOver set, then opens the node under the pointer. The target may
// have been cleared or expanded since, in which case nothing happens.
void TCustomVirtualTreeControl::ExpandDropTarget()
{
    WindowPort().KillTimer(ExpandTimer);
    PVirtualNode node = DropTargetNode();
    if (!node || !HasChildren(node) || Expanded(node))
        return;
    TCustomVirtualTreeControl* source = DragManager()->GetDropTargetHelperSupported() ? nullptr
                                                                                       : DragManager()->GetDragSource();
    // The image is hidden while the rows below it shift and painted again after UpdateWindow, or
    // old pixels would be left behind.
    if (source)
        source->DragImage().HideDragImage();
    ToggleNode(node);
    UpdateWindow(Handle());
    if (source)
        source->DragImage().ShowDragImage();
}

void TCustomVirtualTreeControl::HandleOLEDragLeave()
{
    WindowPort().KillTimer(ExpandTimer);
    if (!DragManager()->GetDropTargetHelperSupported())
        if (TCustomVirtualTreeControl* source = DragManager()->GetDragSource())
            source->DragImage().HideDragImage();
    if (DropTargetNode()) {
        InvalidateNode(DropTargetNode());
        StoreDropTargetNode(nullptr);
    }
    UpdateWindow(Handle());
    DWORD effect = DROPEFFECT_NONE;
    // The source is null and the effect is not read afterwards: the handler is only being told
    // that the pointer has left.
    if (OnDragOver)
        OnDragOver(this, nullptr, 0, dsDragLeave, TPoint{0, 0}, LastDropMode(), effect);
}

HRESULT TCustomVirtualTreeControl::HandleOLEDrop(IDataObject* dataObject, DWORD keyState, POINT pt, DWORD& effect)
{
    WindowPort().KillTimer(ExpandTimer);
    WindowPort().KillTimer(ScrollTimer);
    ChangeStates(0, tsScrolling | tsScrollPending);
    // Clears the target on each return below. The handler still finds the node in
    // DropTargetNode(), because this runs after it.
    struct ForgetTarget {
        TCustomVirtualTreeControl& tree;
        ~ForgetTarget()
        {
            if (tree.DropTargetNode())
                tree.InvalidateNode(tree.DropTargetNode());
            tree.StoreDropTargetNode(nullptr);
        }
    } forget{*this};
    TCustomVirtualTreeControl* source = DragManager()->GetDragSource();
    // Repeats the last move at the drop point, so that target, mode and effect fit the final
    // position and keys, and the application can still refuse.
    HRESULT result = HandleOLEDragOver(source, keyState, pt, effect, dsDragMove);
    if (result != S_OK || (effect & ~DWORD(DROPEFFECT_SCROLL)) == DROPEFFECT_NONE)
        return E_FAIL;
    const ui::ShiftState shift = ShiftOfKeys(keyState, TreeStates());
    POINT client = pt;
    ::ScreenToClient(Handle(), &client);
    std::vector<UINT> formats;
    IEnumFORMATETC* enumerator = nullptr;
    if (!dataObject || FAILED(dataObject->EnumFormatEtc(DATADIR_GET, &enumerator)) || !enumerator)
        return E_UNEXPECTED;
    if (FAILED(enumerator->Reset())) {
        enumerator->Release();
        return E_UNEXPECTED;
    }
    FORMATETC format{};
    while (enumerator->Next(1, &format, nullptr) == S_OK) {
        formats.push_back(format.cfFormat);
        // The enumerator allocates the target device with the COM allocator and leaves it to the
        // caller to free.
        if (format.ptd)
            CoTaskMemFree(format.ptd);
    }
    enumerator->Release();
    try {
        if (OnDragDrop)
            OnDragDrop(this, source, dataObject, formats, shift, TPoint{client.x, client.y}, effect, LastDropMode());
    } catch (const std::exception& error) {
        // The application reports the error here, and OLE gets a failure code instead of the
        // exception.
        ui::App().HandleException(error);
        return E_UNEXPECTED;
    }
    return S_OK;
}

// Repaints part of this tree while the source tree's image floats over it. The image refreshes its
// own background for the covered part; the rest is redrawn directly with the image's rectangle cut
// out, which avoids flicker.
void TCustomVirtualTreeControl::RepaintUnderDragImage(TCustomVirtualTreeControl* sourceTree, RECT r, bool reshowImage,
                                                      bool includeFrame)
{
    RECT client{0, 0, ClientWidth(), ClientHeight()};
    if (!sourceTree || !IntersectRect(&r, &r, &client))
        return;
    // Starts empty and receives the visible part of the window, so that areas under other windows
    // can be left out. It stays empty if no device context is available.
    HRGN visible = CreateRectRgn(0, 0, 0, 0);
    if (HDC dc = GetDCEx(Handle(), nullptr, DCX_CACHE | DCX_WINDOW | DCX_CLIPSIBLINGS | DCX_CLIPCHILDREN)) {
        GetRandomRgn(dc, visible, SYSRGN);
        ReleaseDC(Handle(), dc);
    }
    struct DeleteRegion {
        HRGN region;
        ~DeleteRegion() { DeleteObject(region); }
    } deleteVisible{visible};
    TVTDragImage& image = sourceTree->DragImage();
    // Read before the background is recaptured, in screen coordinates.
    RECT imageRect = image.GetDragImageRect();
    image.RecaptureBackground(*this, r, visible, includeFrame, reshowImage);
    if (includeFrame) {
        RECT window{};
        GetWindowRect(Handle(), &window);
        RECT clientScreen = client;
        MapWindowPoints(Handle(), nullptr, reinterpret_cast<POINT*>(&clientScreen), 2);
        HRGN frame = CreateRectRgnIndirect(&window);
        HRGN cut = CreateRectRgnIndirect(&clientScreen);
        // Window minus client area leaves the frame, from which the image's rectangle is then cut
        // as well. All of this is in screen coordinates until the region is shifted to the
        // window's corner.
        CombineRgn(frame, frame, cut, RGN_DIFF);
        SetRectRgn(cut, imageRect.left, imageRect.top, imageRect.right, imageRect.bottom);
        CombineRgn(frame, frame, cut, RGN_DIFF);
        OffsetRgn(frame, -window.left, -window.top);
        RedrawWindow(Handle(), nullptr, frame, 0x0569);
        DeleteObject(cut);
        DeleteObject(frame);
    }
    // The rectangle to repaint is in client coordinates, so the image's rectangle must be
    // converted before it is subtracted.
    MapWindowPoints(nullptr, Handle(), reinterpret_cast<POINT*>(&imageRect), 2);
    HRGN area = CreateRectRgnIndirect(&r);
    HRGN cut = CreateRectRgnIndirect(&imageRect);
    CombineRgn(area, area, cut, RGN_DIFF);
    RedrawWindow(Handle(), nullptr, area, 0x0169);
    DeleteObject(cut);
    DeleteObject(area);
}

void TCustomVirtualTreeControl::DoStartDrag(ui::DragObject*& object)
{
    ui::CustomControl::DoStartDrag(object);
    // Records that a handler supplied its own drag object; EndMouseDragging clears the mark again.
    if (object)
        ChangeStates(tsUserDragObject, 0);
}

void TCustomVirtualTreeControl::DoEndDrag(ui::Control* target, int x, int y)
{
    ui::CustomControl::DoEndDrag(target, x, y);
    EndMouseDragging();
}

void TCustomVirtualTreeControl::DoVCLDragDrop(core::Object* source, POINT pt, DWORD effect, TDropMode mode)
{
    // A VCL drag has no OLE data, so the handler gets a null data object and an empty format list
    // and has to work from the source.
    if (OnDragDrop)
        OnDragDrop(this, source, nullptr, {}, ui::KeyboardShiftState() | RecordedButtons(TreeStates()),
                   TPoint{pt.x, pt.y}, effect, mode);
}

// Leaves the drag states and sends the tree the button release that the drag kept from it, so that
// its normal release handling runs.
void TCustomVirtualTreeControl::EndMouseDragging()
{
    ChangeStates(0, tsUserDragObject | tsVCLDragging | tsVCLDragPending);
    POINT p{};
    GetCursorPos(&p);
    ::ScreenToClient(Handle(), &p);
    // With several buttons recorded, right goes before middle; the left one is assumed if neither
    // is down.
    const UINT message = (TreeStates() & tsRightButtonDown)    ? WM_RBUTTONUP
                         : (TreeStates() & tsMiddleButtonDown) ? WM_MBUTTONUP
                                                               : WM_LBUTTONUP;
    SendMessageW(Handle(), message, 0, MAKELPARAM(p.x, p.y));
}

// Inserts the dropped data at the target node and reports success. The effect is changed to tell
// the source what is left for it to do.
bool TCustomVirtualTreeControl::ProcessDrop(IDataObject* dataObject, PVirtualNode targetNode, DWORD& effect,
                                            TVTNodeAttachMode mode)
{
    if (mode == amNoWhere) {
        effect = DROPEFFECT_NONE;
        return false;
    }
    bool result = false;
    // Null if the data comes from something other than a tree known here; such data goes through
    // the copy branch, even for a move.
    TVirtualTreeControl* source = TreeOfDataObject(dataObject);
    BeginUpdate();
    if (source)
        source->BeginUpdate();
    try {
        // A copy or move handler may free either tree: only a live one's update is closed.
        const UpdatesClose close(*this, source);
        if ((effect & DROPEFFECT_MOVE) && source) {
            // The last argument is true for a pure move and false if the effect includes a copy as
            // well.
            result = ProcessOLEData(source, dataObject, targetNode, mode, !(effect & DROPEFFECT_COPY));
            // The move is complete: the drag source must delete nothing.
            effect = DROPEFFECT_NONE;
        } else if (effect & (DROPEFFECT_COPY | DROPEFFECT_MOVE)) {
            result = ProcessOLEData(source, dataObject, targetNode, mode, false);
        }
    } catch (...) {
        // After a failure the source must not delete its nodes, so no effect is reported.
        effect = DROPEFFECT_NONE;
        result = false;
    }
    return result;
}

} // namespace treeview
