// What the tree keeps between messages, in a real form: references to nodes and image lists that
// go away, the search buffer across a focus loss, the focus and edit entry points, options changed
// at run time, and the looks of drop targets, buttons and texts.
#include "treeview/string_tree.h"
#include "treeview/unit_services.h"
#include "ui/test/uitest.h"
#include "treeview/test/treeform_win32.h"
#include "treeview/test/tree_fixture.h"
#include <commctrl.h>
#include "core/testing/waits.h"
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace treeview::test {
namespace {

// Drives a real tree window with messages and setters, then reads back its states, nodes, scroll
// offset or painted pixels. The fixture shows a form with 30 rows of 20 pixels, and most tests
// replace rows, texts or options from there. Messages are sent rather than posted, so their
// handlers have finished when the next line runs; Pump then handles what is left in the queue. Row
// positions used as plain numbers rest on the 20 pixel height and a scroll offset of 0. Handlers
// often capture locals of a test, so the fixture clears those before it destroys the tree.
class StateTree : public TVirtualStringTree {
public:
    using TVirtualStringTree::TVirtualStringTree;
    using TVirtualStringTree::StoreDropTargetNode;
    using TVirtualStringTree::StoreHotNode;
    using TVirtualStringTree::UsesExplorerTheme;
    using TVirtualStringTree::ChangeStates;
    // Answered by ThemesEnabled, so a test picks the themed or the plain look whatever the machine
    // uses.
    bool themes = false;
    // Counts calls and still runs the base step; a test sets it to 0 just before the action it
    // watches.
    int hintsCancelled = 0;

protected:
    bool ThemesEnabled() const override { return themes; }
    void CancelHint() override
    {
        ++hintsCancelled;
        TVirtualStringTree::CancelHint();
    }
};

// A menu that records who asked for it instead of showing itself.
class RecordingMenu : public TPopupMenu {
public:
    using TPopupMenu::TPopupMenu;
    // Stays null until Popup runs, so a menu that was not asked for is told apart from one shown
    // for a component.
    core::Component* shownFor = nullptr;
    void Popup(int, int) override { shownFor = PopupComponent(); }
};

// Owns the texts the rows show and offers helpers that find rows and points in client coordinates.
// The helpers read the current layout, so their results are out of date once rows, heights or the
// offset change.
class TreeState : public TreeInForm<StateTree> {
protected:
    TreeState()
    {
        tree->SetDefaultNodeHeight(20);
        // A row past the end of texts shows "n" and the last digit of its index: row 13 gives
        // "n3". Other text types are left as they came in.
        tree->OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, TVSTTextType type, core::String& text) {
            if (type == ttNormal)
                text = node->Index < texts.size() ? texts[node->Index] : u"n" + core::String(1, char16_t(u'0' + node->Index % 10));
        };
        form->Show();
        tree->SetRootNodeCount(30);   // 600 pixels of rows in 300
        Pump();
    }
    // The form belongs to the base class and would otherwise be destroyed after texts, which the
    // text handler reads. So the handlers go first, then the form with its tree, and the members
    // last.
    ~TreeState() override
    {
        tree->OnGetText = nullptr;
        tree->OnPaintText = nullptr;
        tree->OnEdited = nullptr;
        tree->OnFocusChanging = nullptr;
        tree->OnHotChange = nullptr;
        tree->OnKeyAction = nullptr;
        tree->OnGetPopupMenu = nullptr;
        form.reset();
    }

    HWND Window() { return tree->Handle(); }
    LRESULT Send(UINT msg, WPARAM w = 0, LPARAM l = 0) { return SendMessageW(Window(), msg, w, l); }
    // A letter key: its key-down announces the search, its character feeds it.
    void Type(char16_t ch)
    {
        // A letter's virtual key code is its capital, so u'n' goes out as 'N' in the key-down and
        // as itself in the character message.
        Send(WM_KEYDOWN, WPARAM(ch >= u'a' && ch <= u'z' ? ch - u'a' + u'A' : ch), 1);
        Send(WM_CHAR, ch, 1);
    }
    // Searches the top level only and returns null when no row has the index. Tests call it again
    // after a change, because deleting a row moves the later ones up by one index.
    PVirtualNode Row(uint32_t index)
    {
        PVirtualNode node = tree->GetFirst();
        while (node && node->Index != index)
            node = tree->GetNextSibling(node);
        return node;
    }
    // A client y that moves with the scroll offset: row 2 at offset 0 spans 40 to 60 and gives 50.
    int RowCentre(PVirtualNode node)
    {
        const TRect r = tree->GetDisplayRect(node, NoColumn, false);
        return (r.Top + r.Bottom) / 2;
    }
    // The client x where a hit test at row y reports the positions.
    int XWhere(int y, THitPositions positions)
    {
        // Scans from the left and returns the first x that matches, so the caller needs no
        // knowledge of indents or image widths. The result is -1 when nothing on that line
        // matches, which callers have to check.
        for (int x = 0; x < tree->ClientWidth(); ++x) {
            THitInfo info;
            tree->GetHitTestInfoAt(x, y, true, info);
            if (info.HitPositions & positions)
                return x;
        }
        return -1;
    }
    // Draws the client area into a bitmap, so that pixels can be compared without reading the
    // screen, where other windows could cover the tree.
    std::unique_ptr<ui::Bitmap> Paint()
    {
        auto bitmap = std::make_unique<ui::Bitmap>(tree->ClientWidth(), tree->ClientHeight(), ui::pf32bit);
        tree->PaintTree(bitmap->Canvas(), TRect{0, 0, tree->ClientWidth(), tree->ClientHeight()}, TPoint{0, 0},
                        WindowPaintOptions);
        return bitmap;
    }
    // Looks for an exact colour match; the right and bottom edges are not part of the area, so a
    // rectangle from 60 to 61 is a single pixel line.
    static bool Contains(ui::Bitmap& bitmap, const RECT& r, COLORREF color)
    {
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                if (ui::ColorToRGB(bitmap.PixelColor(x, y)) == color)
                    return true;
        return false;
    }
    // A fixed column in a visible header, where row heights may be dragged.
    void AllowHeightDrags()
    {
        // The column is 200 wide, so the x of 50 that the drags press at lies inside it.
        TVirtualTreeColumn& column = tree->Header().Columns().Add();
        column.SetWidth(200);
        column.SetOptions(TVTColumnOptions(column.Options() | coFixed));
        tree->Header().SetOptions(TVTHeaderOptions(tree->Header().Options() | hoVisible));
        tree->TreeOptions().SetMiscOptions(TVTMiscOptions(tree->TreeOptions().MiscOptions() | toNodeHeightResize));
        Pump();
    }
    // Two pixels above the bottom, still within the row. Row 1 spans 20 to 40 and gives 38; a drag
    // by 10 takes the pointer to 48, and 48 less the row's top of 20 makes a height of 28.
    int LowerEdge(PVirtualNode node) { return tree->GetDisplayRect(node, NoColumn, false).Bottom - 2; }
    // The assertion leaves only this helper when it fails; the calling test goes on with its
    // failure recorded.
    void StartEdit(PVirtualNode node)
    {
        tree->TreeOptions().SetMiscOptions(TVTMiscOptions(tree->TreeOptions().MiscOptions() | toEditable));
        ASSERT_TRUE(tree->EditNode(node, NoColumn));
    }

    // Indexed by a node's position among its siblings, so child rows read the same entries as
    // top-level rows.
    std::vector<core::String> texts;
};

// ---- Nodes that go away ----

TEST_F(TreeState, AHeldCheckBoxForgetsItsNodeWhenTheNodeGoes)
{
    // Checks that a press whose node has gone cannot toggle a box on release, whether the press
    // came from the mouse or the space key.
    tree->TreeOptions().SetMiscOptions(TVTMiscOptions(tree->TreeOptions().MiscOptions() | toCheckSupport));
    struct Case {
        const char* name;
        bool key;     // held by the space key, else by the mouse
        bool clear;   // the whole tree cleared, else the node deleted
    } cases[] = {{"mouse, clear", false, true}, {"mouse, delete", false, false},
                 {"space, clear", true, true}, {"space, delete", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Going through 0 replaces all rows, so no check state or type is carried over from the
        // case before.
        tree->SetRootNodeCount(0);
        tree->SetRootNodeCount(5);
        for (PVirtualNode n = tree->GetFirst(); n; n = tree->GetNextSibling(n))
            tree->SetCheckType(n, ctCheckBox);
        Pump();
        PVirtualNode held = Row(2);
        const int y = RowCentre(held);
        // The x is searched for in each case because the rows and their check boxes have just been
        // made anew.
        const int x = XWhere(y, hiOnItemCheckbox);
        ASSERT_GE(x, 0);
        if (c.key) {
            // The key acts on the focused node, while the mouse press finds its node by the point.
            tree->SetFocusedNode(held);
            Send(WM_KEYDOWN, VK_SPACE, 1);
        } else {
            Send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        }
        // Without this the rest could pass simply because the press never took hold of the box.
        ASSERT_EQ(tree->CheckNode(), held);
        // The application takes the node away while the box is held, and fills the tree anew.
        if (c.clear)
            tree->Clear();
        else
            tree->DeleteNode(held);
        EXPECT_EQ(tree->CheckNode(), nullptr);
        // Brings the tree back to five rows, so the release below finds a row at the same place,
        // and a new node may even have the old one's address. Neither may be taken for the held
        // one.
        tree->SetRootNodeCount(5);
        for (PVirtualNode n = tree->GetFirst(); n; n = tree->GetNextSibling(n))
            tree->SetCheckType(n, ctCheckBox);
        // The two top bits say that the key was down before and is now being released, as Windows
        // sends them with a key-up.
        if (c.key)
            Send(WM_KEYUP, VK_SPACE, 0xC0000001);
        else
            Send(WM_LBUTTONUP, 0, MAKELPARAM(x, y));
        // All rows are checked, since a wrong toggle could land on a neighbour that moved into the
        // gap.
        for (PVirtualNode n = tree->GetFirst(); n; n = tree->GetNextSibling(n))
            EXPECT_EQ(n->CheckState, csUncheckedNormal) << "row " << n->Index;
    }
}

// Runs each way of losing the row with and without new rows, because a stale pointer may only show
// once its memory belongs to another node.
TEST_F(TreeState, ARowWhoseHeightIsDraggedIsForgottenWhenItGoes)
{
    AllowHeightDrags();
    // The values index the names below, so both lists have to keep the same order.
    enum Change { DeleteRow, DeleteParent, ClearTree };
    const char* names[] = {"row deleted", "parent deleted", "tree cleared"};
    for (Change change : {DeleteRow, DeleteParent, ClearTree}) {
        for (bool refill : {false, true}) {
            SCOPED_TRACE(std::string(names[change]) + (refill ? ", rows added" : ""));
            tree->SetRootNodeCount(0);
            tree->SetRootNodeCount(4);
            // The dragged row is a child, so that it can also go away with its parent. Rows 0 and
            // 1 take 0 to 40, the child 40 to 60, and its edge is pressed at 58.
            tree->SetChildCount(Row(1), 2);
            tree->SetExpanded(Row(1), true);
            PVirtualNode dragged = tree->GetFirstChild(Row(1));
            const int y = LowerEdge(dragged);
            Send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, y));
            ASSERT_TRUE(tree->TreeStates() & tsNodeHeightTrackPending);
            // The application changes the tree while the edge is held; freed blocks are reused.
            if (change == DeleteRow)
                tree->DeleteNode(dragged);
            else if (change == DeleteParent)
                tree->DeleteNode(Row(1));
            else
                tree->Clear();
            // Adds four to what is left: 4 rows become 8, 3 become 7 after the parent's deletion,
            // and an emptied tree gets 4.
            if (refill)
                tree->SetRootNodeCount(tree->RootNodeCount() + 4);
            // Taken after the change and before the mouse moves, so any difference found later
            // comes from the drag alone.
            std::vector<uint32_t> heights;
            for (PVirtualNode n = tree->GetFirstNoInit(); n; n = tree->GetNextNoInit(n))
                heights.push_back(n->NodeHeight);
            const uint32_t total = tree->RootNode()->TotalHeight;
            // Thirty pixels is well past the distance that starts a drag, so a row still
            // remembered would be resized here.
            Send(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(50, y + 30));
            Send(WM_LBUTTONUP, 0, MAKELPARAM(50, y + 30));
            std::vector<uint32_t> after;
            for (PVirtualNode n = tree->GetFirstNoInit(); n; n = tree->GetNextNoInit(n))
                after.push_back(n->NodeHeight);
            EXPECT_EQ(after, heights);
            // The root's total is compared as well, because a resize of a row no longer linked in
            // would not show in the list of heights.
            EXPECT_EQ(tree->RootNode()->TotalHeight, total);
        }
    }
}

// Presses both buttons, so that panning is active when the left button's pending drag turns into a
// real one. The drag has to win and go on to size the row.
TEST_F(TreeState, AHeightDragBeginsByEndingTheHintAndWheelPanning)
{
    AllowHeightDrags();
    tree->TreeOptions().SetMiscOptions(TVTMiscOptions(tree->TreeOptions().MiscOptions() | toWheelPanning));
    const int y = LowerEdge(Row(1));
    Send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, y));
    ASSERT_TRUE(tree->TreeStates() & tsNodeHeightTrackPending);
    Send(WM_MBUTTONDOWN, MK_LBUTTON | MK_MBUTTON, MAKELPARAM(50, y));
    ASSERT_TRUE(tree->TreeStates() & tsWheelPanning);
    // Cleared here so that hints cancelled by the two presses do not count.
    tree->hintsCancelled = 0;
    Send(WM_MOUSEMOVE, MK_LBUTTON | MK_MBUTTON, MAKELPARAM(50, y + 10));
    EXPECT_TRUE(tree->TreeStates() & tsNodeHeightTracking);
    // The mask holds both panning states, so the test passes only when neither is set.
    EXPECT_FALSE(tree->TreeStates() & (tsWheelPanning | tsWheelScrolling));
    EXPECT_GT(tree->hintsCancelled, 0);
    Send(WM_MBUTTONUP, MK_LBUTTON, MAKELPARAM(50, y + 10));
    Send(WM_LBUTTONUP, 0, MAKELPARAM(50, y + 10));
    // Pressed at 38 and moved to 48, the row that starts at 20 becomes 28 high. The middle
    // button's release in between must not stop that.
    EXPECT_EQ(tree->NodeHeight(Row(1)), 28u) << "the drag went on";
}

// A row height drag holds the mouse to its release; a release elsewhere, the capture going to
// another window or let go, and cancel-mode end it, and later moves over the tree size nothing.
TEST_F(TreeState, ARowHeightDragEndsWhereverTheMouseGoes)
{
    AllowHeightDrags();
    // Never shown; it only has to belong to this thread so that it can take the capture. It is
    // created once and serves all the cases.
    HWND other = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    struct Loss {
        const char* name;
        std::function<void(int y)> lose;
    } losses[] = {
        // The system hands a release to the window holding the capture, else to the one under the
        // mouse: here another one, outside the tree.
        {"released outside the tree",
         [&](int y) {
             // With the capture held, the release reaches the tree although its point lies left of
             // and below the row. Had the tree not captured the mouse, the other window would get
             // it and the drag would stay open.
             HWND to = GetCapture() ? GetCapture() : other;
             SendMessageW(to, WM_LBUTTONUP, 0, MAKELPARAM(-30, y + 200));
         }},
        {"capture to another window", [&](int) { SetCapture(other); }},
        {"capture let go", [](int) { ReleaseCapture(); }},
        {"cancel-mode", [&](int) { Send(WM_CANCELMODE); }},
    };
    for (const Loss& loss : losses) {
        SCOPED_TRACE(loss.name);
        // The case before left the row at 28, so it goes back to 20 and the edge is at 38 again.
        tree->SetNodeHeight(Row(1), 20);
        const int y = LowerEdge(Row(1));
        Send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, y));
        ASSERT_TRUE(tree->TreeStates() & tsNodeHeightTrackPending);
        // The capture is already needed while the drag is pending, since the button can come up
        // elsewhere before the pointer has moved.
        EXPECT_EQ(GetCapture(), Window());
        // The first move gets past the threshold and starts the sizing, the second one gives the
        // height that is checked.
        Send(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(50, y + 6));
        Send(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(50, y + 10));
        ASSERT_EQ(tree->NodeHeight(Row(1)), 28u) << "the drag sizes the row";
        loss.lose(y);
        // Both states have to go: a pending one left behind would start a new drag at the next
        // move.
        EXPECT_FALSE(tree->TreeStates() & (tsNodeHeightTrackPending | tsNodeHeightTracking));
        EXPECT_NE(GetCapture(), Window());
        // The button comes up over the other window and the mouse comes back over the tree.
        if (GetCapture() == other)
            ReleaseCapture();
        // Takes the place of the button's release over the window that now has the mouse; the tree
        // hears nothing of it.
        SendMessageW(other, WM_LBUTTONUP, 0, 0);
        // A drag still running would follow these moves to 68 and 78 and make the row 48 and then
        // 58 high.
        Send(WM_MOUSEMOVE, 0, MAKELPARAM(60, y + 30));
        Send(WM_MOUSEMOVE, 0, MAKELPARAM(60, y + 40));
        EXPECT_EQ(tree->NodeHeight(Row(1)), 28u) << "plain moves size nothing";
    }
    DestroyWindow(other);
}

// The end of a row-height drag by a lost capture or cancel-mode tells the state handler before the
// tree's message proper begins: it must run inside a scope (the check stops the program otherwise),
// and a handler there that deletes the dragged row, its parent or every row leaves a whole tree
// that keeps no freed row.
TEST_F(TreeState, ARowHeightDragLostToACaptureChangeLetsItsStateHandlerDeleteRows)
{
    // Combines three ways of losing the capture with three deletions made from inside the state
    // handler, which runs in the middle of the tree's own clean-up of the drag.
    AllowHeightDrags();
    HWND other = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    const std::pair<const char*, std::function<void()>> losses[] = {
        {"capture to another window", [&] { SetCapture(other); }},
        {"capture let go", [] { ReleaseCapture(); }},
        {"cancel-mode", [&] { Send(WM_CANCELMODE); }},
    };
    // As the values index the descriptions in strikes, the order of both has to match.
    enum Strike { DeleteRow, DeleteParent, ClearTree };
    const char* strikes[] = {"row deleted", "parent deleted", "tree cleared"};
    for (const auto& [lossName, lose] : losses) {
        for (Strike strike : {DeleteRow, DeleteParent, ClearTree}) {
            SCOPED_TRACE(std::string(lossName) + ", " + strikes[strike]);
            tree->SetRootNodeCount(0);
            tree->SetRootNodeCount(4);
            tree->SetChildCount(Row(1), 2);
            tree->SetExpanded(Row(1), true);
            PVirtualNode dragged = tree->GetFirstChild(Row(1));
            const int y = LowerEdge(dragged);
            // The press alone leaves the drag pending; the move by 6 makes it a tracked one, whose
            // end the handler waits for.
            Send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, y));
            Send(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(50, y + 6));
            ASSERT_TRUE(tree->TreeStates() & tsNodeHeightTracking);
            // Lets the handler strike only the first time. The deletion can change states again
            // and call the handler back, when the dragged node is already gone.
            int told = 0;
            // Only the end of tracking counts. The short-circuit keeps told unchanged for other
            // state changes, so told is the number of times that end was reported.
            tree->OnStateChange = [&, strike](TBaseVirtualTree* t, TVirtualTreeStates, TVirtualTreeStates leave) {
                if (!(leave & tsNodeHeightTracking) || told++)
                    return;
                if (strike == DeleteRow)
                    t->DeleteNode(dragged);
                else if (strike == DeleteParent)
                    t->DeleteNode(dragged->Parent);
                else
                    t->Clear();
            };
            lose();
            Pump();
            // The handler refers to variables of this pass, so it has to go before they do.
            tree->OnStateChange = nullptr;
            EXPECT_GE(told, 1) << "the end of the drag was told";
            EXPECT_FALSE(tree->TreeStates() & (tsNodeHeightTrackPending | tsNodeHeightTracking));
            EXPECT_NE(GetCapture(), Window());
            // Frees the capture for the next pass, where the tree must be able to take it again.
            if (GetCapture() == other)
                ReleaseCapture();
            // Recomputes links, counts and heights, which a deletion in the middle of the drag's
            // end could leave out of step.
            ExpectConsistent(*tree);
            // Deleting the child leaves all 4 top-level rows, deleting its parent leaves 3, and
            // clearing leaves none.
            EXPECT_EQ(tree->RootNodeCount(), strike == ClearTree ? 0u : strike == DeleteParent ? 3u : 4u);
            // Null is fine for these references; one that is set must point to a node neither
            // deleted nor returned to the pool.
            for (PVirtualNode kept : {tree->FocusedNode(), tree->HotNode(), tree->RangeAnchor()})
                EXPECT_FALSE(kept && (TBaseVirtualTree::IsDeleted(kept) || NodePool::IsFreedBlock(kept)));
            // The mouse comes back over the tree: it sizes nothing and finds only live rows.
            Send(WM_MOUSEMOVE, 0, MAKELPARAM(60, y + 20));
            // A release without a press, which must find no drag to finish.
            Send(WM_LBUTTONUP, 0, MAKELPARAM(60, y + 20));
            Pump();
        }
    }
    DestroyWindow(other);
}

// The wait for the validation thread (inside structure changes and the tree's destruction) lets
// the thread's state message through and dispatches nothing posted: no input, timer or posted
// release runs a handler in the middle of the change.
TEST_F(TreeState, WaitingForTheValidationThreadDispatchesOnlyItsSentMessages)
{
    // Counts how often the key handler runs; it has to stay 0 until the test pumps the queue
    // itself.
    int posted = 0;
    tree->OnKeyDown = [&](core::Object*, WORD&, ui::ShiftState) { ++posted; };
    // Sets the state by hand, so that its removal later shows the worker's message was handled.
    tree->ChangeStates(tsStopValidation, 0);
    // Queued before the worker starts, so the key is already waiting while the sent message is let
    // through.
    PostMessageW(Window(), WM_KEYDOWN, 'A', 0);
    std::atomic<bool> delivered = false;
    // A sent message that is never handled ends the send at a time-out, so that the worker can be
    // joined and the test fails instead of hanging.
    const HWND window = Window();
    const UINT patience = UINT(testwait::ScaledMs(10000));
    // The send has to come from another thread: a send to a window of the same thread calls its
    // procedure directly and would not need the wait under test.
    std::thread worker([&delivered, window, patience] {
        DWORD_PTR result = 0;
        if (SendMessageTimeoutW(window, WM_CHANGESTATE, 0, csbStopValidation, SMTO_NORMAL, patience, &result))
            delivered = true;
    });
    // Shorter than the worker's patience, 5 seconds against 10 before scaling, so the loop gives
    // up first and the send then ends by its own time-out.
    const auto deadline = std::chrono::steady_clock::now() + testwait::Scaled(std::chrono::seconds(5));
    while (!delivered && std::chrono::steady_clock::now() < deadline)
        EXPECT_TRUE(tree->WindowPort().PumpMessages());
    // Joining handles no messages, so a send still waiting here ends only when it times out.
    worker.join();
    EXPECT_TRUE(delivered) << "the sent state message was not let through";
    // Delivery alone shows that the window procedure returned; the missing state shows that the
    // message did its work.
    EXPECT_FALSE(tree->TreeStates() & tsStopValidation) << "the sent state message was handled";
    EXPECT_EQ(posted, 0) << "the posted key waits for the application's loop";
    Pump();
    // The key was kept, not lost: the ordinary loop delivers it exactly once.
    EXPECT_EQ(posted, 1);
    tree->OnKeyDown = nullptr;
}

// All ten texts start with "n", so repeating the letter walks from row to row and the focused row
// shows where each search began.
TEST_F(TreeState, TheSearchFromTheLastHitStartsOverOnceTheHitIsGone)
{
    tree->SetIncrementalSearch(isAll);
    tree->SetIncrementalSearchStart(ssLastHit);
    for (bool clear : {true, false}) {
        SCOPED_TRACE(clear ? "tree cleared" : "hit deleted");
        tree->SetRootNodeCount(0);
        tree->SetRootNodeCount(10);
        Type(u'n');
        Type(u'n');
        // The first letter finds row 0 and the second one the row after it, so the last hit is row
        // 1, the row that goes away next.
        ASSERT_EQ(tree->FocusedNode(), Row(1));
        if (clear) {
            tree->Clear();
            tree->SetRootNodeCount(10);
        } else {
            tree->DeleteNode(Row(1));
        }
        Type(u'n');   // the same letter again: the next row from the last hit, which is gone
        // A search still counting from the old hit would move on to a later row.
        EXPECT_EQ(tree->FocusedNode(), Row(0));
        // Ends the search, so the next pass starts with an empty buffer.
        Send(WM_KILLFOCUS);
    }
}

TEST_F(TreeState, FocusLossAndCancelModeForgetTheSearch)
{
    tree->SetIncrementalSearch(isAll);
    // Chosen so that "c" tells the outcomes apart: after a kept "ab" it would make "abc" and find
    // row 0, while a fresh search for "c" finds row 1.
    texts = {u"abc", u"c", u"ab"};
    for (UINT message : {UINT(WM_KILLFOCUS), UINT(WM_CANCELMODE)}) {
        SCOPED_TRACE(message);
        // Each pass begins without a focused row, so the hit of the pass before has no influence.
        tree->SetFocusedNode(nullptr);
        Type(u'a');
        Type(u'b');
        ASSERT_EQ(tree->SearchBuffer(), u"ab");
        Send(message);
        EXPECT_TRUE(tree->SearchBuffer().empty());
        Type(u'c');
        EXPECT_EQ(tree->FocusedNode(), Row(1)) << "a new search for \"c\"";
        Send(WM_KILLFOCUS);
    }
}

// ---- Image lists ----

TEST_F(TreeState, AFreedImageListIsDroppedAndAChangedOneRepaints)
{
    // Pairs the setter and getter of each place that holds a list, so that one body covers them
    // all.
    struct Role {
        const char* name;
        std::function<void(TCustomImageList*)> set;
        std::function<ui::ImageList*()> get;
    } roles[] = {
        {"images", [this](TCustomImageList* l) { tree->SetImages(l); }, [this] { return tree->Images(); }},
        {"state images", [this](TCustomImageList* l) { tree->SetStateImages(l); }, [this] { return tree->StateImages(); }},
        {"custom check images",
         [this](TCustomImageList* l) {
             tree->SetCheckImageKind(ckCustom);
             tree->SetCustomCheckImages(l);
         },
         [this] { return tree->CustomCheckImages(); }},
    };
    for (const Role& role : roles) {
        SCOPED_TRACE(role.name);
        // The test owns the list; the tree only refers to it, so freeing it below has to reach the
        // tree by notice.
        auto list = std::make_unique<TCustomImageList>(nullptr, 16, 16);
        role.set(list.get());
        Pump();
        // Empties the update region, so that what is found below stems from the list's change and
        // not from setting the list.
        ValidateRect(Window(), nullptr);
        ui::Bitmap square(16, 16, ui::pf24bit);
        list->Add(square);
        RECT update{};
        EXPECT_TRUE(GetUpdateRect(Window(), &update, FALSE)) << "the list's change repaints the tree";
        list.reset();
        EXPECT_EQ(role.get(), nullptr);
        Pump();   // paints without the list
    }
}

// One list in two roles needs care when one role lets it go: the other still has to hear of its
// end. The "let go" cases cover that, the rest free the list while both roles hold it.
TEST_F(TreeState, AListInTwoRolesIsDroppedFromBothWhenFreed)
{
    struct Case {
        const char* name;
        std::function<void(TCustomImageList*)> second;   // the role that takes the list besides Images
        std::function<void()> before;                    // done before the list is freed
    } cases[] = {
        {"state images", [this](TCustomImageList* l) { tree->SetStateImages(l); }, nullptr},
        {"custom check images",
         [this](TCustomImageList* l) {
             tree->SetCheckImageKind(ckCustom);
             tree->SetCustomCheckImages(l);
         },
         nullptr},
        {"header images, let go", [this](TCustomImageList* l) { tree->Header().SetImages(l); },
         [this] { tree->Header().SetImages(nullptr); }},
        {"custom check images, let go", [this](TCustomImageList* l) { tree->SetCustomCheckImages(l); },
         [this] { tree->SetCustomCheckImages(nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = std::make_unique<TCustomImageList>(nullptr, 16, 16);
        // Kept for comparing addresses only; the object is gone when it is used.
        const ui::ImageList* freed = list.get();
        tree->SetImages(list.get());
        c.second(list.get());
        // Cases without a step here hold an empty function, which tests as false.
        if (c.before)
            c.before();
        list.reset();
        EXPECT_EQ(tree->Images(), nullptr);
        EXPECT_EQ(tree->StateImages(), nullptr);
        EXPECT_EQ(tree->CustomCheckImages(), nullptr);
        EXPECT_EQ(tree->Header().Images(), nullptr);
        // Compared with the old address and not with null, since the tree may have another list to
        // use for check boxes.
        EXPECT_NE(tree->CheckImages(), freed);
        Pump();   // paints without the list
    }
}

// ---- Focus and editing ----

TEST_F(TreeState, SettingTheFocusedNodeScrollsToItAndEndsAnEdit)
{
    // Row 25 begins at 500, far below a window about 300 high, so focusing it has to scroll. The
    // two checks after it ask for the whole row in view.
    tree->SetFocusedNode(Row(25));
    EXPECT_LE(tree->GetDisplayRect(Row(25), NoColumn, false).Bottom, tree->ClientHeight());
    EXPECT_GE(tree->GetDisplayRect(Row(25), NoColumn, false).Top, 0);

    // Back to the top, so that the edit and the next focus change concern rows in view.
    tree->SetOffsetY(0);
    std::vector<uint32_t> edited;
    // Stores the index and not the node, taken at the moment the edit ends.
    tree->OnEdited = [&edited](TBaseVirtualTree*, PVirtualNode node, TColumnIndex) { edited.push_back(node->Index); };
    StartEdit(Row(1));
    tree->SetFocusedNode(Row(3));
    EXPECT_FALSE(tree->IsEditing());
    EXPECT_EQ(edited, std::vector<uint32_t>{1}) << "the edit ended on its own node";
    EXPECT_EQ(tree->FocusedNode(), Row(3));
}

// Goes through the reasons for which an edit is refused, then through a second request while one
// runs.
TEST_F(TreeState, EditNodeChecksItsArgumentsAndEditsOnlyTheNodeItFocused)
{
    tree->Header().Columns().Add().SetWidth(150);
    tree->Header().Columns().Add().SetWidth(150);
    tree->TreeOptions().SetMiscOptions(TVTMiscOptions(tree->TreeOptions().MiscOptions() | toEditable));
    // Columns 0 and 1 exist, so 2 is the first number out of range. Wrong arguments raise an
    // error, unlike the refusals below, which return false.
    EXPECT_THROW(tree->EditNode(Row(1), 2), core::EAssertionFailed);
    EXPECT_THROW(tree->EditNode(nullptr, 0), core::EAssertionFailed);
    EXPECT_FALSE(tree->IsEditing());

    // Nothing in edit: ending and cancelling have nothing to refuse.
    EXPECT_TRUE(tree->EndEditNode());
    EXPECT_TRUE(tree->CancelEditNode());

    // A refused focus change starts no edit of the node that kept the focus.
    tree->SetFocusedNode(Row(0));
    // Refuses every focus change, while row 0 keeps the focus. Starting the edit without looking
    // at the outcome would open it on row 0.
    tree->OnFocusChanging = [](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex, TColumnIndex, bool& allowed) {
        allowed = false;
    };
    EXPECT_FALSE(tree->EditNode(Row(4), 1));
    EXPECT_FALSE(tree->IsEditing());
    tree->OnFocusChanging = nullptr;

    // A disabled tree is not edited.
    tree->SetEnabled(false);
    EXPECT_FALSE(tree->EditNode(Row(4), 1));
    tree->SetEnabled(true);

    // While one edit runs, another request answers that an edit runs and leaves it where it is.
    ASSERT_TRUE(tree->EditNode(Row(4), 1));
    // True here means that an edit is running, not that row 6 is being edited; the next two checks
    // show it is still row 4, column 1.
    EXPECT_TRUE(tree->EditNode(Row(6), 0));
    EXPECT_EQ(tree->FocusedNode(), Row(4));
    EXPECT_EQ(tree->EditColumn(), 1);
    EXPECT_TRUE(tree->CancelEditNode());
    EXPECT_FALSE(tree->IsEditing());
}

// The edit has to be closed with its handler told, as sorting may move the node under the open
// editor.
TEST_F(TreeState, SortingEndsAnOpenEdit)
{
    std::vector<uint32_t> edited;
    tree->OnEdited = [&edited](TBaseVirtualTree*, PVirtualNode node, TColumnIndex) { edited.push_back(node->Index); };
    StartEdit(Row(2));
    tree->SortTree(NoColumn, sdDescending);
    EXPECT_FALSE(tree->IsEditing());
    EXPECT_EQ(edited, std::vector<uint32_t>{2});
}

// ---- Options at run time ----

TEST_F(TreeState, AcceptingDropsFollowsTheOptionAtRunTime)
{
    // The query returns a counted reference, which is released at the end of the test.
    IDropTarget* target = nullptr;
    ASSERT_TRUE(SUCCEEDED(tree->DragManager()->QueryInterface(IID_IDropTarget, reinterpret_cast<void**>(&target))));
    auto& options = tree->TreeOptions();
    ASSERT_TRUE(options.MiscOptions() & toAcceptOLEDrop);
    options.SetMiscOptions(TVTMiscOptions(options.MiscOptions() & ~toAcceptOLEDrop));
    // Used as a probe: the call can fail this way only if the tree has already taken back its
    // registration.
    EXPECT_EQ(RevokeDragDrop(Window()), DRAGDROP_E_NOTREGISTERED) << "revoked with the option";
    options.SetMiscOptions(TVTMiscOptions(options.MiscOptions() | toAcceptOLEDrop));
    // The reverse probe: this error means the window has a drop target again, and the failed call
    // leaves that one in place.
    EXPECT_EQ(RegisterDragDrop(Window(), target), DRAGDROP_E_ALREADYREGISTERED) << "registered again";
    target->Release();
}

TEST_F(TreeState, FullRepaintOnResizeMakesTheWindowAgainWithItsClassStyle)
{
    auto& options = tree->TreeOptions();
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        options.SetMiscOptions(TVTMiscOptions(on ? options.MiscOptions() | toFullRepaintOnResize
                                                 : options.MiscOptions() & ~toFullRepaintOnResize));
        // The handle is fetched anew after the option changed, because the window may be another
        // one by now.
        const ULONG_PTR style = GetClassLongPtrW(Window(), GCL_STYLE);
        // Either of the two redraw bits counts as on, so the off pass requires both to be clear.
        EXPECT_EQ((style & (CS_HREDRAW | CS_VREDRAW)) != 0, on);
        // The drop target is registered with the new window as with the first.
        EXPECT_EQ(RevokeDragDrop(Window()), S_OK);
        IDropTarget* target = nullptr;
        tree->DragManager()->QueryInterface(IID_IDropTarget, reinterpret_cast<void**>(&target));
        RegisterDragDrop(Window(), target);
        target->Release();
    }
}

// ---- Looks ----

TEST_F(TreeState, TextColoursOfDropTargetsAndTheExplorerLook)
{
    const COLORREF fontColor = RGB(20, 30, 40);
    tree->Font().SetColor(ui::Color(fontColor));
    // The hot colour equals the font colour, so hot rows in the table differ from plain ones by
    // the underline alone.
    tree->Colors().SetColor(TVTColors::HotColor, TColor(fontColor));
    // Filled by the paint handler, which runs after the tree has set the canvas font for the text.
    std::vector<std::pair<COLORREF, bool>> seen;   // colour and underline of row 3's text
    tree->OnPaintText = [&seen](TBaseVirtualTree*, TCanvas* canvas, PVirtualNode node, TColumnIndex, TVSTTextType type) {
        if (node->Index == 3 && type == ttNormal)
            seen.emplace_back(ui::ColorToRGB(canvas->Font().FontColor()), (canvas->Font().Style() & ui::fsUnderline) != 0);
    };
    const COLORREF highlight = ui::ColorToRGB(ui::clHighlightText);
    // The expected rule: highlighted text for a selected node or a drop on the node itself, the
    // font colour for a drop above it. The Explorer look keeps the font colour even when selected
    // and drops the underline of a hot node.
    struct Case {
        const char* name;
        bool explorer, selected, dropTarget, hot;
        TDropMode mode;
        COLORREF color;
        bool underline;
    } cases[] = {
        {"drop target, on the node", false, false, true, false, dmOnNode, highlight, false},
        {"drop target, above the node", false, false, true, false, dmAbove, fontColor, false},
        {"selected drop target", false, true, true, false, dmAbove, highlight, false},
        {"selected", false, true, false, false, dmNowhere, highlight, false},
        {"selected, explorer look", true, true, false, false, dmNowhere, fontColor, false},
        {"selected drop target, explorer look", true, true, true, false, dmAbove, fontColor, false},
        {"hot", false, false, false, true, dmNowhere, fontColor, true},
        {"hot, explorer look", true, false, false, true, dmNowhere, fontColor, false},
    };
    auto& options = tree->TreeOptions();
    options.SetSelectionOptions(toFullRowSelect);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tree->themes = c.explorer;
        const TVTPaintOptions paint = options.PaintOptions() | toPopupMode | toHotTrack | toThemeAware;
        // The look needs both the option and the themes switch set above. The paint options carry
        // over between cases, so the option is removed explicitly when it is not wanted.
        options.SetPaintOptions(c.explorer ? paint | toUseExplorerTheme : paint & ~TVTPaintOptions(toUseExplorerTheme));
        ASSERT_EQ(tree->UsesExplorerTheme(), c.explorer);
        tree->ClearSelection();
        if (c.selected)
            tree->SetSelected(Row(3), true);
        tree->StoreDropTargetNode(c.dropTarget ? Row(3) : nullptr);
        tree->SetLastDropMode(c.mode);
        tree->StoreHotNode(c.hot ? Row(3) : nullptr);
        // Discards what earlier window paints recorded, so the entries come from the Paint call
        // that follows.
        seen.clear();
        Paint();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().first, c.color);
        EXPECT_EQ(seen.back().second, c.underline);
    }
    // The references were stored by hand, without a drag or a mouse, so nothing else would take
    // them back.
    tree->StoreDropTargetNode(nullptr);
    tree->StoreHotNode(nullptr);
}

TEST_F(TreeState, ADropTargetIsFilledWithTheDropTargetColour)
{
    const COLORREF fill = RGB(10, 200, 10), border = RGB(200, 10, 10);
    tree->Colors().SetColor(TVTColors::DropTargetColor, TColor(fill));
    tree->Colors().SetColor(TVTColors::DropTargetBorderColor, TColor(border));
    tree->TreeOptions().SetSelectionOptions(toFullRowSelect);
    tree->StoreDropTargetNode(Row(3));
    const RECT row3{0, 62, tree->ClientWidth(), 78};
    for (TDropMode mode : {dmOnNode, dmAbove}) {
        SCOPED_TRACE(int(mode));
        tree->SetLastDropMode(mode);
        auto bitmap = Paint();
        // A drop above the node must show neither colour; only a drop on the node fills and frames
        // the row.
        EXPECT_EQ(Contains(*bitmap, row3, fill), mode == dmOnNode);
        EXPECT_EQ(Contains(*bitmap, RECT{0, 60, tree->ClientWidth(), 61}, border), mode == dmOnNode);
    }
    tree->StoreDropTargetNode(nullptr);
}

// The brush colour is set in both passes and only the flag differs, so finding the colour depends
// on the opaque flag.
TEST_F(TreeState, TextIsDrawnOverItsBrushWhenTheHandlerAsksForOpaqueText)
{
    const COLORREF back = RGB(250, 10, 200);
    // The static text follows the normal one.
    tree->StringTreeOptions().SetStringOptions(TVTStringOptions(tree->StringTreeOptions().StringOptions() | toShowStaticText));
    // A copy of the fixture's handler, which the new one calls for normal text because the
    // fixture's gives no static text.
    auto normalText = tree->OnGetText;
    tree->OnGetText = [normalText](TBaseVirtualTree* sender, PVirtualNode node, TColumnIndex column, TVSTTextType type,
                                   core::String& text) {
        if (type == ttStatic)
            text = u"static";
        else
            normalText(sender, node, column, type, text);
    };
    for (TVSTTextType painted : {ttNormal, ttStatic}) {
        for (int flags : {0, int(ETO_OPAQUE)}) {
            SCOPED_TRACE(std::to_string(painted) + " " + std::to_string(flags));
            tree->OnPaintText = [&](TBaseVirtualTree*, TCanvas* canvas, PVirtualNode node, TColumnIndex, TVSTTextType type) {
                // Changes the canvas for one text type of one row; row 2 spans 40 to 60, the area
                // searched below.
                if (node->Index != 2 || type != painted)
                    return;
                canvas->SetBrushColor(ui::Color(back));
                canvas->SetTextFlags(flags);
            };
            auto bitmap = Paint();
            EXPECT_EQ(Contains(*bitmap, RECT{0, 40, tree->ClientWidth(), 60}, back), flags != 0);
        }
    }
}

TEST_F(TreeState, ReinitialisingANodeForgetsItsTextWidth)
{
    // Every row starts with the same text, and painting is what measures it and fills the width
    // cache.
    texts.assign(30, u"short");
    Paint();
    const uint32_t before = tree->CachedWidth(Row(0));
    ASSERT_GT(before, 0u);
    texts[0] = u"a much longer text than before";
    // The width measured for "short" is now out of date, and a cache of 0 makes the next painting
    // measure the text again.
    tree->ReinitNode(Row(0), false);
    EXPECT_EQ(tree->CachedWidth(Row(0)), 0u);
    Paint();
    EXPECT_GT(tree->CachedWidth(Row(0)), before);
}

TEST_F(TreeState, ExpandButtonsFollowColoursFontAndFillMode)
{
    // Lines off: only the buttons use the tree line and font colours left of the texts.
    auto& options = tree->TreeOptions();
    options.SetPaintOptions(TVTPaintOptions(options.PaintOptions() & ~toShowTreeLines));
    tree->SetRootNodeCount(0);
    tree->SetRootNodeCount(3);
    // Children give row 0 its expand button.
    tree->SetChildCount(Row(0), 2);
    Pump();
    // The first indent of row 0, left of its text, so that text in the font colour is not mistaken
    // for the button.
    const RECT buttonArea{0, 0, int(tree->Indent()), 20};
    struct Case {
        const char* name;
        std::function<void()> change;
        COLORREF color;
    } cases[] = {
        {"tree line colour", [&] { tree->Colors().SetColor(TVTColors::TreeLineColor, TColor(RGB(0, 0, 250))); }, RGB(0, 0, 250)},
        {"font colour", [&] { tree->Font().SetColor(ui::Color(RGB(0, 160, 0))); }, RGB(0, 160, 0)},
        {"shaded", [&] { tree->SetButtonFillMode(fmShaded); }, RGB(0x7A, 0x98, 0xAF)},
    };
    // The changes add up from case to case. Each colour is first shown to be absent, so its
    // appearance is due to the change just made.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(Contains(*Paint(), buttonArea, c.color));
        c.change();
        Pump();
        EXPECT_TRUE(Contains(*Paint(), buttonArea, c.color));
    }
}

// Fixes the settings a tree gives its own drag image; nothing is dragged here.
TEST_F(TreeState, TheTreesDragImageFadesAndIsMoreOpaque)
{
    EXPECT_TRUE(tree->DragImage().Fade());
    EXPECT_EQ(tree->DragImage().Transparency(), 200);
    EXPECT_EQ(tree->DragImage().PreBlendBias(), 0);
    EXPECT_EQ(tree->DragImage().PostBlendBias(), 0);
}

TEST_F(TreeState, LeavingTheTreeEndsTheHotNode)
{
    auto& options = tree->TreeOptions();
    options.SetPaintOptions(TVTPaintOptions(options.PaintOptions() | toHotTrack));
    // Full row selection makes the whole row react, so the x of 50 need not hit the text.
    options.SetSelectionOptions(toFullRowSelect);
    std::vector<std::pair<PVirtualNode, PVirtualNode>> changes;
    tree->OnHotChange = [&changes](TBaseVirtualTree*, PVirtualNode oldNode, PVirtualNode newNode) {
        changes.emplace_back(oldNode, newNode);
    };
    Send(WM_MOUSEMOVE, 0, MAKELPARAM(50, RowCentre(Row(2))));
    ASSERT_EQ(tree->HotNode(), Row(2));
    // Drops the change that made row 2 hot, so that leaving has to report exactly one change, from
    // row 2 to none.
    changes.clear();
    Send(ui::CM_MOUSELEAVE);
    EXPECT_EQ(tree->HotNode(), nullptr);
    EXPECT_EQ(changes, (std::vector<std::pair<PVirtualNode, PVirtualNode>>{{Row(2), nullptr}}));
}

// ---- Keys ----

TEST_F(TreeState, CtrlScrollKeysReachTheKeyActionFirst)
{
    std::vector<uint16_t> keys;
    // Captured by reference, so the same handler first refuses the key and later lets it through.
    bool allow = false;
    tree->OnKeyAction = [&](TBaseVirtualTree*, uint16_t& code, TBaseVirtualTree::TShiftState&, bool& doDefault) {
        keys.push_back(code);
        doDefault = allow;
    };
    // Holds the key down until the end of the scope, since the tree asks for the state of Ctrl
    // separately from the message.
    ui::test::KeysDown ctrl({VK_CONTROL});
    Send(WM_KEYDOWN, VK_DOWN, 1);
    EXPECT_EQ(keys, std::vector<uint16_t>{VK_DOWN});
    EXPECT_EQ(tree->OffsetY(), 0) << "refused by the handler";
    allow = true;
    Send(WM_KEYDOWN, VK_DOWN, 1);
    // Offsets grow negative as the view moves down, so one row gives -20.
    EXPECT_EQ(tree->OffsetY(), -int(tree->DefaultNodeHeight()));
}

TEST_F(TreeState, CtrlScrollKeysLeaveTheSelectionAsNavigationKeysDo)
{
    struct Case {
        const char* name;
        TVTSelectionOptions selection;
        // Added to the options the tree started with, so the grid of the last case does not reach
        // the others.
        TVTMiscOptions misc;
        std::vector<uint32_t> before, after;   // selected rows; row 0 is focused
    } cases[] = {
        {"single selection", TVTSelectionOptions(0), TVTMiscOptions(0), {}, {0}},
        {"multi-selection", toMultiSelect, TVTMiscOptions(0), {0, 1, 2}, {0, 1, 2}},
        {"multi-selection, grid", toMultiSelect, toGridExtensions, {0, 1, 2}, {0}},
    };
    const TVTMiscOptions misc = tree->TreeOptions().MiscOptions();
    ui::test::KeysDown ctrl({VK_CONTROL});
    for (const Case& c : cases) {
        for (WPARAM key : {VK_DOWN, VK_NEXT, VK_LEFT}) {
            SCOPED_TRACE(std::string(c.name) + ", key " + std::to_string(key));
            tree->TreeOptions().SetSelectionOptions(c.selection);
            tree->TreeOptions().SetMiscOptions(TVTMiscOptions(misc | c.misc));
            tree->SetOffsetY(0);
            // Focusing comes before clearing, as it may select the row; the rows of the case are
            // then selected from a clean start.
            tree->SetFocusedNode(Row(0));
            tree->ClearSelection();
            for (uint32_t row : c.before)
                tree->SetSelected(Row(row), true);
            Send(WM_KEYDOWN, key, 1);
            std::vector<uint32_t> selected;
            for (PVirtualNode n = tree->GetFirst(); n; n = tree->GetNextSibling(n))
                if (tree->Selected(n))
                    selected.push_back(n->Index);
            EXPECT_EQ(selected, c.after);
            // These keys scroll the view, so the focus stays where it was even when the selection
            // changes.
            EXPECT_EQ(tree->FocusedNode(), Row(0));
        }
    }
    tree->TreeOptions().SetMiscOptions(misc);
}

// A range key selects from the range anchor. A tree left without one (its anchor's node went while
// another node stayed selected) takes the first selected node: Shift+End then selects every row.
TEST_F(TreeState, ARangeKeyWithoutAnAnchorStartsFromTheFirstSelectedNode)
{
    tree->TreeOptions().SetSelectionOptions(toMultiSelect);
    tree->ClearSelection();
    tree->SetSelected(Row(3), true);
    tree->SetSelected(Row(2), true);
    tree->SetFocusedNode(Row(3));
    ASSERT_EQ(tree->RangeAnchor(), Row(3));
    // Takes away the focus and the anchor together, while row 2 stays selected as the one hint of
    // where a range may begin.
    tree->DeleteNode(Row(3));
    ASSERT_EQ(tree->RangeAnchor(), nullptr);
    ASSERT_EQ(tree->FocusedNode(), nullptr);
    {
        // The scope lets go of Shift before the results are read.
        ui::test::KeysDown shift({VK_SHIFT});
        Send(WM_KEYDOWN, VK_END, 1);
    }
    // Collects the missing rows and not just their number, so a failure names them. After the
    // deletion 29 rows are left to select.
    std::vector<uint32_t> unselected;
    for (PVirtualNode n = tree->GetFirst(); n; n = tree->GetNextSibling(n))
        if (!tree->Selected(n))
            unselected.push_back(n->Index);
    EXPECT_EQ(unselected, std::vector<uint32_t>{});
    EXPECT_EQ(tree->SelectedCount(), int(tree->RootNodeCount()));
    EXPECT_EQ(tree->FocusedNode(), tree->GetLast());
    EXPECT_EQ(tree->RangeAnchor(), Row(2));
}

TEST_F(TreeState, CtrlPlusFitsTheColumnsAndCtrlMinusRestoresThem)
{
    tree->Header().Columns().Add().SetWidth(200);
    tree->Header().Columns().Add().SetWidth(120);
    // Without animation the widths are final when the key message returns.
    tree->Header().SetOptions(TVTHeaderOptions(tree->Header().Options() | hoVisible | hoDisableAnimatedResize));
    Pump();
    ui::test::KeysDown ctrl({VK_CONTROL});
    Send(WM_KEYDOWN, VK_ADD, 1);
    EXPECT_LT(tree->Header().Columns()[0].Width(), 200) << "fitted to the short texts";
    Send(WM_KEYDOWN, VK_SUBTRACT, 1);
    EXPECT_EQ(tree->Header().Columns()[0].Width(), 200);
    // The fit covers both columns, so both widths have to come back, not only the one seen to
    // shrink.
    EXPECT_EQ(tree->Header().Columns()[1].Width(), 120);
}

// ---- Scrolling over a background picture ----

TEST_F(TreeState, ScrollingOverABackgroundPictureMovesTheChildWindowsInsteadOfPixels)
{
    // Scrolled pixels would carry the picture with the rows; the children move by themselves.
    HWND child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 10, 100, 20, 20, Window(), nullptr,
                                 nullptr, nullptr);
    ASSERT_TRUE(child);
    // Gives the child's top in client coordinates. Mapping two points converts both corners of the
    // rectangle at once.
    auto top = [&] {
        RECT r{};
        GetWindowRect(child, &r);
        MapWindowPoints(nullptr, Window(), reinterpret_cast<POINT*>(&r), 2);
        return int(r.top);
    };
    auto& options = tree->TreeOptions();
    tree->Background().SetSize(32, 32);
    for (bool picture : {false, true}) {
        SCOPED_TRACE(picture);
        options.SetPaintOptions(picture ? options.PaintOptions() | toShowBackground | toStaticBackground
                                        : options.PaintOptions() & ~TVTPaintOptions(toShowBackground));
        tree->SetOffsetY(0);
        UpdateWindow(Window());
        // Read in each pass after the offset is back at 0, because that scroll can move the child
        // as well; the check below uses the difference only.
        const int before = top();
        tree->SetOffsetY(-40);
        // With the picture the child follows the 40 pixels of the scroll, without it the child
        // stays where it is.
        EXPECT_EQ(top(), picture ? before - 40 : before);
        RECT update{};
        GetUpdateRect(Window(), &update, FALSE);
        if (picture) {
            // The pending paints were flushed before the scroll, so this region comes from the
            // scroll alone.
            EXPECT_EQ(update.bottom - update.top, tree->ClientHeight()) << "all of the window is painted anew";
        }
        UpdateWindow(Window());
    }
    DestroyWindow(child);
}

// ---- Popup menus and copies ----

TEST_F(TreeState, ANodePopupBelongsToTheTree)
{
    RecordingMenu menu(nullptr);
    tree->OnGetPopupMenu = [&menu](TBaseVirtualTree*, PVirtualNode, TColumnIndex, int, int, bool&, TPopupMenu*& result) {
        result = &menu;
    };
    const int y = RowCentre(Row(1));
    Send(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(20, y));
    // The press and release at the same point make a click, and the handler then supplies the
    // recording menu.
    Send(WM_RBUTTONUP, 0, MAKELPARAM(20, y));
    EXPECT_EQ(menu.shownFor, tree);
}

// Values are set on the form's own tree and copied to a second one that has just been made.
TEST_F(TreeState, AssignCopiesTheImagesBackgroundAndDrawingProperties)
{
    TCustomImageList images(nullptr, 16, 16), stateImages(nullptr, 16, 16);
    tree->SetImages(&images);
    tree->SetStateImages(&stateImages);
    tree->Background().SetSize(8, 8);
    tree->SetNodeAlignment(naFromTop);
    tree->SetSelectionCurveRadius(5);
    tree->SetDragMode(ui::dmAutomatic);
    auto* copy = new StateTree(form.get());
    copy->Assign(*tree);
    EXPECT_EQ(copy->Images(), &images);
    EXPECT_EQ(copy->StateImages(), &stateImages);
    EXPECT_EQ(copy->Background().Width(), 8);
    EXPECT_EQ(copy->NodeAlignment(), naFromTop);
    EXPECT_EQ(copy->SelectionCurveRadius(), 5);
    EXPECT_EQ(copy->DragMode(), ui::dmAutomatic);
    // Deleted before the two image lists it refers to, which are locals of this test.
    delete copy;
    // The fixture's tree outlives the lists, so it lets go of them here.
    tree->SetImages(nullptr);
    tree->SetStateImages(nullptr);
}

} // namespace
} // namespace treeview::test
