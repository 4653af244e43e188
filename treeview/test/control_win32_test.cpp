// The tree's window control in a real form, configured as the client's node list (report mode, four
// columns of 170, 80, 60 and 60 pixels, header 22 high, rows 20 high, sort column 1), driven by real
// window messages.
#include "treeview/tree_control.h"
#include "treeview/test/nodelist_win32.h"
#include "treeview/unit_services.h"
#include "ui/imagelist.h"
#include "ui/test/uitest.h"
#include "treeview/test/treeform_win32.h"
#include "core/testing/waits.h"

#include <commctrl.h>
#include <climits>
#include <cstring>
#include <set>

namespace treeview::test {
namespace {

// Rows answer a text width per column (what the string tree measures) and an item text.
class NodeListTree : public TVirtualTreeControl {
public:
    using TVirtualTreeControl::TVirtualTreeControl;
    using TVirtualTreeControl::HandleHeaderMessage;

protected:
    // Column 0 grows by one pixel per row, so a measured width tells which row it came from: row 1
    // is 101 wide and row 99 is 199. The display rectangle and column fit tests below calculate
    // with these numbers and with the flat 30 of the other columns.
    int DoGetNodeWidth(PVirtualNode node, TColumnIndex column) override
    {
        return column == 0 ? 100 + int(node->Index) : 30;
    }
    // Only the last digit of the index goes into the text, so rows 3 and 13 both answer "node 3
    // text". The widths come from DoGetNodeWidth and do not depend on this string.
    core::String ItemText(PVirtualNode node) override
    {
        return u"node " + core::String(1, char16_t(u'0' + node->Index % 10)) + u" text";
    }
};

// Fixture for the tests below. Its helpers speak to the tree through its window handle, in client
// coordinates unless a message needs screen coordinates.
class TreeControl : public TreeInForm<NodeListTree> {
protected:
    TreeControl()
    {
        SetUpNodeListHeader(tree->Header());
        tree->TreeOptions().SetMiscOptions(TVTMiscOptions(tree->TreeOptions().MiscOptions() | toReportMode));
        tree->TreeOptions().SetSelectionOptions(toFullRowSelect);
        // The default height must be set before the root count, because a node takes its height
        // when it is made. With 100 rows of 20 pixels the content is 2000 pixels high, the figure
        // the scrolling tests rely on.
        tree->SetDefaultNodeHeight(20);
        form->Show();
        SetNodeListHeaderHeights(tree->Header());
        tree->SetRootNodeCount(100);
        Pump();
    }

    // Asks the tree for the handle on every call. A change of border style or scroll bars may make
    // a new window, so a handle kept from before could be stale.
    HWND Window() { return tree->Handle(); }
    LRESULT Send(UINT msg, WPARAM w = 0, LPARAM l = 0) { return SendMessageW(Window(), msg, w, l); }
    // Packs client coordinates as mouse messages carry them. Negative values survive as 16-bit
    // two's complement: y = -10 becomes 0xFFF6 in the high word and is read back as a signed
    // number.
    static LPARAM Point(int x, int y) { return MAKELPARAM(x, y); }
    // Takes client coordinates. A negative y gives a point in the header, which lies above the
    // client area, so ToScreen(50, -5) is five pixels above the first row.
    POINT ToScreen(int x, int y)
    {
        POINT p{x, y};
        ClientToScreen(Window(), &p);
        return p;
    }
    // Walks the top-level nodes from the first one and returns null when the index is past the
    // end. Each call is linear in the index.
    PVirtualNode Node(uint32_t index)
    {
        PVirtualNode node = tree->GetFirst();
        while (node && node->Index != index)
            node = tree->GetNextSibling(node);
        return node;
    }
    // GetScrollInfo fails unless cbSize is filled in, and it returns only the fields the mask asks
    // for. The rest stay zero.
    static SCROLLINFO ScrollInfo(UINT mask)
    {
        SCROLLINFO si{};
        si.cbSize = sizeof(si);
        si.fMask = mask;
        return si;
    }
    // TVM_GETITEMRECT takes the item handle in the rectangle it fills.
    static RECT RectWithHandle(LPARAM handle)
    {
        RECT rect{};
        // The handle is copied bytewise because a RECT holds 32-bit fields. In a 64-bit build the
        // handle covers both left and top, and the copy avoids writing a pointer through a
        // misaligned or wrongly typed address.
        std::memcpy(&rect, &handle, sizeof(handle));
        return rect;
    }
    // Left and top of a client rectangle are zero, so right and bottom serve as the width and
    // height throughout the tests.
    RECT Client()
    {
        RECT r{};
        GetClientRect(Window(), &r);
        return r;
    }

};

TEST_F(TreeControl, WindowHasClientEdgeScrollBarsAndHeaderAboveTheClientArea)
{
    LONG_PTR style = GetWindowLongPtrW(Window(), GWL_STYLE);
    LONG_PTR exStyle = GetWindowLongPtrW(Window(), GWL_EXSTYLE);
    EXPECT_TRUE(exStyle & WS_EX_CLIENTEDGE);
    EXPECT_FALSE(style & WS_BORDER);
    EXPECT_TRUE(style & WS_CLIPCHILDREN);
    // The dimensions are negative: they are what the frame takes away on each side, so an edge of
    // 2 pixels is reported as -2.
    TSize border = tree->BorderDimensions();
    EXPECT_EQ(border.cx, -GetSystemMetrics(SM_CXEDGE));
    EXPECT_EQ(border.cy, -GetSystemMetrics(SM_CYEDGE));
    // The header rectangle counts from the window's corner, not from the client area. With a
    // 2-pixel edge it runs from 2 to 24, and the client area starts at 24.
    TRect header = tree->HeaderRect();
    EXPECT_EQ(header.Top, GetSystemMetrics(SM_CYEDGE));
    EXPECT_EQ(header.Bottom - header.Top, 22);
    // The client area starts right below the header.
    POINT origin{0, 0};
    ClientToScreen(Window(), &origin);
    RECT window{};
    GetWindowRect(Window(), &window);
    EXPECT_EQ(origin.y - window.top, header.Bottom);
    // The tree is 300 pixels high here. Two edges of 2 pixels and the 22 of the header would leave
    // 274 for the rows.
    EXPECT_EQ(Client().bottom, 300 - 2 * GetSystemMetrics(SM_CYEDGE) - 22);
    // A point in the header is border to the system, so the header gets non-client messages.
    POINT inHeader = ToScreen(50, -5);
    EXPECT_EQ(Send(WM_NCHITTEST, 0, MAKELPARAM(inHeader.x, inHeader.y)), HTBORDER);
}

TEST_F(TreeControl, DefaultsAndDialogCodes)
{
    EXPECT_EQ(tree->Indent(), 18u);
    EXPECT_EQ(tree->Margin(), 4);
    EXPECT_EQ(tree->TextMargin(), 4);
    // A second tree without the fixture's set-up shows the values the constructor gives, such as a
    // row height of 18 where the fixture's tree has 20.
    NodeListTree fresh(form.get());
    EXPECT_EQ(fresh.NodeDataSize(), -1);
    EXPECT_EQ(fresh.Width(), 200);
    EXPECT_EQ(fresh.Height(), 100);
    EXPECT_EQ(fresh.DefaultNodeHeight(), 18u);
    EXPECT_EQ(tree->Header().SortColumn(), 1);
    EXPECT_EQ(tree->SortColumn(), 1);
    EXPECT_EQ(Send(WM_GETDLGCODE), 129);
    tree->SetWantTabs(true);
    // Wanting tabs adds the bit DLGC_WANTTAB, whose value is 2, to the 129 answered before.
    // Without it the dialog handling would use the Tab key to move the focus.
    EXPECT_EQ(Send(WM_GETDLGCODE), 131);
    EXPECT_EQ(Send(CM_ISVIRTUALTREE), 1);
    EXPECT_EQ(Send(WM_ERASEBKGND, WPARAM(GetDC(nullptr))), 1);
    // The duration also drives the option: zero takes toAnimatedToggle out and 200 puts it in, so
    // the two settings cannot disagree after either call.
    tree->SetAnimationDuration(0);
    EXPECT_FALSE(tree->TreeOptions().AnimationOptions() & toAnimatedToggle);
    tree->SetAnimationDuration(200);
    EXPECT_TRUE(tree->TreeOptions().AnimationOptions() & toAnimatedToggle);
}

TEST_F(TreeControl, VerticalScrollBarFollowsTheContent)
{
    SCROLLINFO si = ScrollInfo(SIF_ALL);
    ASSERT_TRUE(GetScrollInfo(Window(), SB_VERT, &si));
    EXPECT_EQ(tree->RangeY(), 2000u);
    EXPECT_EQ(si.nMax, 2000);
    // Windows lets a bar reach nMax - (nPage - 1). With a page of client height + 1 the last
    // position is 2000 - client height, which is just where the last row touches the bottom of the
    // view.
    EXPECT_EQ(int(si.nPage), Client().bottom + 1);
    EXPECT_EQ(si.nPos, 0);
    EXPECT_TRUE(GetWindowLongPtrW(Window(), GWL_STYLE) & WS_VSCROLL);
    // The columns (370 pixels) fit: no horizontal bar.
    EXPECT_EQ(tree->RangeX(), 370u);
    EXPECT_FALSE(GetWindowLongPtrW(Window(), GWL_STYLE) & WS_HSCROLL);

    // Fewer rows than the client area holds: the bar goes and the view returns to the top.
    tree->SetOffsetY(-500);
    // Offsets are zero or negative: -500 means the content is moved up by 500 pixels. The scroll
    // bar shows the same distance as a positive position.
    EXPECT_EQ(tree->OffsetY(), -500);
    tree->SetRootNodeCount(3);
    EXPECT_EQ(tree->OffsetY(), 0);
    EXPECT_FALSE(GetWindowLongPtrW(Window(), GWL_STYLE) & WS_VSCROLL);

    // Narrower than the columns: the horizontal bar comes.
    tree->SetWidth(200);
    Pump();
    // A window 200 pixels wide cannot show 370 pixels of columns, whatever the frame takes, so the
    // horizontal bar must appear with the full column width as its range.
    EXPECT_TRUE(GetWindowLongPtrW(Window(), GWL_STYLE) & WS_HSCROLL);
    si = ScrollInfo(SIF_ALL);
    ASSERT_TRUE(GetScrollInfo(Window(), SB_HORZ, &si));
    EXPECT_EQ(si.nMax, 370);
}

TEST_F(TreeControl, ScrollBarMessagesMoveTheView)
{
    int clientHeight = Client().bottom;
    // The lowest offset puts the last row at the bottom of the view. A client height of 274 gives
    // 274 - 2000 = -1726.
    int lowest = clientHeight - 2000;
    // The requests run in this order and each starts from the offset the one before left. A line
    // is one row of 20 pixels, a page is the client height, and requests at either end must leave
    // the offset where it is.
    struct Case {
        WPARAM request;
        int expected;
    } cases[] = {
        {SB_LINEDOWN, -20}, {SB_LINEDOWN, -40}, {SB_LINEUP, -20}, {SB_PAGEDOWN, -20 - clientHeight},
        {SB_PAGEUP, -20},   {SB_BOTTOM, lowest}, {SB_LINEDOWN, lowest}, {SB_TOP, 0}, {SB_LINEUP, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Send(WM_VSCROLL, c.request), 0);
        EXPECT_EQ(tree->OffsetY(), c.expected) << "request " << c.request;
    }
    Send(WM_VSCROLL, SB_PAGEDOWN);
    SCROLLINFO si = ScrollInfo(SIF_POS);
    GetScrollInfo(Window(), SB_VERT, &si);
    EXPECT_EQ(si.nPos, clientHeight);
    // After one page from the top, the first row shown is the one that contains the pixel at the
    // client height. With 274 pixels that is row 13, which covers 260 to 279 and is partly hidden.
    EXPECT_EQ(tree->TopNode(), Node(uint32_t(clientHeight / 20)));
}

TEST_F(TreeControl, WheelAndCtrlKeysScroll)
{
    UINT lines = 3;
    // The number of lines per notch is a user setting, so the expected offsets are calculated from
    // it. The initial 3 stands if the call fails.
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    // With the setting "one page per notch" the value is a marker and not a count, and the product
    // with the row height below would be meaningless.
    ASSERT_NE(lines, UINT(WHEEL_PAGESCROLL));
    POINT p = ToScreen(20, 20);
    // The wheel distance is a signed value in the high word, hence the WORD cast for a downward
    // notch. Unlike other mouse messages this one carries screen coordinates.
    SendMessageW(Window(), WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-WHEEL_DELTA)), MAKELPARAM(p.x, p.y));
    EXPECT_EQ(tree->OffsetY(), -int(lines) * 20);
    SendMessageW(Window(), WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(p.x, p.y));
    EXPECT_EQ(tree->OffsetY(), 0);
    // Ctrl turns a notch into a page.
    SendMessageW(Window(), WM_MOUSEWHEEL, MAKEWPARAM(MK_CONTROL, WORD(-WHEEL_DELTA)), MAKELPARAM(p.x, p.y));
    EXPECT_EQ(tree->OffsetY(), -Client().bottom);
    tree->SetOffsetY(0);

    // WM_KEYDOWN does not say whether Ctrl is held, so the key has to count as pressed while the
    // messages below are handled. The object stays in scope to the end of the test.
    ui::test::KeysDown ctrl({VK_CONTROL});
    Send(WM_KEYDOWN, VK_DOWN);
    EXPECT_EQ(tree->OffsetY(), -20);
    Send(WM_KEYDOWN, VK_NEXT);
    EXPECT_EQ(tree->OffsetY(), -20 - Client().bottom);
    Send(WM_KEYDOWN, VK_UP);
    EXPECT_EQ(tree->OffsetY(), -Client().bottom);
    Send(WM_KEYDOWN, VK_END);
    // Ctrl+End reaches the same lowest offset as SB_BOTTOM, the client height minus the 2000
    // pixels of content.
    EXPECT_EQ(tree->OffsetY(), Client().bottom - 2000);
    Send(WM_KEYDOWN, VK_HOME);
    EXPECT_EQ(tree->OffsetY(), 0);
}

TEST_F(TreeControl, HitTestsMapPointsToNodesColumnsAndRowParts)
{
    tree->SetOffsetY(-40); // node 2 at the top
    // Coordinates are client coordinates, so the row is (y + 40) / 20: y = 25 gives row 3 and y =
    // 45 gives row 4. The text of row 3 runs from 22 to 125, which puts x = 150 to its right. A
    // point right of the last column still finds its node but no column, while points left of or
    // above the client area find neither.
    struct Case {
        int x, y;
        int node; // -1: none
        TColumnIndex column;
        THitPositions positions;
    } cases[] = {
        {5, 5, 2, 0, hiOnItem | hiOnItemIndent},                     // inside the root indentation
        {30, 5, 2, 0, hiOnItem | hiOnItemLabel},                     // 18 indent + 4 margin, then text
        {150, 25, 3, 0, hiOnItem | hiOnItemRight},                   // beyond the text of column 0
        {175, 45, 4, 1, hiOnItem},                                   // other columns in report mode
        {369, 45, 4, 3, hiOnItem},
        {375, 45, 4, InvalidColumn, hiNowhere},                      // right of the last column
        {-1, 5, -1, NoColumn, hiToLeft},
        {5, -1, -1, NoColumn, hiAbove},
    };
    for (const Case& c : cases) {
        THitInfo info;
        tree->GetHitTestInfoAt(c.x, c.y, true, info);
        EXPECT_EQ(info.HitNode, c.node < 0 ? nullptr : Node(uint32_t(c.node))) << c.x << "," << c.y;
        EXPECT_EQ(info.HitColumn, c.column) << c.x << "," << c.y;
        EXPECT_EQ(info.HitPositions, c.positions) << c.x << "," << c.y;
    }
    // Below the last row of a short tree: no node.
    tree->SetRootNodeCount(2);
    THitInfo info;
    // Two rows take 40 pixels, so y = 100 is inside the window but below the content.
    tree->GetHitTestInfoAt(10, 100, true, info);
    EXPECT_EQ(info.HitNode, nullptr);
    EXPECT_EQ(info.HitPositions, THitPositions(hiNowhere));
}

TEST_F(TreeControl, DisplayRectanglesOfColumnsAndText)
{
    PVirtualNode node = Node(1);
    // Without a column the rectangle spans the whole client width, and not just the 370 pixels of
    // the columns.
    TRect row = tree->GetDisplayRect(node, NoColumn, false);
    EXPECT_EQ(row, (TRect{0, 20, Client().right, 40}));
    TRect cell = tree->GetDisplayRect(node, 1, false);
    // Column 1 covers 170 to 250, but the cell's rectangle ends at 249, one pixel before the next
    // column.
    EXPECT_EQ(cell, (TRect{170, 20, 249, 40}));
    // Text: after the root indentation and the margin, as wide as the text.
    TRect text = tree->GetDisplayRect(node, 0, true);
    // The text starts at 18 + 4 = 22, and its width of 101 is the answer of DoGetNodeWidth for row
    // 1.
    EXPECT_EQ(text, (TRect{22, 20, 22 + 101, 40}));
    tree->SetOffsetY(-10);
    // Rectangles follow the scroll offset: the row's top of 20 moves up by 10.
    EXPECT_EQ(tree->GetDisplayRect(node, 1, false).Top, 10);
}

TEST_F(TreeControl, HeaderBorderDragResizesTheColumn)
{
    std::vector<TColumnIndex> resized;
    tree->OnColumnResize = [&](TVTHeader*, TColumnIndex column) { resized.push_back(column); };
    // Column 0 ends at 170, and y = -10 is inside the header. The press is a non-client message
    // with screen coordinates, while the moves and the release that follow are client messages
    // with client coordinates.
    POINT border = ToScreen(170, -10);
    Send(WM_NCLBUTTONDOWN, HTBORDER, MAKELPARAM(border.x, border.y));
    // The press alone does not resize. The drag stays pending until the mouse moves, so a plain
    // click on the border leaves the width as it was.
    EXPECT_TRUE(tree->Header().States() & hsColumnWidthTrackPending);
    EXPECT_EQ(tree->Header().Columns().TrackIndex(), 0);
    Send(WM_MOUSEMOVE, MK_LBUTTON, Point(200, -10));
    Send(WM_MOUSEMOVE, MK_LBUTTON, Point(215, -10));
    Send(WM_LBUTTONUP, 0, Point(215, -10));
    EXPECT_EQ(tree->Header().States(), 0);
    EXPECT_EQ(tree->Header().Columns()[0].Width(), 215);
    EXPECT_EQ(tree->Header().Columns()[1].Left(), 215);
    // The 45 pixels added to column 0 shift the columns after it and widen the content from 370 to
    // 415.
    EXPECT_EQ(tree->RangeX(), 415u);
    EXPECT_EQ(resized, (std::vector<TColumnIndex>{0})) << "the first move only starts the tracking";
    // Below the minimum the width stops at the minimum.
    border = ToScreen(215, -10);
    Send(WM_NCLBUTTONDOWN, HTBORDER, MAKELPARAM(border.x, border.y));
    Send(WM_MOUSEMOVE, MK_LBUTTON, Point(210, -10));
    Send(WM_MOUSEMOVE, MK_LBUTTON, Point(3, -10));
    Send(WM_LBUTTONUP, 0, Point(3, -10));
    // The pointer at x = 3 asks for a width of 3, and the column's minimum of 10 wins.
    EXPECT_EQ(tree->Header().Columns()[0].Width(), 10);
    // The handler refers to the local vector. The tree lives longer than the test body, so the
    // handler must go before the vector does.
    tree->OnColumnResize = nullptr;
}

TEST_F(TreeControl, DoubleClickOnHeaderBorderFitsTheColumnToItsContent)
{
    // Widest text of column 0: 100 + 99 pixels, after 18 indent and 4 margin.
    POINT border = ToScreen(170, -10);
    Send(WM_NCLBUTTONDBLCLK, HTBORDER, MAKELPARAM(border.x, border.y));
    EXPECT_EQ(tree->Header().Columns()[0].Width(), 4 + 18 + 199);
    // Column 2 holds 30-pixel texts behind the margin.
    border = ToScreen(221 + 80 + 60, -10);
    Send(WM_NCLBUTTONDBLCLK, HTBORDER, MAKELPARAM(border.x, border.y));
    // The indentation counts only in column 0, so this column needs 30 for the text and 4 for the
    // margin.
    EXPECT_EQ(tree->Header().Columns()[2].Width(), 34);
    // A handler may refuse the fit.
    tree->OnColumnWidthDblClickResize = [](TVTHeader*, TColumnIndex, TPoint, unsigned, bool& allowed) { allowed = false; };
    // Both earlier fits moved this border, so the position is made from the current widths: 221 +
    // 80 + 34 + 60 = 395.
    border = ToScreen(221 + 80 + 34 + 60, -10);
    Send(WM_NCLBUTTONDBLCLK, HTBORDER, MAKELPARAM(border.x, border.y));
    EXPECT_EQ(tree->Header().Columns()[3].Width(), 60);
    tree->OnColumnWidthDblClickResize = nullptr;
}

TEST_F(TreeControl, TreeViewMessagesWalkTheNodes)
{
    // The item handles in tree view messages are the node pointers themselves, so the result can
    // be compared directly with what Node returns.
    auto next = [&](WPARAM relation, PVirtualNode item) {
        return reinterpret_cast<PVirtualNode>(Send(TVM_GETNEXTITEM, relation, reinterpret_cast<LPARAM>(item)));
    };
    PVirtualNode first = Node(0);
    // The list is flat, so a parent or a child is null. The hidden root must not show up as the
    // parent of a top-level node. Asking for the node after null, or for the caret with nothing
    // focused, also gives null.
    struct Case {
        WPARAM relation;
        PVirtualNode item;
        PVirtualNode expected;
    } cases[] = {
        {TVGN_ROOT, nullptr, first},       {TVGN_NEXT, first, Node(1)},      {TVGN_PREVIOUS, Node(1), first},
        {TVGN_PARENT, Node(5), nullptr},   {TVGN_CHILD, first, nullptr},     {TVGN_FIRSTVISIBLE, nullptr, first},
        {TVGN_NEXTVISIBLE, Node(1), Node(2)}, {TVGN_PREVIOUSVISIBLE, Node(2), Node(1)},
        {TVGN_LASTVISIBLE, nullptr, Node(99)}, {TVGN_CARET, nullptr, nullptr}, {TVGN_NEXT, nullptr, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(next(c.relation, c.item), c.expected) << "relation " << c.relation;

    // Text into a short buffer: cut to the buffer, terminated.
    wchar_t buffer[4] = {L'x', L'x', L'x', L'x'};
    TVITEMW item{};
    item.mask = TVIF_HANDLE | TVIF_TEXT | TVIF_CHILDREN | TVIF_STATE;
    item.hItem = reinterpret_cast<HTREEITEM>(Node(3));
    item.pszText = buffer;
    // The size counts the terminator, so four characters leave room for three of "node 3 text".
    item.cchTextMax = 4;
    EXPECT_EQ(Send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)), 1);
    EXPECT_EQ(std::wstring(buffer), L"nod");
    EXPECT_EQ(item.cChildren, 0);
    EXPECT_EQ(item.stateMask, 0xFF2Fu);
    // The caret follows the focused node and not the selection, so both are set before the item is
    // read again.
    tree->SetSelected(Node(3), true);
    tree->SetFocusedNode(Node(3));
    EXPECT_EQ(Send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)), 1);
    EXPECT_EQ(item.state & 0xFF, UINT(0x1 | TVIS_SELECTED));
    EXPECT_EQ(next(TVGN_CARET, nullptr), Node(3));

    // Node 2 starts at 2 * 20 = 40. A wParam of FALSE asks for the rectangle of the whole row and
    // not only of its text.
    RECT rect = RectWithHandle(reinterpret_cast<LPARAM>(Node(2)));
    EXPECT_EQ(Send(TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&rect)), 1);
    EXPECT_EQ(rect.top, 40);
    EXPECT_EQ(rect.bottom, 60);
}

TEST_F(TreeControl, ItemHandlesThatAreNoNodesOfTheTreeAreRefused)
{
    // Handles come from other programs: garbage, another tree's node, the hidden root.
    NodeListTree other(form.get());
    other.SetRootNodeCount(1);
    char garbage[64] = {};
    // The four handles fail in different ways: readable memory that is no node, a real node of
    // another tree, this tree's own root that callers never see, and an address that would fault
    // when read. The tree has to recognise a handle as its own before it reads through it.
    LPARAM handles[] = {reinterpret_cast<LPARAM>(garbage), reinterpret_cast<LPARAM>(other.GetFirst()),
                        reinterpret_cast<LPARAM>(tree->RootNode()), LPARAM(0x10)};
    for (LPARAM handle : handles) {
        EXPECT_EQ(Send(TVM_GETNEXTITEM, TVGN_NEXT, handle), 0);
        EXPECT_EQ(Send(TVM_GETNEXTITEM, TVGN_PARENT, handle), 0);
        TVITEMW item{};
        item.mask = TVIF_HANDLE | TVIF_CHILDREN;
        item.hItem = reinterpret_cast<HTREEITEM>(handle);
        // The -7 is a value no answer would contain. Finding it unchanged shows that a refused
        // request writes nothing into the caller's structure.
        item.cChildren = -7;
        EXPECT_EQ(Send(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)), 0);
        EXPECT_EQ(item.cChildren, -7);
        RECT rect = RectWithHandle(handle);
        EXPECT_EQ(Send(TVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&rect)), 0);
    }
}

TEST_F(TreeControl, ValidationThreadStateMessageChangesTheStates)
{
    std::vector<std::pair<TVirtualTreeStates, TVirtualTreeStates>> changes;
    tree->OnStateChange = [&](TBaseVirtualTree*, TVirtualTreeStates enter, TVirtualTreeStates leave) {
        changes.emplace_back(enter, leave);
    };
    // The states to enter travel in wParam and those to leave in lParam, as raw bits. The checks
    // below tie the numbers to the named states, so renumbering the states would break the
    // message.
    Send(WM_CHANGESTATE, 2 | 4, 8);
    // Taking the last element of an empty vector is undefined, so the test has to stop here if no
    // change was reported.
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().first, tsUseCache | tsValidating);
    EXPECT_EQ(changes.back().second, tsValidationNeeded);
    tree->OnStateChange = nullptr;
}

TEST_F(TreeControl, AddingManyNodesMakesNoSystemTimerCalls)
{
    // Every added node cancels a pending edit; with no edit timer running that must not reach the
    // system (a round trip per node under some hosts).
    const uint64_t before = tree->SystemTimerCalls();
    // Nodes are added first outside and then inside an update, because both ways must leave the
    // system timer alone. The total is 100 + 2000 + 2000.
    for (int i = 0; i < 2000; ++i)
        tree->AddChild(nullptr);
    tree->BeginUpdate();
    for (int i = 0; i < 2000; ++i)
        tree->AddChild(nullptr);
    tree->EndUpdate();
    EXPECT_EQ(tree->RootNodeCount(), 4100u);
    EXPECT_EQ(tree->SystemTimerCalls(), before);
}

TEST_F(TreeControl, ARunningTimerIsStillStopped)
{
    // A delayed structure change runs a timer; when it fires the tree stops it in the system.
    int changes = 0;
    // The handler counts notifications, so a delayed change that is reported twice would show up
    // as well.
    tree->OnStructureChange = [&](TBaseVirtualTree*, PVirtualNode, TChangeReason) { ++changes; };
    tree->SetChangeDelay(10);
    const uint64_t before = tree->SystemTimerCalls();
    tree->AddChild(nullptr);
    // Adding the node makes one system call, the one that starts the timer. The second is counted
    // when the timer has fired.
    EXPECT_EQ(tree->SystemTimerCalls(), before + 1);
    testwait::Deadline deadline(std::chrono::seconds(1));
    // Timer messages arrive only through the message queue, so the loop has to process messages
    // while it waits. The deadline keeps a timer that never fires from hanging the test.
    while (changes == 0 && !deadline.Passed()) {
        Sleep(5);
        ui::App().ProcessMessages();
    }
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(tree->SystemTimerCalls(), before + 2);
    // KillTimer answers FALSE when no such timer exists, which shows that the tree had already
    // stopped it in the system.
    EXPECT_FALSE(::KillTimer(Window(), StructureChangeTimer));  // already gone
    tree->OnStructureChange = nullptr;
}

TEST_F(TreeControl, ScrollIntoViewAndBottomNode)
{
    int clientHeight = Client().bottom;
    // Row 1 is in view already, so nothing moves, and the result says so.
    EXPECT_FALSE(tree->ScrollIntoView(Node(1), false));
    EXPECT_TRUE(tree->ScrollIntoView(Node(50), false));
    // The row's text bottom lands on the client area's bottom.
    EXPECT_EQ(tree->OffsetY(), clientHeight - 51 * 20);
    EXPECT_EQ(tree->BottomNode(), Node(50));
    tree->SetTopNode(Node(10));
    EXPECT_EQ(tree->OffsetY(), -200);
    EXPECT_EQ(tree->TopNode(), Node(10));
    tree->SetBottomNode(Node(30));
    EXPECT_EQ(tree->OffsetY(), clientHeight - 31 * 20);
    // Row 30 is fully visible at this point, yet centring still scrolls. It is the row's bottom,
    // and not its middle, that lands on half the client height.
    EXPECT_TRUE(tree->ScrollIntoView(Node(30), true));
    EXPECT_EQ(tree->OffsetY(), clientHeight / 2 - 31 * 20);
}

} // namespace
} // namespace treeview::test

namespace treeview::test {
namespace {

TEST_F(TreeControl, MiddleButtonPansTowardsThePointer)
{
    tree->TreeOptions().SetMiscOptions(TVTMiscOptions(tree->TreeOptions().MiscOptions() | toWheelPanning));
    Send(WM_MBUTTONDOWN, MK_MBUTTON, Point(100, 100));
    ASSERT_TRUE(tree->TreeStates() & tsWheelPanning);
    ASSERT_NE(tree->PanningWindow(), nullptr);
    EXPECT_TRUE(IsWindowVisible(tree->PanningWindow()));
    RECT panning{};
    GetWindowRect(tree->PanningWindow(), &panning);
    POINT press = ToScreen(100, 100);
    // The panning window is 32 pixels on a side and centred on the press point, so its left edge
    // is 16 pixels to the left of it.
    EXPECT_EQ(panning.left, press.x - 16);
    EXPECT_EQ(panning.bottom - panning.top, 32);

    // Within 8 pixels of the press point nothing scrolls; 58 pixels below, a step of 50.
    Send(WM_MOUSEMOVE, MK_MBUTTON, Point(100, 105));
    EXPECT_EQ(tree->ScrollDirections(), 0);
    POINT below = ToScreen(100, 158);
    // The message alone does not move the real pointer. It is moved along here because the scroll
    // step checked below depends on where the pointer really is.
    SetCursorPos(below.x, below.y);
    Send(WM_MOUSEMOVE, MK_MBUTTON, Point(100, 158));
    EXPECT_EQ(tree->ScrollDirections(), TScrollDirections(sdDown));
    EXPECT_FALSE(tree->TreeStates() & tsWheelScrolling) << "moved past the drag threshold";
    POINT cursor{};
    GetCursorPos(&cursor);
    if (cursor.x == below.x && cursor.y == below.y) { // a display that lets us move the pointer
        Send(WM_TIMER, ScrollTimer);
        // The pointer is 58 pixels below the press point. Less the 8 pixels of dead zone, one
        // timer tick scrolls by 50.
        EXPECT_EQ(tree->OffsetY(), 100 - 158 + 8);
    }
    Send(WM_MBUTTONUP, 0, Point(100, 158));
    EXPECT_FALSE(tree->TreeStates() & (tsWheelPanning | tsWheelScrolling));
    EXPECT_EQ(tree->PanningWindow(), nullptr);

    // Released without moving: panning goes on until the next press.
    Send(WM_MBUTTONDOWN, MK_MBUTTON, Point(50, 50));
    Send(WM_MBUTTONUP, 0, Point(50, 50));
    // Whether panning outlives the release depends on tsWheelScrolling. A move past the threshold
    // has cleared it in the first part, so the release ended panning there, while here it is still
    // set.
    EXPECT_TRUE(tree->TreeStates() & tsWheelScrolling);
    EXPECT_NE(tree->PanningWindow(), nullptr);
    Send(WM_LBUTTONDOWN, MK_LBUTTON, Point(50, 50));
    EXPECT_EQ(tree->PanningWindow(), nullptr);
    Send(WM_LBUTTONUP, 0, Point(50, 50));

    // Content that fits: no panning.
    tree->SetRootNodeCount(2);
    // Two rows of 20 pixels leave nothing to scroll, so the press must not enter the panning state
    // even though the option is still on.
    Send(WM_MBUTTONDOWN, MK_MBUTTON, Point(50, 10));
    EXPECT_FALSE(tree->TreeStates() & tsWheelPanning);
    Send(WM_MBUTTONUP, 0, Point(50, 10));
}

} // namespace
} // namespace treeview::test

namespace treeview::test {
namespace {

TEST_F(TreeControl, BorderStylesDecideTheFrame)
{
    // The client edge needs both bsSingle and Ctl3D. Without Ctl3D a single border becomes a plain
    // line of one pixel, and without a border Ctl3D has no effect.
    struct Case {
        TBorderStyle style;
        bool ctl3d;
        bool clientEdge, border;
        int thickness;
    } cases[] = {
        {bsSingle, true, true, false, GetSystemMetrics(SM_CXEDGE)},
        {bsSingle, false, false, true, 1},
        {bsNone, true, false, false, 0},
    };
    for (const Case& c : cases) {
        tree->SetBorderStyle(c.style);
        tree->SetCtl3D(c.ctl3d);
        // The styles are read only after both properties are set, and from the current handle,
        // since either setter may have replaced the window.
        LONG_PTR style = GetWindowLongPtrW(Window(), GWL_STYLE);
        LONG_PTR exStyle = GetWindowLongPtrW(Window(), GWL_EXSTYLE);
        EXPECT_EQ((exStyle & WS_EX_CLIENTEDGE) != 0, c.clientEdge) << int(c.style) << c.ctl3d;
        EXPECT_EQ((style & WS_BORDER) != 0, c.border) << int(c.style) << c.ctl3d;
        EXPECT_EQ(tree->BorderDimensions().cx, -c.thickness);
        // The header moves with the frame: its top is the thickness of the border, so it starts at
        // 0 when there is none.
        EXPECT_EQ(tree->HeaderRect().Top, c.thickness);
        EXPECT_EQ(tree->RootNodeCount(), 100u) << "the nodes survive the new window";
    }
    // Scroll bar options make the window again with the new style, an unchanged value does not.
    HWND before = Window();
    tree->ScrollBarOptions().SetScrollBars(ssBoth);
    // The value was ssBoth already, so the handle must stay the same. An unneeded new window would
    // lose whatever others hold by the old handle.
    EXPECT_EQ(Window(), before);
    tree->ScrollBarOptions().SetScrollBars(ssNone);
    EXPECT_FALSE(GetWindowLongPtrW(Window(), GWL_STYLE) & WS_VSCROLL);
    tree->SetOffsetY(-100);
    EXPECT_EQ(tree->OffsetY(), -100) << "scrolling goes on without bars";
    tree->ScrollBarOptions().SetScrollBars(ssBoth);
    EXPECT_TRUE(GetWindowLongPtrW(Window(), GWL_STYLE) & WS_VSCROLL);
    // A hidden header leaves an empty rectangle at the top and gives its height to the client area.
    int clientHeight = Client().bottom;
    tree->Header().SetOptions(TVTHeaderOptions(tree->Header().Options() & ~hoVisible));
    EXPECT_EQ(tree->HeaderRect().Bottom, tree->HeaderRect().Top);
    // The client area gains exactly the 22 pixels the header had.
    EXPECT_EQ(Client().bottom, clientHeight + 22);
}

TEST_F(TreeControl, LoadingAReadOnlyTreeStillMakesItsNodes)
{
    auto* loaded = new NodeListTree(form.get());
    loaded->SetParent(form.get());
    loaded->BeginLoad();
    // While loading, the root count is only remembered, and GetFirst finds nothing. Loaded makes
    // the five nodes, and the read-only option set in between must not stop it.
    loaded->SetLoading(true);
    loaded->TreeOptions().SetMiscOptions(TVTMiscOptions(loaded->TreeOptions().MiscOptions() | toReadOnly));
    loaded->SetRootNodeCount(5);
    EXPECT_EQ(loaded->GetFirst(), nullptr);
    loaded->Loaded();
    EXPECT_EQ(loaded->RootNodeCount(), 5u);
    EXPECT_NE(loaded->GetFirst(), nullptr);
    EXPECT_TRUE(loaded->TreeOptions().MiscOptions() & toReadOnly);
    EXPECT_FALSE(loaded->Loading());
}

// A form's set-up with automatic sorting: the sort column comes after the root's count and sorts
// nothing until the load ends, which makes the nodes and sorts them once by that column.
TEST_F(TreeControl, LoadingWithAutoSortSortsOnceTheNodesAreMade)
{
    auto* loaded = new NodeListTree(form.get());
    loaded->SetParent(form.get());
    std::vector<TColumnIndex> compared;
    // Records the column of every comparison, so the test can tell both whether a sort ran and
    // which column it used.
    loaded->OnCompareNodes = [&](TBaseVirtualTree*, PVirtualNode a, PVirtualNode b, TColumnIndex column, int& result) {
        compared.push_back(column);
        result = int(a->Index) - int(b->Index);
    };
    loaded->BeginLoad();
    loaded->SetLoading(true);
    loaded->TreeOptions().SetAutoOptions(TVTAutoOptions(loaded->TreeOptions().AutoOptions() | toAutoSort));
    loaded->SetRootNodeCount(5);
    // This tree has been given no columns, so during the load the sort column must be taken as it
    // is, without an exception and without being reset.
    ASSERT_NO_THROW(loaded->Header().SetSortColumn(2));
    ASSERT_NO_THROW(loaded->Header().SetSortDirection(sdDescending));
    EXPECT_TRUE(compared.empty());
    EXPECT_EQ(loaded->Header().SortColumn(), 2);
    loaded->Loaded();
    ASSERT_FALSE(compared.empty());
    // The number of comparisons depends on the sorting algorithm, so only the distinct columns are
    // compared: column 2 and no other.
    EXPECT_EQ(std::set<TColumnIndex>(compared.begin(), compared.end()), std::set<TColumnIndex>{2});
    EXPECT_EQ(loaded->RootNodeCount(), 5u);
    EXPECT_NE(loaded->GetFirst(), nullptr);
    loaded->OnCompareNodes = nullptr;
}

TEST_F(TreeControl, AssignCopiesPropertiesButNotNodes)
{
    NodeListTree copy(form.get());
    copy.Assign(*tree);
    EXPECT_EQ(copy.Header().Columns().Count(), 4);
    EXPECT_EQ(copy.Header().Columns()[1].Width(), 80);
    EXPECT_EQ(copy.Header().Columns()[3].Text(), u"L2TP支持");
    EXPECT_EQ(copy.Header().SortColumn(), 1);
    EXPECT_EQ(copy.DefaultNodeHeight(), 20u);
    // The root count belongs to the copied properties, so the copy has as many top-level rows as
    // the source.
    EXPECT_EQ(copy.RootNodeCount(), 100u);
    EXPECT_TRUE(copy.TreeOptions().MiscOptions() & toReportMode);
    EXPECT_EQ(copy.BorderStyle(), bsSingle);
    copy.TreeOptions().SetMiscOptions(TVTMiscOptions(copy.TreeOptions().MiscOptions() | toReadOnly));
    // A read-only tree refuses to be the target of Assign and raises a conversion error instead of
    // changing in part unnoticed.
    EXPECT_THROW(copy.Assign(*tree), core::EConvertError);
}

TEST_F(TreeControl, FontWatchNoticesChangesAndKeepsTheCanvasReaction)
{
    ui::Canvas canvas;
    int canvasReactions = 0;
    // This handler is in place before the tree hooks the font. The hook has to call it as well, or
    // the canvas would stop reacting to font changes while it is watched.
    canvas.Font().OnChange = [&] { ++canvasReactions; };
    tree->ClearFontChangedFlag();
    tree->HookCanvasFont(canvas);
    EXPECT_FALSE(tree->FontChangedFlag());
    canvas.Font().SetSize(canvas.Font().Size() + 3);
    EXPECT_TRUE(tree->FontChangedFlag());
    EXPECT_EQ(canvasReactions, 1);
    tree->UnhookCanvasFont(canvas);
    tree->ClearFontChangedFlag();
    // After unhooking, the same change must reach the canvas's own handler again, which brings the
    // count to 2, but no longer the tree's flag.
    canvas.Font().SetSize(canvas.Font().Size() + 3);
    EXPECT_FALSE(tree->FontChangedFlag());
    EXPECT_EQ(canvasReactions, 2);
}

} // namespace
} // namespace treeview::test

namespace treeview::test {
namespace {

// Makes CursorHandleAt public, so the cursor for a point can be asked for directly, without moving
// the real pointer.
class CursorProbe : public NodeListTree {
public:
    using NodeListTree::NodeListTree;
    using TVirtualTreeControl::CursorHandleAt;
};

TEST_F(TreeControl, CursorOverRowEdgesAndFromTheEvent)
{
    auto* probe = new CursorProbe(form.get());
    probe->SetParent(form.get());
    probe->SetBounds(0, 0, 200, 200);
    probe->SetRootNodeCount(5);
    // Set after the count on purpose: the five existing rows keep their 18 pixels. The edge
    // between rows 0 and 1 is therefore at y = 18, which the points below depend on.
    probe->SetDefaultNodeHeight(20);
    const HCURSOR arrow = ui::CursorHandle(ui::crArrow);
    EXPECT_EQ(probe->CursorHandleAt(POINT{10, 10}), arrow);
    probe->TreeOptions().SetMiscOptions(TVTMiscOptions(probe->TreeOptions().MiscOptions() | toNodeHeightResize));
    EXPECT_EQ(probe->CursorHandleAt(POINT{30, 16}), arrow) << "no fixed column to drag the height in";
    // Rows of 18 pixels (made before the default changed); the first column is fixed.
    TVirtualTreeColumn& fixed = probe->Header().Columns().Add();
    fixed.SetWidth(100);
    fixed.SetOptions(TVTColumnOptions(fixed.Options() | coFixed));
    // The second column is not fixed and covers 100 to 200, so x = 130 falls into it while x = 30
    // is in the fixed one.
    probe->Header().Columns().Add().SetWidth(100);
    struct Case {
        const char* what;
        POINT at;
        HCURSOR cursor;
    } cases[] = {
        {"lower edge of row 0", {30, 16}, TreeCursor(62)},
        {"upper edge of row 1", {30, 18}, TreeCursor(62)},
        {"upper edge of row 0, no row above", {30, 0}, arrow},
        {"lower edge in a column that is not fixed", {130, 16}, arrow},
        {"inside row 0", {30, 10}, arrow},
    };
    for (const Case& c : cases)
        EXPECT_EQ(probe->CursorHandleAt(c.at), c.cursor) << c.what;
    // The event has the last word: inside row 0, where the arrow was the answer above, the
    // handler's cursor is returned.
    probe->OnGetCursor = [](TVirtualTreeControl*, ui::Cursor& cursor) { cursor = ui::crHandPoint; };
    EXPECT_EQ(probe->CursorHandleAt(POINT{30, 10}), ui::CursorHandle(ui::crHandPoint));
    probe->OnGetCursor = nullptr;
}

} // namespace
} // namespace treeview::test

namespace treeview::test {
namespace {

TEST_F(TreeControl, CheckImagesFollowTheKindAndForgetARemovedCustomList)
{
    NodeListTree fresh(form.get());
    EXPECT_EQ(fresh.DragOperations(), TDragOperations(doCopy | doMove));
    EXPECT_EQ(fresh.DragHeight(), 350);
    EXPECT_EQ(fresh.DragWidth(), 200);
    EXPECT_EQ(fresh.HintAnimation(), hatSystemDefault);
    EXPECT_EQ(fresh.DefaultPasteMode(), amAddChildLast);
    EXPECT_EQ(fresh.CheckImageKind(), ckSystemDefault);
    ASSERT_NE(fresh.CheckImages(), nullptr);
    EXPECT_EQ(fresh.CheckImages()->Count(), 25);

    tree->SetCheckImageKind(ckDarkTick);
    // The lists are compared by pointer: the tree has to return the same list object that
    // CheckImagesOfKind gives for the kind, not a copy.
    EXPECT_EQ(tree->CheckImages(), CheckImagesOfKind(ckDarkTick));
    auto* custom = new ui::ImageList(form.get(), 16, 16);
    tree->SetCustomCheckImages(custom);
    tree->SetCheckImageKind(ckCustom);
    EXPECT_EQ(tree->CheckImages(), custom);
    // The list is destroyed while the tree still uses it. The tree must drop its pointer and go
    // back from ckCustom to the default kind, or it would draw from a deleted list.
    delete custom;
    EXPECT_EQ(tree->CustomCheckImages(), nullptr);
    EXPECT_EQ(tree->CheckImageKind(), ckSystemDefault);
    EXPECT_EQ(tree->CheckImages(), CheckImagesOfKind(ckSystemDefault));
}

} // namespace
} // namespace treeview::test

namespace treeview::test {
namespace {

// Redraw is switched off during an update, which hides the window from IsWindowVisible; the end of
// the update must switch it on again, also for nested updates.
TEST_F(TreeControl, UpdatesLeaveTheWindowShown)
{
    ASSERT_TRUE(IsWindowVisible(Window()));
    tree->BeginUpdate();
    tree->BeginUpdate();
    tree->AddChild(nullptr);
    tree->EndUpdate();
    tree->EndUpdate();
    EXPECT_TRUE(IsWindowVisible(Window()));
    tree->SetRootNodeCount(5);
    EXPECT_TRUE(IsWindowVisible(Window()));
    // A hidden tree stays hidden.
    static_cast<ui::Control*>(tree)->SetVisible(false);
    // Switching redraw on with WM_SETREDRAW also makes a window visible again. The end of an
    // update must therefore not do it for a tree that was hidden before the update began.
    tree->BeginUpdate();
    tree->EndUpdate();
    EXPECT_FALSE(IsWindowVisible(Window()));
}

// A size change whose pass shows or hides the vertical bar sizes the client area again inside the
// pass; the auto-size column must end with the width the final client area leaves, not the one the
// bar's coming or going made stale.
TEST_F(TreeControl, AutoSizeColumnFollowsTheScrollBarThatASizeChangeBrings)
{
    tree->Header().SetOptions(tree->Header().Options() | hoAutoResize);
    tree->SetRootNodeCount(3); // 60 pixels of rows
    Pump();
    const int others = tree->Header().Columns()[1].Width() + tree->Header().Columns()[2].Width() +
                       tree->Header().Columns()[3].Width();
    ASSERT_EQ(others, 200);
    // The cases build on each other, since each size change starts from the state the one before
    // left. With edges of 2 pixels and the header of 22, a height of 70 leaves 44 for the 60
    // pixels of rows, so the bar is needed. At 300 there are 274, and it goes.
    struct Case {
        const char* what;
        int width, height;
        bool bar;
    };
    const Case cases[] = {
        {"shorter than the rows: the bar comes", 400, 70, true},
        {"narrower with the bar kept", 380, 70, true},
        {"taller than the rows: the bar goes", 380, 300, false},
        {"wider and shorter at once: the bar comes", 420, 60, true},
        {"back to the first size: the bar goes", 400, 300, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree->SetBounds(10, 10, c.width, c.height);
        EXPECT_EQ(bool(GetWindowLongPtrW(Window(), GWL_STYLE) & WS_VSCROLL), c.bar);
        // Checked before any further message: the pass itself must leave the right width.
        EXPECT_EQ(tree->Header().Columns()[0].Width(), Client().right - others);
        Pump();
        // Checked again after the pending messages, so that a later pass cannot undo or correct
        // the width. With 2-pixel edges and no bar, a tree 400 wide has 396 inside, and column 0
        // gets 196.
        EXPECT_EQ(tree->Header().Columns()[0].Width(), Client().right - others);
        // The columns fill the client width exactly. A width left over from before the vertical
        // bar came would be too large and bring a horizontal bar.
        EXPECT_FALSE(GetWindowLongPtrW(Window(), GWL_STYLE) & WS_HSCROLL);
    }
}

} // namespace
} // namespace treeview::test
