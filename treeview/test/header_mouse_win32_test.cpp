// The header's mouse in a real form: dragging and double-clicking its bottom edge, the splitter
// cursors and OnGetHeaderCursor, Escape ending a tracking, what a press ends, the popup menu of a
// right click, the animated width change on the window's pixels, the dragged column's image, the
// header font and the columns' parent colour.
#include "treeview/string_tree.h"
#include "treeview/test/nodelist_win32.h"
#include "treeview/test/treeform_win32.h"
#include "treeview/unit_services.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace treeview::test {
namespace {

// Records what a right click pops up instead of running a menu loop.
class RecordingMenu : public TPopupMenu {
public:
    using TPopupMenu::TPopupMenu;
    // The comma operator makes this one expression: the screen point is stored, then
    // PopupComponent() is read at the moment of the call. The size of shown therefore counts the
    // popups a test caused.
    void Popup(int x, int y) override { shown.push_back(POINT{x, y}), component = PopupComponent(); }
    std::vector<POINT> shown;
    core::Component* component = nullptr;
};

// The overrides call the base implementation and record beside it, so the control behaves as it
// does in an application. A test arms the recording through the public fields before it sends
// messages.
class HeaderTree : public TVirtualStringTree {
public:
    using TVirtualStringTree::TVirtualStringTree;
    using TVirtualStringTree::ChangeStates;
    // Counts calls over the tree's whole life, so a test sets it to 0 right before the message
    // whose effect it checks.
    int hintsCancelled = 0;
    // The window's pixels along two lines after each step of a width animation.
    struct Line {
        // In window coordinates, not client ones, because the pixels come from a window DC. A
        // header line thus has a y smaller than the client area's top offset.
        int y;
        // Read by the test before the animation starts; steps then gains one entry for each
        // ColumnResizeStep, so steps[k - 1] shows the window after k steps.
        std::vector<COLORREF> before;
        std::vector<std::vector<COLORREF>> steps;
    };
    // While this is empty, the resize override records nothing.
    std::vector<Line> lines;
    // Half-open range in window coordinates: lineRight itself is not read. Both must be set before
    // ReadLine, since with 0 and 0 it returns an empty line.
    int lineLeft = 0, lineRight = 0;
    // The column drag image's bitmap as the header painted it: the next bitmap of this width painted
    // into (the window's frame may be painted through other bitmaps meanwhile).
    int captureDragPaintWidth = 0;
    // Null until a matching paint was captured, so a test asserts it before reading pixels.
    std::unique_ptr<ui::Bitmap> dragPaint;
    // Counts header paints that go straight to a DC other than a memory DC. Paints into bitmaps,
    // such as the drag image's, are left out.
    int windowHeaderPaints = 0;

    std::vector<COLORREF> ReadLine(HDC dc, int y) const
    {
        std::vector<COLORREF> line;
        for (int x = lineLeft; x < lineRight; ++x)
            line.push_back(GetPixel(dc, x, y));
        return line;
    }

protected:
    void CancelHint() override
    {
        ++hintsCancelled;
        TVirtualStringTree::CancelHint();
    }
    void ColumnResizeStep(HDC dc, RECT& headerStrip, RECT& clientStrip, int step) override
    {
        // The base moves the pixels first; reading before it would record the state of the
        // previous step.
        TVirtualStringTree::ColumnResizeStep(dc, headerStrip, clientStrip, step);
        for (Line& line : lines)
            line.steps.push_back(ReadLine(dc, line.y));
    }
    void PaintHeader(HDC dc, const TRect& rect, int hOffset) override
    {
        TVirtualStringTree::PaintHeader(dc, rect, hOffset);
        if (GetObjectType(dc) != OBJ_MEMDC)
            ++windowHeaderPaints;
        // A width of 0 means that no capture is wanted. A DC that isn't a memory DC has no bitmap
        // of the expected size to compare with.
        if (!captureDragPaintWidth || GetObjectType(dc) != OBJ_MEMDC)
            return;
        // The bitmap selected into the DC tells the size of the paint's target, which is how the
        // dragged column's image is told from other buffers.
        BITMAP info{};
        GetObject(GetCurrentObject(dc, OBJ_BITMAP), sizeof info, &info);
        if (info.bmWidth != captureDragPaintWidth)
            return;
        // Disarms the capture, so a later paint into a bitmap of the same width can't replace the
        // copy.
        captureDragPaintWidth = 0;
        dragPaint = std::make_unique<ui::Bitmap>(info.bmWidth, info.bmHeight, ui::pf32bit);
        POINT origin{};
        // BitBlt takes logical coordinates. With a shifted window origin, 0,0 would not be the
        // bitmap's corner, so the origin is zeroed for the copy and put back afterwards for the
        // caller.
        SetWindowOrgEx(dc, 0, 0, &origin);
        BitBlt(dragPaint->Canvas().Handle(), 0, 0, info.bmWidth, info.bmHeight, dc, 0, 0, SRCCOPY);
        SetWindowOrgEx(dc, origin.x, origin.y, nullptr);
    }
};

// Shows a tree with a node-list header and six rows. In the tests the header lies above the client
// area, so its points have negative client y: with a height of 22 it spans -22 to -1.
class HeaderMouse : public TreeInForm<HeaderTree> {
protected:
    HeaderMouse()
    {
        SetUpNodeListStrings(*tree, rows);
        form->Show();
        SetNodeListHeaderHeights(tree->Header());
        for (int i = 0; i < 6; ++i)
            rows.push_back({u"节点" + core::String(1, char16_t(u'0' + i)), u"45", u"90%", u"支持"});
        // The row count is set after the texts are in place, so no row exists without its entry in
        // the vector.
        tree->SetRootNodeCount(uint32_t(rows.size()));
        Pump();
    }
    // The vector of rows belongs to this class and is destroyed before the base's members. The
    // handlers are removed and the form is freed here, while the rows still exist, so no late
    // paint can ask for a text that is gone.
    ~HeaderMouse() override
    {
        tree->OnGetText = nullptr;
        tree->OnDrawText = nullptr;
        form.reset();
    }

    TVTHeader& Header() { return tree->Header(); }
    TVirtualTreeColumns& Columns() { return tree->Header().Columns(); }
    HWND Window() { return tree->Handle(); }
    LRESULT Send(UINT msg, WPARAM w = 0, LPARAM l = 0) { return SendMessageW(Window(), msg, w, l); }
    POINT ScreenPoint(int x, int y)
    {
        POINT p{x, y};
        ClientToScreen(Window(), &p);
        return p;
    }
    // For the non-client messages, which carry screen coordinates. The point is converted at the
    // time of the call, so a value kept over a change of the header's height no longer names the
    // same client point.
    LPARAM Screen(int x, int y)
    {
        POINT p = ScreenPoint(x, y);
        return MAKELPARAM(p.x, p.y);
    }
    // For the client-area mouse messages. A negative y is kept as the low 16 bits, so -1 travels
    // as 0xFFFF and is read back with its sign.
    static LPARAM Client(int x, int y) { return MAKELPARAM(x, y); }
    // WM_SETCURSOR with the mouse at a client point: the message's result and the cursor set.
    std::pair<LRESULT, HCURSOR> CursorAt(int x, int y)
    {
        // WM_SETCURSOR carries no position, so the real mouse pointer has to be moved to the point
        // first.
        POINT p = ScreenPoint(x, y);
        SetCursorPos(p.x, p.y);
        // Clears the cursor, so that one left by an earlier call can't be taken for this call's
        // answer.
        SetCursor(nullptr);
        LRESULT result = Send(WM_SETCURSOR, WPARAM(Window()), MAKELPARAM(HTBORDER, WM_MOUSEMOVE));
        return {result, GetCursor()};
    }

    // Holds the texts for the life of the fixture; see the destructor for why the form must go
    // first.
    std::vector<NodeListRow> rows;
};

// Goes through press, first move, further moves and release, checking state, capture and event
// order at each stage, then the same with a refusing handler, Escape, a press without a move and
// the option switched off.
TEST_F(HeaderMouse, BottomEdgeIsDraggedWithItsEvents)
{
    Header().SetOptions(TVTHeaderOptions(Header().Options() | hoHeightResize));
    std::vector<std::string> events;
    tree->OnBeforeHeaderHeightTracking = [&](TVTHeader*, unsigned) { events.push_back("before"); };
    tree->OnAfterHeaderHeightTracking = [&](TVTHeader*) { events.push_back("after"); };
    tree->OnHeaderHeightTracking = [&](TVTHeader*, TPoint& p, unsigned, bool&) {
        events.push_back("track " + std::to_string(p.Y));
    };
    // A press on the bottom edge, moves and a release: the height grows by the distance below it.
    Send(WM_NCLBUTTONDOWN, HTBORDER, Screen(100, -1));
    // The press takes the capture at once but leaves the tracking pending, so a plain click on the
    // edge changes no height.
    EXPECT_EQ(Header().States(), hsHeightTrackPending);
    EXPECT_EQ(GetCapture(), Window());
    Send(WM_MOUSEMOVE, MK_LBUTTON, Client(100, 2));
    EXPECT_EQ(Header().States(), hsHeightTracking);
    EXPECT_EQ(Header().Height(), 22) << "the first move only starts the tracking";
    Send(WM_MOUSEMOVE, MK_LBUTTON, Client(100, 8));
    // The pointer is 8 below the client's top and the header was 22 high, so the new height is 22
    // + 8 = 30.
    EXPECT_EQ(Header().Height(), 30);
    // The header grew by 8 and pushed the client area down by as much, so the pointer's unchanged
    // screen place, formerly y 8, is now y 0.
    Send(WM_LBUTTONUP, 0, Client(100, 0));
    EXPECT_EQ(Header().States(), 0);
    EXPECT_EQ(GetCapture(), nullptr);
    // There is one "track" for two moves, because the first move only turned the pending state
    // into the tracking.
    EXPECT_EQ(events, (std::vector<std::string>{"before", "track 8", "after"}));
    // A refusing handler keeps the height; a press and release without a move fires no "after".
    events.clear();
    tree->OnHeaderHeightTracking = [&](TVTHeader*, TPoint&, unsigned, bool& allowed) { allowed = false; };
    // The edge can also be gripped just inside the client area, where the press arrives as a
    // client message instead of a non-client one.
    Send(WM_LBUTTONDOWN, MK_LBUTTON, Client(100, 1));
    Send(WM_MOUSEMOVE, MK_LBUTTON, Client(100, 4));
    Send(WM_MOUSEMOVE, MK_LBUTTON, Client(100, 20));
    EXPECT_EQ(Header().Height(), 30);
    Send(WM_KEYDOWN, VK_ESCAPE, 1);
    EXPECT_EQ(Header().States(), 0) << "Escape ends the tracking";
    EXPECT_EQ(GetCapture(), nullptr);
    Send(WM_LBUTTONDOWN, MK_LBUTTON, Client(100, 1));
    Send(WM_LBUTTONUP, 0, Client(100, 1));
    // The first pair is the refused tracking ended by Escape. The last "before" belongs to the
    // press and release without a move, which has no "after".
    EXPECT_EQ(events, (std::vector<std::string>{"before", "after", "before"}));
    // Without the option the edge is no splitter.
    Header().SetOptions(TVTHeaderOptions(Header().Options() & ~hoHeightResize));
    Send(WM_NCLBUTTONDOWN, HTBORDER, Screen(100, -1));
    EXPECT_FALSE(Header().States() & (hsHeightTrackPending | hsHeightTracking));
    Send(WM_LBUTTONUP, 0, Client(100, -1));
    tree->OnBeforeHeaderHeightTracking = nullptr;
    tree->OnAfterHeaderHeightTracking = nullptr;
    tree->OnHeaderHeightTracking = nullptr;
}

// Double-clicks arrive as client or non-client messages and from either button. Each case states
// whether the handler agrees and which height must result.
TEST_F(HeaderMouse, DoubleClickOnTheBottomEdgeRestoresTheDefaultHeight)
{
    Header().SetOptions(TVTHeaderOptions(Header().Options() | hoHeightDblClickResize));
    bool allow = true;
    int asked = 0;
    tree->OnHeaderHeightDblClickResize = [&](TVTHeader*, TPoint&, unsigned, bool& allowed) {
        ++asked;
        allowed = allow;
    };
    struct Case {
        UINT msg;
        // True sends y as a screen point, as non-client messages need; false sends it as a client
        // point.
        bool screen;
        int y;
        bool allowed;
        int height;
    } cases[] = {
        {WM_NCLBUTTONDBLCLK, true, -1, true, 22},
        {WM_NCRBUTTONDBLCLK, true, -2, true, 22},
        {WM_LBUTTONDBLCLK, false, 2, true, 22},
        {WM_NCLBUTTONDBLCLK, true, -1, false, 40},  // refused
        {WM_NCLBUTTONDBLCLK, true, -10, true, 40},  // a cell, not the edge
    };
    for (const Case& c : cases) {
        // Starts each case away from the default of 22, so that a restored height differs from one
        // left alone.
        Header().SetHeight(40);
        allow = c.allowed;
        Send(c.msg, HTBORDER, c.screen ? Screen(100, c.y) : Client(100, c.y));
        EXPECT_EQ(Header().Height(), c.height) << c.msg << " " << c.y;
    }
    // Four of five: the refused case was asked too, while the one at y -10 lies in a cell and
    // doesn't reach the handler.
    EXPECT_EQ(asked, 4);
    tree->OnHeaderHeightDblClickResize = nullptr;
}

// Checks the cursors without a handler first, then with one that replaces them, and finally that
// the rows don't ask the header's handler.
TEST_F(HeaderMouse, SplitterCursorsAndTheHeaderCursorEvent)
{
    Header().SetOptions(TVTHeaderOptions(Header().Options() | hoHeightResize));
    // A result of 1 says the message was handled, which keeps further processing from setting
    // another cursor.
    EXPECT_EQ(CursorAt(100, -1), std::make_pair(LRESULT(1), TreeCursor(62))) << "the bottom edge";
    EXPECT_EQ(CursorAt(170, -10), std::make_pair(LRESULT(1), TreeCursor(63))) << "a column border";
    EXPECT_EQ(CursorAt(100, -10).second, LoadCursorW(nullptr, IDC_ARROW)) << "a cell keeps the default arrow";
    const HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
    std::vector<HCURSOR> offered;
    tree->OnGetHeaderCursor = [&](TVTHeader*, HCURSOR& cursor) {
        offered.push_back(cursor);
        cursor = hand;
    };
    EXPECT_EQ(CursorAt(100, -10), std::make_pair(LRESULT(1), hand));
    EXPECT_EQ(CursorAt(100, -1), std::make_pair(LRESULT(1), hand));
    // The handler receives the cursor that the header would have set at that place, the arrow in
    // the cell and the splitter on the edge, and what it writes back is used.
    EXPECT_EQ(offered, (std::vector<HCURSOR>{ui::CursorHandle(ui::crArrow), TreeCursor(62)}));
    CursorAt(100, 40);
    EXPECT_EQ(offered.size(), 2u) << "the rows' cursor is the tree's";
    tree->OnGetHeaderCursor = nullptr;
}

// Escape stops the tracking but keeps the width reached so far; it does not restore the width from
// before the press.
TEST_F(HeaderMouse, EscapeEndsWidthTracking)
{
    std::vector<TColumnIndex> after;
    tree->OnAfterColumnWidthTracking = [&](TVTHeader*, TColumnIndex column) { after.push_back(column); };
    Send(WM_NCLBUTTONDOWN, HTBORDER, Screen(170, -10));
    Send(WM_MOUSEMOVE, MK_LBUTTON, Client(180, -10));
    Send(WM_MOUSEMOVE, MK_LBUTTON, Client(190, -10));
    // Column 0 begins at x 0, so with the pointer at 190 its width becomes 190. The move to 180
    // only started the tracking.
    EXPECT_EQ(Columns()[0].Width(), 190);
    Send(WM_KEYDOWN, VK_ESCAPE, 1);
    EXPECT_EQ(Header().States(), 0);
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(Columns().TrackIndex(), NoColumn);
    // The end by Escape raises the same event as the end by a release, once and with the column's
    // index.
    EXPECT_EQ(after, (std::vector<TColumnIndex>{0}));
    Send(WM_MOUSEMOVE, 0, Client(230, -10));
    EXPECT_EQ(Columns()[0].Width(), 190) << "the border no longer follows the mouse";
    tree->OnAfterColumnWidthTracking = nullptr;
}

// Another window taking the capture, a release of it or a menu's cancel-mode ends a width or height
// tracking or a column drag as Escape does: a plain move afterwards changes nothing.
TEST_F(HeaderMouse, LosingTheCaptureOrCancelModeEndsEveryTracking)
{
    Header().SetOptions(TVTHeaderOptions(Header().Options() | hoHeightResize));
    std::vector<std::string> after;
    tree->OnAfterColumnWidthTracking = [&](TVTHeader*, TColumnIndex column) { after.push_back("width " + std::to_string(column)); };
    tree->OnAfterHeaderHeightTracking = [&](TVTHeader*) { after.push_back("height"); };
    // A window of the same thread to take the capture.
    HWND other = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    struct Loss {
        const char* name;
        std::function<void()> lose;
    } losses[] = {
        {"capture to another window", [&] { SetCapture(other); }},
        {"capture released", [] { ReleaseCapture(); }},
        {"cancel-mode", [&] { Send(WM_CANCELMODE); }},
    };
    // One entry for each kind of tracking, combined below with each way of losing the capture:
    // nine rounds in all.
    struct Tracking {
        const char* name;
        LPARAM press;                // screen point of the press
        std::vector<LPARAM> moves;   // client points
        THeaderStates active;
        std::vector<std::string> after;
    } trackings[] = {
        {"height", Screen(100, -1), {Client(100, 2), Client(100, 8)}, hsHeightTracking, {"height"}},
        {"width", Screen(170, -10), {Client(180, -10), Client(190, -10)}, hsColumnWidthTracking, {"width 0"}},
        {"column drag", Screen(100, -10), {Client(200, -10), Client(280, -10)}, hsDragging, {}},
    };
    for (const Tracking& t : trackings) {
        for (const Loss& loss : losses) {
            SCOPED_TRACE(std::string(t.name) + ", " + loss.name);
            after.clear();
            Send(WM_NCLBUTTONDOWN, HTBORDER, t.press);
            for (LPARAM move : t.moves)
                Send(WM_MOUSEMOVE, MK_LBUTTON, move);
            // Without a tracking under way the loss below would have nothing to end, and the
            // checks after it would pass for no reason.
            ASSERT_EQ(Header().States(), t.active);
            ASSERT_EQ(GetCapture(), Window());
            // Taken after the moves, so for a height tracking this is 30 and for a width tracking
            // 190. Losing the capture keeps the size reached.
            const int height = Header().Height(), width = Columns()[0].Width();
            const TIndexArray order = Columns().PositionToIndex();
            loss.lose();
            EXPECT_EQ(Header().States(), 0);
            // Compared with the tree's window rather than with null, since in the first loss the
            // other window holds the capture now.
            EXPECT_NE(GetCapture(), Window());
            EXPECT_EQ(after, t.after);
            EXPECT_EQ(Columns().TrackIndex(), NoColumn);
            EXPECT_EQ(Columns().DragIndex(), NoColumn);
            EXPECT_EQ(Columns().DropTarget(), NoColumn);
            // Moves without a button, followed by a release: a tracking that was still alive would
            // change a size, the column order or the drop target here.
            Send(WM_MOUSEMOVE, 0, Client(300, 40));
            Send(WM_MOUSEMOVE, 0, Client(320, 60));
            Send(WM_LBUTTONUP, 0, Client(320, 60));
            EXPECT_EQ(Header().Height(), height);
            EXPECT_EQ(Columns()[0].Width(), width);
            EXPECT_EQ(Columns().PositionToIndex(), order);
            EXPECT_EQ(Columns().DropTarget(), NoColumn);
            EXPECT_EQ(after, t.after) << "told once";
            // The other window would otherwise keep the capture into the next round.
            if (GetCapture() == other)
                ReleaseCapture();
            // Back to the sizes for which the press points were computed. With the height left at
            // 30, the client area would lie 8 pixels lower and the stored screen point would miss
            // the edge.
            Header().SetHeight(22);
            Columns()[0].SetWidth(170);
        }
    }
    DestroyWindow(other);
    tree->OnAfterColumnWidthTracking = nullptr;
    tree->OnAfterHeaderHeightTracking = nullptr;
}

// A handler asked during a tracking or a pending drag that lets the capture go (a box opening) ends
// it, and what it was asked about does not happen.
TEST_F(HeaderMouse, AHandlerThatLetsTheCaptureGoEndsTheTrackingItWasAskedIn)
{
    Header().SetOptions(TVTHeaderOptions(Header().Options() | hoHeightResize));
    // ReleaseCapture sends WM_CAPTURECHANGED before it returns, so the tracking ends while the
    // header is still waiting for the handler's answer. The handlers leave the allowed flag alone,
    // so a refusal is not what stops the change.
    tree->OnColumnWidthTracking = [](TVTHeader*, TColumnIndex, unsigned, TPoint&, TPoint, bool&) { ReleaseCapture(); };
    tree->OnHeaderHeightTracking = [](TVTHeader*, TPoint&, unsigned, bool&) { ReleaseCapture(); };
    tree->OnHeaderDragging = [](TVTHeader*, TColumnIndex, bool&) { ReleaseCapture(); };
    struct Case {
        const char* name;
        LPARAM press;
        LPARAM moves[2];
    } cases[] = {
        {"height", Screen(100, -1), {Client(100, 2), Client(100, 8)}},
        {"width", Screen(170, -10), {Client(180, -10), Client(190, -10)}},
        {"column drag", Screen(100, -10), {Client(200, -10), Client(280, -10)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Send(WM_NCLBUTTONDOWN, HTBORDER, c.press);
        for (LPARAM move : c.moves)
            Send(WM_MOUSEMOVE, MK_LBUTTON, move);
        EXPECT_EQ(Header().States(), 0);
        // The second move was the one asked about. Had it been applied after the handler returned,
        // the height would be 30 and the width 190.
        EXPECT_EQ(Header().Height(), 22);
        EXPECT_EQ(Columns()[0].Width(), 170);
        EXPECT_EQ(Columns().DragIndex(), NoColumn);
        // Ends the press for the next case; no tracking is left for it to finish.
        Send(WM_LBUTTONUP, 0, c.moves[1]);
    }
    tree->OnColumnWidthTracking = nullptr;
    tree->OnHeaderHeightTracking = nullptr;
    tree->OnHeaderDragging = nullptr;
}

// The release that ends a width or height tracking fires the mouse-up before the end of the
// tracking; a width tracking starts with the first move, as a height tracking does, and its
// events carry the shift state.
TEST_F(HeaderMouse, TrackingsStartOnTheFirstMoveAndTheirReleaseFiresTheMouseUp)
{
    Header().SetOptions(TVTHeaderOptions(Header().Options() | hoHeightResize));
    BYTE keys[256]{}, held[256]{};
    ASSERT_TRUE(GetKeyboardState(keys));
    // Puts the keyboard state back when the test leaves, also through a failed ASSERT, which
    // returns from the body early. It is declared after the array it points to and so is destroyed
    // before it.
    struct KeysBack {
        BYTE* keys;
        ~KeysBack() { SetKeyboardState(keys); }
    } keysBack{keys};
    memcpy(held, keys, sizeof held);
    // The high bit, 0x80, marks a key as held down. The messages sent below carry no MK_SHIFT, so
    // the shift state in the events has to come from this table.
    held[VK_SHIFT] = held[VK_LSHIFT] = 0x80;
    ASSERT_TRUE(SetKeyboardState(held));

    std::vector<std::string> events;
    auto shift = [](unsigned s) { return std::string(s & ui::ssShift ? " shift" : ""); };
    tree->OnBeforeColumnWidthTracking = [&](TVTHeader*, TColumnIndex column, unsigned s) {
        events.push_back("before width " + std::to_string(column) + shift(s));
    };
    tree->OnColumnWidthTracking = [&](TVTHeader*, TColumnIndex column, unsigned s, TPoint&, TPoint p, bool&) {
        events.push_back("track width " + std::to_string(column) + " " + std::to_string(p.X) + shift(s));
    };
    tree->OnAfterColumnWidthTracking = [&](TVTHeader*, TColumnIndex column) { events.push_back("after width " + std::to_string(column)); };
    tree->OnColumnWidthDblClickResize = [&](TVTHeader*, TColumnIndex column, TPoint, unsigned s, bool& allowed) {
        events.push_back("double-click " + std::to_string(column) + shift(s));
        allowed = false;
    };
    tree->OnBeforeHeaderHeightTracking = [&](TVTHeader*, unsigned) { events.push_back("before height"); };
    tree->OnHeaderHeightTracking = [&](TVTHeader*, TPoint& p, unsigned, bool&) { events.push_back("track height " + std::to_string(p.Y)); };
    tree->OnAfterHeaderHeightTracking = [&](TVTHeader*) { events.push_back("after height"); };
    tree->OnHeaderMouseUp = [&](TVTHeader*, ui::MouseButton button, ui::ShiftState, int x, int y) {
        events.push_back("mouse up " + std::to_string(button) + " " + std::to_string(x) + "," + std::to_string(y));
    };

    Send(WM_NCLBUTTONDOWN, HTBORDER, Screen(170, -10));
    // The interval is long, so if the timer is gone after the first move, that move stopped it.
    tree->WindowPort().SetTimer(HeaderTimer, 10000);
    Send(WM_MOUSEMOVE, MK_LBUTTON, Client(180, -10));
    EXPECT_EQ(Header().States(), hsColumnWidthTracking);
    EXPECT_EQ(Columns()[0].Width(), 170) << "the first move only starts the tracking";
    // KillTimer fails when the window has no such timer, which is the proof that it was stopped.
    EXPECT_FALSE(KillTimer(Window(), HeaderTimer)) << "the header timer was stopped";
    Send(WM_MOUSEMOVE, MK_LBUTTON, Client(190, -10));
    EXPECT_EQ(Columns()[0].Width(), 190);
    Send(WM_LBUTTONUP, 0, Client(190, -10));
    EXPECT_EQ(Header().States(), 0);
    EXPECT_EQ(GetCapture(), nullptr);
    // The height tracking's release, and a release of a press without a move.
    Send(WM_NCLBUTTONDOWN, HTBORDER, Screen(100, -1));
    Send(WM_MOUSEMOVE, MK_LBUTTON, Client(100, 2));
    Send(WM_MOUSEMOVE, MK_LBUTTON, Client(100, 8));
    Send(WM_LBUTTONUP, 0, Client(100, 8));
    // Column 0 is 190 wide by now, so its border is pressed at 190 and no longer at 170.
    Send(WM_NCLBUTTONDOWN, HTBORDER, Screen(190, -10));
    Send(WM_LBUTTONUP, 0, Client(190, -10));
    // The mouse-up handler gets y counted from the header's top. The header is 30 high here, so
    // client y -10 becomes 20.
    const int y = Header().Height() - 10;
    // Mouse-up positions are header ones: client y -10 with height 22 gives 12, and client y 8
    // with height 30 gives 38. The last press had no move, so it shows no "track" and no "after".
    EXPECT_EQ(events, (std::vector<std::string>{
                          "before width 0 shift", "track width 0 190 shift", "mouse up 0 190,12", "after width 0",
                          "before height", "track height 8", "mouse up 0 100,38", "after height",
                          "before width 0 shift", "mouse up 0 190," + std::to_string(y)}));
    events.clear();
    Send(WM_NCLBUTTONDBLCLK, HTBORDER, Screen(190, -10));
    EXPECT_EQ(events, (std::vector<std::string>{"double-click 0 shift"}));
    EXPECT_EQ(Columns()[0].Width(), 190) << "refused";

    tree->OnBeforeColumnWidthTracking = nullptr;
    tree->OnColumnWidthTracking = nullptr;
    tree->OnAfterColumnWidthTracking = nullptr;
    tree->OnColumnWidthDblClickResize = nullptr;
    tree->OnBeforeHeaderHeightTracking = nullptr;
    tree->OnHeaderHeightTracking = nullptr;
    tree->OnAfterHeaderHeightTracking = nullptr;
    tree->OnHeaderMouseUp = nullptr;
}

// A mouse-up handler that deletes columns: the end of the tracking names the tracked column by its
// index after the deletion, or no column when the tracked one went.
TEST_F(HeaderMouse, TheEndOfAWidthTrackingNamesTheTrackedColumnAfterTheMouseUpDeletedColumns)
{
    struct Case {
        TColumnIndex deleted;   // by the mouse-up handler; NoColumn deletes nothing
        // Column 1 is tracked. Deleting column 0 shifts it to index 0, deleting column 1 leaves
        // nothing to name, so no event comes, and deleting column 2 leaves its index at 1.
        std::vector<TColumnIndex> after;
    } cases[] = {{NoColumn, {1}}, {0, {0}}, {1, {}}, {2, {1}}};
    std::vector<TColumnIndex> after;
    tree->OnAfterColumnWidthTracking = [&](TVTHeader*, TColumnIndex column) { after.push_back(column); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deleted);
        // The previous case widened or deleted columns, so the header is built anew to bring the
        // border back to 250.
        Columns().Clear();
        SetUpNodeListHeader(Header());
        Pump();
        after.clear();
        tree->OnHeaderMouseUp = [&](TVTHeader*, ui::MouseButton, ui::ShiftState, int, int) {
            if (c.deleted != NoColumn)
                Columns().Delete(c.deleted);
        };
        // Column 1's right border lies at 170 + 80.
        Send(WM_NCLBUTTONDOWN, HTBORDER, Screen(250, -10));
        Send(WM_MOUSEMOVE, MK_LBUTTON, Client(255, -10));
        Send(WM_MOUSEMOVE, MK_LBUTTON, Client(260, -10));
        // The mouse-up handler runs inside this call and deletes its column before the tracking's
        // end is reported.
        Send(WM_LBUTTONUP, 0, Client(260, -10));
        EXPECT_EQ(Header().States(), 0);
        EXPECT_EQ(Columns().TrackIndex(), NoColumn);
        EXPECT_EQ(after, c.after);
    }
    tree->OnAfterColumnWidthTracking = nullptr;
    tree->OnHeaderMouseUp = nullptr;
}

// Puts the tree into scrolling and pending-edit states by hand, then checks that a press in the
// header leaves all of them, whether it starts a possible column drag or a width tracking.
TEST_F(HeaderMouse, PressEndsTheHintAutoScrollingAndAPendingEdit)
{
    tree->SetFocus();
    for (LPARAM at : {Screen(100, -10), Screen(170, -10)}) { // a cell, a column border
        tree->hintsCancelled = 0;
        tree->ChangeStates(tsScrollPending | tsScrolling | tsEditPending, 0);
        tree->WindowPort().SetTimer(ScrollTimer, 10000);
        Send(WM_NCLBUTTONDOWN, HTBORDER, at);
        EXPECT_EQ(tree->hintsCancelled, 1);
        EXPECT_FALSE(tree->TreeStates() & (tsScrollPending | tsScrolling | tsEditPending));
        EXPECT_FALSE(KillTimer(Window(), ScrollTimer)) << "the scroll timer was stopped";
        // Ends what the press began, so the second place is pressed with no tracking or drag
        // pending.
        Send(WM_LBUTTONUP, 0, Client(100, -10));
    }
}

// Runs through the sources of a menu in turn: none at all, the one a handler supplies, the
// header's own, and one deleted while it was set.
TEST_F(HeaderMouse, RightClickPopsUpTheHeadersMenuOrTheOneAskedFor)
{
    // Both menus are destroyed at the end of the body, before the fixture's destructor frees the
    // form they were made with.
    RecordingMenu own(form.get()), asked(form.get());
    std::vector<std::pair<PVirtualNode, TColumnIndex>> queries;
    int clicks = 0;
    tree->OnHeaderClick = [&](TVTHeader*, const TVTHeaderHitInfo& info) { clicks += info.Button == ui::mbRight; };
    // Neither menu: a click only.
    Send(WM_NCRBUTTONUP, HTBORDER, Screen(200, -10));
    EXPECT_EQ(clicks, 1);
    tree->OnGetPopupMenu = [&](TBaseVirtualTree*, PVirtualNode node, TColumnIndex column, int, int, bool&,
                               TPopupMenu*& menu) {
        queries.push_back({node, column});
        menu = &asked;
    };
    tree->hintsCancelled = 0;
    tree->ChangeStates(tsScrollPending, 0);
    Send(WM_NCRBUTTONUP, HTBORDER, Screen(200, -10));
    // The header belongs to no node, so the node is null. Column 1 spans 170 to 250 and therefore
    // holds x 200.
    EXPECT_EQ(queries, (std::vector<std::pair<PVirtualNode, TColumnIndex>>{{nullptr, 1}}));
    ASSERT_EQ(asked.shown.size(), 1u);
    // The menu opens at the click's screen position, not at a client point.
    EXPECT_EQ(asked.shown[0].x, ScreenPoint(200, -10).x);
    EXPECT_EQ(asked.shown[0].y, ScreenPoint(200, -10).y);
    EXPECT_EQ(asked.component, tree);
    EXPECT_EQ(tree->hintsCancelled, 1);
    EXPECT_FALSE(tree->TreeStates() & tsScrollPending);
    EXPECT_EQ(Columns().HoverIndex(), NoColumn);
    // The header's own menu comes first; a menu that goes away is forgotten.
    Header().SetPopupMenu(&own);
    Send(WM_NCRBUTTONUP, HTBORDER, Screen(300, -10));
    EXPECT_EQ(own.shown.size(), 1u);
    // Still one: with a menu of its own, the header does not pop up the one the handler offers.
    EXPECT_EQ(asked.shown.size(), 1u);
    // Three right clicks, three header clicks, whether or not a menu followed.
    EXPECT_EQ(clicks, 3);
    {
        auto* passing = new RecordingMenu(form.get());
        Header().SetPopupMenu(passing);
        delete passing;
    }
    // The header must drop its pointer when the menu is destroyed, or the next right click would
    // use a freed object.
    EXPECT_EQ(Header().PopupMenu(), nullptr);
    tree->OnGetPopupMenu = nullptr;
    tree->OnHeaderClick = nullptr;
}

// Compares real screen pixels. After step k of a widening by 64, what lay right of the border must
// have moved 2k pixels to the right, in the header and in the rows alike.
TEST_F(HeaderMouse, WidthChangeSlidesTheHeaderAndTheRowsOnTheScreen)
{
    UpdateWindow(Window());
    // RDW_FRAME includes the non-client part, where the header is drawn. The lines read as
    // "before" must already show the finished window.
    RedrawWindow(Window(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    RECT window{};
    GetWindowRect(Window(), &window);
    const POINT origin = ScreenPoint(0, 0);
    // A window DC has its origin at the window's corner, so client positions need these offsets
    // added.
    const int clientLeft = origin.x - window.left, clientTop = origin.y - window.top;
    // Lines through the captions and through the first row, right of column 0's border.
    const int border = clientLeft + 170;
    tree->lineLeft = border;
    tree->lineRight = clientLeft + tree->ClientWidth();
    HDC dc = GetWindowDC(Window());
    // The first line runs 11 pixels above the client area, through the header, and the second 10
    // pixels below its top, through the first row.
    for (int y : {clientTop - 11, clientTop + 10})
        tree->lines.push_back({y, tree->ReadLine(dc, y), {}});
    ReleaseDC(Window(), dc);
    const auto started = std::chrono::steady_clock::now();
    Columns().AnimatedResize(0, 170 + 64); // 32 steps of 2 pixels
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(Columns()[0].Width(), 234);
    EXPECT_GE(elapsed, std::chrono::milliseconds(32)) << "a pause after each step";
    const ui::Color treeColor = ui::ColorToRGB(tree->GetColor());
    for (const HeaderTree::Line& line : tree->lines) {
        ASSERT_EQ(line.steps.size(), 32u);
        const size_t width = line.before.size();
        // On a line of one colour a shift could not be seen, and the comparison below would hold
        // even if nothing moved.
        EXPECT_GT(std::set<COLORREF>(line.before.begin(), line.before.end()).size(), 2u) << "a line with content";
        for (size_t k = 1; k <= 32; ++k) {
            const std::vector<COLORREF>& now = line.steps[k - 1];
            const size_t moved = 2 * k;
            // The rows' first 2 pixels took the tree's colour before the first step, and are carried along.
            const size_t filled = line.y > clientTop ? moved + 2 : 0;
            // Example for step 3: moved is 6, so in the header pixel 6 must equal the old pixel 0.
            // In the rows filled is 8, so the comparison starts with pixel 8 against the old pixel
            // 2.
            for (size_t x = std::max(moved, filled); x < width; ++x)
                ASSERT_EQ(now[x], line.before[x - moved]) << "y " << line.y << " step " << k << " x " << x;
            // Runs for the rows' line alone, because filled is 0 for the header's line.
            for (size_t x = 0; x < filled; ++x)
                ASSERT_EQ(now[x], COLORREF(treeColor)) << "uncovered rows take the tree's colour, step " << k;
        }
    }
    // Shrinking slides them back; a double-click on a border fits its column animated.
    for (HeaderTree::Line& line : tree->lines)
        line.steps.clear();
    Columns().AnimatedResize(0, 170);
    EXPECT_EQ(tree->lines[0].steps.size(), 32u);
    // Makes the column wider than its content needs, so the double-click has a distance to
    // animate.
    Columns()[1].SetWidth(150);
    Pump();
    // Keeps just the header's line; the steps are counted from here on and no longer compared by
    // pixel.
    tree->lines.resize(1);
    tree->lines[0].steps.clear();
    Send(WM_NCLBUTTONDBLCLK, HTBORDER, Screen(170 + 150, -10));
    // The fit must take off more than 32 pixels, and it still uses 32 steps, as the change by 64
    // did.
    EXPECT_LT(Columns()[1].Width(), 150 - 32);
    EXPECT_EQ(tree->lines[0].steps.size(), 32u);

    // A column whose border is scrolled out of sight slides the whole client width, and nothing of
    // the window's edge left of it.
    Columns()[3].SetWidth(400);
    tree->SetOffsetX(-200);
    RedrawWindow(Window(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    // The whole of column 0 lies left of the client area. Otherwise the slide would begin at its
    // border and not at the client's edge.
    ASSERT_LT(Columns()[0].Left() + Columns()[0].Width(), 0);
    // Starts 2 pixels left of the client area: indices 0 and 1 are the window's edge, which must
    // stay as it is, and index 2 is the first client pixel.
    tree->lineLeft = clientLeft - 2;
    dc = GetWindowDC(Window());
    tree->lines = {{clientTop + 10, tree->ReadLine(dc, clientTop + 10), {}}};
    ReleaseDC(Window(), dc);
    Columns().AnimatedResize(0, Columns()[0].Width() + 64);
    const HeaderTree::Line& line = tree->lines[0];
    ASSERT_EQ(line.steps.size(), 32u);
    const std::vector<COLORREF>& last = line.steps.back();
    EXPECT_EQ(last[0], line.before[0]);
    EXPECT_EQ(last[1], line.before[1]);
    EXPECT_EQ(last[2], COLORREF(treeColor));
    // Skips 2 edge pixels, the 64 uncovered ones and the 2 filled before the first step. The first
    // comparison is pixel 68 against the old pixel 4.
    for (size_t x = 2 + 64 + 2; x < last.size(); ++x)
        ASSERT_EQ(last[x], line.before[x - 64]) << x;
}

// The image is made while the header is scrolled by 100 and then compared, pixel by pixel, with
// the same cell in a header painted without scrolling.
TEST_F(HeaderMouse, DraggedColumnsImageIsItsCellWhileTheHeaderIsScrolled)
{
    const TVTDragImage& image = tree->ColumnDragImage();
    EXPECT_EQ(image.Transparency(), 140);
    EXPECT_EQ(image.PreBlendBias(), -50);
    EXPECT_EQ(image.PostBlendBias(), 0);
    EXPECT_FALSE(image.Fade());
    Columns()[3].SetWidth(400);
    tree->SetOffsetX(-100);
    Pump();
    ASSERT_EQ(tree->EffectiveOffsetX(), 100);
    // Column 2 lies at 250..310 unscrolled, 150..210 on the screen.
    tree->captureDragPaintWidth = 60;
    // Screen x 170 plus the scroll of 100 is 270 in the header, which lies in column 2 (250 to
    // 310).
    Send(WM_NCLBUTTONDOWN, HTBORDER, Screen(170, -10));
    Send(WM_MOUSEMOVE, MK_LBUTTON, Client(200, -10));
    ASSERT_TRUE(Header().States() & hsDragging);
    EXPECT_EQ(Columns().DragIndex(), 2);
    Send(WM_KEYDOWN, VK_ESCAPE, 1);
    ASSERT_TRUE(tree->dragPaint);
    ASSERT_EQ(tree->dragPaint->Width(), 60);
    // The same header painted unscrolled: the column's cell at its unscrolled left edge.
    const int height = Header().Height();
    ui::Bitmap whole(800, height, ui::pf32bit);
    // The last argument is the horizontal offset. With 0, column 2 is painted at x 250, where the
    // comparison below looks for it.
    tree->PaintHeaderInto(whole.Canvas().Handle(), TRect{0, 0, Columns().TotalWidth(), height}, 0);
    int differing = 0;
    // Differences are counted instead of asserted one by one, so a failure reports a single number
    // for the whole cell.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 60; ++x)
            differing += tree->dragPaint->PixelColor(x, y) != whole.PixelColor(250 + x, y);
    EXPECT_EQ(differing, 0);
}

TEST_F(HeaderMouse, HeaderFontIsItsOwnUntilItFollowsTheTree)
{
    HeaderTree plain(form.get());
    EXPECT_TRUE(plain.HeaderFont().SameAs(ui::Font())) << "a new tree's header has the default font";
    EXPECT_FALSE(plain.Header().ParentFont());

    tree->Font().SetHeight(-20);
    // The tree's font went to -20, and the header's kept its own height because it does not follow
    // the tree yet.
    EXPECT_EQ(tree->HeaderFont().Height(), -12);
    Header().SetParentFont(true);
    EXPECT_EQ(tree->HeaderFont().Height(), -20) << "switched on: the tree's font at once";
    ui::Font own;
    own.SetHeight(-16);
    // Giving the header a font of its own also switches ParentFont off, which is why the tree's
    // next change to -22 does not reach it.
    tree->SetHeaderFont(own);
    EXPECT_FALSE(Header().ParentFont());
    EXPECT_EQ(tree->HeaderFont().Height(), -16);
    tree->Font().SetHeight(-22);
    EXPECT_EQ(tree->HeaderFont().Height(), -16);

    // A change of the font repaints the header.
    Pump();
    // Reset after the pending messages were handled, so a paint left over from the earlier changes
    // isn't counted for the colour change.
    tree->windowHeaderPaints = 0;
    tree->HeaderFont().SetColor(ui::clRed);
    Pump();
    EXPECT_GT(tree->windowHeaderPaints, 0);

    // Assign copies it whole, and scaling the tree scales it.
    tree->HeaderFont().SetCharset(CHINESEBIG5_CHARSET);
    tree->HeaderFont().SetQuality(ANTIALIASED_QUALITY);
    // The charsets must differ beforehand, or the check after Assign would pass without anything
    // being copied.
    ASSERT_NE(plain.HeaderFont().Charset(), CHINESEBIG5_CHARSET);
    plain.Header().Assign(Header());
    EXPECT_EQ(plain.HeaderFont().Height(), -16);
    EXPECT_EQ(plain.HeaderFont().FontColor(), ui::clRed);
    EXPECT_EQ(plain.HeaderFont().Charset(), CHINESEBIG5_CHARSET);
    EXPECT_EQ(plain.HeaderFont().Quality(), ANTIALIASED_QUALITY);
    auto& options = tree->TreeOptions();
    options.SetAutoOptions(TVTAutoOptions(options.AutoOptions() | toAutoChangeScale));
    tree->ChangeScale(3, 2);
    // Scaled by 3/2, from -16 to -24.
    EXPECT_EQ(tree->HeaderFont().Height(), -24);
}

// A column without its own colour takes the tree's, including one added after the tree's colour
// was set; a column given a colour keeps it.
TEST_F(HeaderMouse, ColumnsFollowTheTreesColour)
{
    Columns()[1].SetColor(ui::clYellow);
    tree->SetColor(ui::clAqua);
    EXPECT_EQ(ui::Color(Columns()[0].Color()), ui::clAqua);
    EXPECT_EQ(ui::Color(Columns()[1].Color()), ui::clYellow) << "a column of its own colour";
    EXPECT_EQ(ui::Color(Columns().Add().Color()), ui::clAqua);
}

TEST_F(HeaderMouse, MovingAColumnEndsTheEdit)
{
    auto& options = tree->TreeOptions();
    options.SetMiscOptions(TVTMiscOptions(options.MiscOptions() | toEditable));
    tree->SetFocus();
    // Column 1 is edited, and the same column is moved below. Both assertions guard the final
    // check, which would hold trivially if no edit had started.
    ASSERT_TRUE(tree->EditNode(tree->GetFirst(), 1));
    ASSERT_TRUE(tree->IsEditing());
    Columns()[1].SetPosition(3);
    EXPECT_FALSE(tree->IsEditing());
}

} // namespace
} // namespace treeview::test
