// Hints of the tree: which hint the tree agrees to (CM_HINTSHOW), how long the application waits
// (CM_HINTSHOWPAUSE), and the tree's hint window that sizes, paints and animates it.
#include "treeview/tree_hint.h"

#include "treeview/draw_tree.h"
#include "treeview/string_tree.h"
#include "ui/application.h"
#include "ui/form.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace treeview {
namespace {

bool g_animation_stopped = true; // no hint window yet: nothing animates
// Every tree hint window of the process (the application's, and any a program made itself), so
// that a tree going can be forgotten by each.
std::vector<TVirtualTreeHintWindow*> g_hint_windows;

// Right and bottom are exclusive: a rectangle from 10 to 20 holds 10 but not 20. An empty
// rectangle holds no point at all, so a reset m_last_hint_rect matches no cursor position.
bool PointIn(const TRect& r, TPoint p) { return p.X >= r.Left && p.X < r.Right && p.Y >= r.Top && p.Y < r.Bottom; }

bool IsKeyboardMessage(UINT m) { return m >= WM_KEYFIRST && m <= 0x109; }

// The window of the outermost form around a control, or null when the control sits on none.
HWND OuterFormWindow(ui::Control* control)
{
    ui::Form* form = nullptr;
    // The walk does not stop at the first form: each further one found replaces it, so a form
    // placed inside another yields the outer one.
    for (ui::Control* c = control; c; c = c->Parent())
        if (auto* f = dynamic_cast<ui::Form*>(c))
            form = f;
    return form ? form->HandleIfAllocated() : nullptr;
}

// The window's own mapping: the frame and the header lie between the window's and the client
// area's origins.
POINT ToScreen(TCustomVirtualTreeControl* tree, POINT p)
{
    ::ClientToScreen(tree->Handle(), &p);
    return p;
}

} // namespace

// ---- The tree's side ----

ui::HintWindowClass TCustomVirtualTreeControl::TreeHintWindowClass() const { return &TVirtualTreeHintWindow::Make; }

void TCustomVirtualTreeControl::CancelHint() { ui::App().CancelHint(); }

// Returns true when the message was answered here and its Result set. CM_MOUSELEAVE and
// WM_NCDESTROY are acted on but still return false, just as messages this method does not know.
bool TCustomVirtualTreeControl::HandleHintMessage(ui::Message& message)
{
    switch (message.Msg) {
    case ui::CM_HINTSHOWPAUSE: {
        auto& pause = *reinterpret_cast<unsigned*>(message.LParam);
        POINT p{};
        GetCursorPos(&p);
        ::ScreenToClient(Handle(), &p);
        TVTHeader& header = Header();
        // In tooltip mode the hint comes without a wait wherever the cursor is. Otherwise the wait
        // is dropped only over a header that shows hints, and only while the animation stop flag
        // is set.
        if ((TVirtualTreeHintWindow::AnimationStopped() && header.UseColumns() && (header.Options() & hoShowHint) &&
             header.InHeader(TPoint{p.x, p.y})) ||
            HintMode() == hmTooltip)
            pause = 0;
        message.Result = 0;
        return true;
    }
    case ui::CM_MOUSELEAVE:
        if (TCustomVirtualTreeControl* tree = m_hint_data.Tree)
            tree->m_last_hint_rect = TRect{};
        // Forgetting the rectangle lets the same cell or header offer its hint again when the
        // mouse comes back; otherwise the test against it in CM_HINTSHOW would refuse.
        m_last_hint_rect = TRect{};
        ChangeStates(0, tsHint);
        return false;
    case WM_NCDESTROY:
        // A hint animation of this tree must not outlive the window it reads.
        if (TreeStates() & tsInAnimation)
            TVirtualTreeHintWindow::SetAnimationStopped(true);
        return false;
    case ui::CM_HINTSHOW:
        break;
    default:
        return false;
    }

    ui::HintInfo& info = *reinterpret_cast<ui::HintInfo*>(message.LParam);
    // The answer is a refusal until the end of the method decides otherwise; the early return for
    // a rectangle already offered relies on this value.
    message.Result = 1;
    // The application asks from its own loop, past the window procedure: the handlers asked for
    // the cell's rectangle and margin may delete the node under the cursor.
    ReleaseScope releaseScope(*this);
    const TPoint cursor{info.CursorPos.x, info.CursorPos.y};
    // The hint of this rectangle was offered already.
    if (PointIn(m_last_hint_rect, cursor))
        return true;
    THitInfo hit;
    GetHitTestInfoAt(cursor.X, cursor.Y, true, hit);

    bool showOK;
    if (IsEditing()) {
        // While a node is being edited, that node gets no hint over its cells; other nodes still
        // may.
        showOK = hit.HitNode != FocusedNode();
    } else {
        showOK = Focused();
        if (HWND form = OuterFormWindow(this)) {
            HWND active = GetActiveWindow();
            showOK = active == form || active != nullptr;
        }
    }
    TVTHeader& header = Header();
    TVirtualTreeColumns& columns = header.Columns();
    LRESULT result = 1;
    bool show = false;
    TColumnIndex column = NoColumn;
    PVirtualNode node = nullptr;
    // No hint while the mouse is captured, something is dragged, selected by mouse or scrolled, or
    // the header is in any state of its own. From here on result 0 means a hint is agreed to, and
    // show means it comes up in the tree's own window.
    if (!GetCapture() && ShowHint() && !Dragging() && !IsMouseSelecting() &&
        !(TreeStates() & tsScrolling) && header.States() == 0 && showOK) {
        result = 0;
        // Only a placeholder: the tree's hint window takes its text from the hint data, and
        // CalcHintRect ignores the string passed to it.
        info.HintStr.assign(1, u' ');
        if (header.UseColumns() && (header.Options() & hoShowHint) && header.InHeader(cursor)) {
            info.CursorRect = RECT{0, -header.Height(), ClientWidth(), 0};
            int left = 0, right = 0;
            // The header lies above the client area at negative y, while the columns count from
            // the header's top. With a header 20 high, a cursor at y -5 is looked up at 15.
            column = columns.ColumnAndBoundsAt(TPoint{cursor.X, cursor.Y + header.Height()}, left, right);
            if (column >= 0) {
                info.CursorRect.left = left;
                info.CursorRect.right = right;
            }
            POINT bottom = ToScreen(this, POINT{0, info.CursorRect.bottom});
            info.HintPos.y = std::max<LONG>(info.HintPos.y, bottom.y);
            if (column < 0 || (TreeStates() & tsLeftButtonDown)) {
                result = 1;
            } else {
                // CalcHintRect prefers DefaultHint to any text of a node, so the column's hint is
                // shown as it is. A column without a hint text refuses.
                m_hint_data.DefaultHint = columns[column].Hint();
                show = !m_hint_data.DefaultHint.empty();
                if (!show)
                    result = 1;
            }
        } else if (HintMode() == hmDefault) {
            const core::String& hint = Hint();
            // Only the part before the bar is shown: "Save|Saves the file" gives "Save", and a
            // text without a bar is taken whole. show stays false with result 0, so the hint is
            // agreed to but neither the tree's window class nor its hint data is handed over.
            info.HintStr = hint.substr(0, hint.find(u'|'));
        } else if (hit.HitNode && hit.HitColumn >= NoColumn) {
            node = hit.HitNode;
            column = hit.HitColumn;
            if (auto* drawTree = dynamic_cast<TCustomVirtualDrawTree*>(this)) {
                m_hint_data.HintRect = TRect{};
                // A draw tree has no text to measure, so the size is asked for here and travels in
                // the hint data to CalcHintRect. A size left empty means no hint.
                drawTree->QueryHintSize(node, column, m_hint_data.HintRect);
                const TRect& r = m_hint_data.HintRect;
                show = r.Right > r.Left && r.Bottom > r.Top;
            } else {
                show = true;
            }
            if (!show) {
                result = 1;
            } else {
                int left = 0, right = ClientWidth();
                if (column > NoColumn) {
                    columns.GetColumnBounds(column, left, right);
                    // A cell's text may run on over empty cells to its right. If the column spans
                    // 0 to 100 and the next visible one, empty for this node, ends at 160, right
                    // becomes 160 and a text ending at 150 does not count as clipped at the
                    // column.
                    if (TreeOptions().AutoOptions() & toAutoSpanColumns) {
                        for (TColumnIndex next = columns.GetNextVisibleColumn(column);
                             next > NoColumn && IsCellEmpty(node, next); next = columns.GetNextVisibleColumn(next)) {
                            int nextLeft = 0, nextRight = 0;
                            columns.GetColumnBounds(next, nextLeft, nextRight);
                            right = nextRight;
                        }
                    }
                }
                m_hint_data.DefaultHint.clear();
                if (HintMode() == hmTooltip) {
                    TRect r;
                    if (!treeview::HasState(node, vsMultiline)) {
                        r = GetDisplayRect(node, column, true, true, true);
                        TPoint margin = QueryContentMargin(node, column, ccmtBottomRightOnly, nullptr);
                        // The tooltip comes only when the cursor is on the text and some side of
                        // it is cut off by the column or the client area. With right at 100 in a
                        // wider client area the limit is 99: a text ending at 95 with a margin of
                        // 4 still fits, one ending at 96 does not.
                        show = PointIn(r, cursor) && cursor.X >= left && cursor.X <= right &&
                               (r.Right + margin.X > std::min(right - 1, ClientWidth()) || r.Left < std::max(left, 0) ||
                                r.Bottom + margin.Y > ClientHeight() || r.Top < 0);
                    } else {
                        // For a multiline node only the hit on the label is tested here. Whether
                        // the wrapped text fits its cell is found out in CalcHintRect, which
                        // returns an empty rectangle if it does.
                        show = (hit.HitPositions & hiOnItemLabel) != 0;
                        if (show)
                            r = GetDisplayRect(node, column, true, false, false);
                    }
                    if (show) {
                        // The tooltip starts at the top left of the text itself, so that it lies
                        // over the cell, unlike an ordinary hint, which goes below the row.
                        info.HintPos = ToScreen(this, POINT{r.Left, r.Top});
                        info.CursorRect = RECT{r.Left, r.Top, r.Right, r.Bottom};
                    } else {
                        result = 1;
                    }
                } else {
                    TRect row = GetDisplayRect(node, column, false, false, false);
                    info.CursorRect = RECT{left, row.Top, right, row.Bottom};
                    POINT bottom = ToScreen(this, POINT{0, row.Bottom});
                    // Two pixels below the row.
                    info.HintPos.y = std::max<LONG>(info.HintPos.y, bottom.y) + 2;
                }
            }
        } else if (HintMode() == hmHintAndDefault) {
            // Reached when the cursor is over no node: the control's own hint stands in, but as
            // DefaultHint, so it appears in the tree's window and not as a plain hint.
            const core::String& hint = Hint();
            m_hint_data.DefaultHint = hint.substr(0, hint.find(u'|'));
            show = !m_hint_data.DefaultHint.empty();
            if (!show)
                result = 1;
        } else {
            result = 1;
        }
    }
    // The handlers asked above for size, margin and rectangle may have deleted the node; its
    // pointer must not get into the hint data then.
    if (IsDeletedNode(node)) {
        show = false;
        result = 1;
    }
    // A plain hint (show false, result 0) also resets the rectangle, so it is asked for anew at
    // every request.
    if (!show || result != 0) {
        m_last_hint_rect = TRect{};
    } else {
        info.HintWindowClass = TreeHintWindowClass();
        m_hint_data.Tree = this;
        m_hint_data.Column = column;
        m_hint_data.Node = node;
        m_last_hint_rect = TRect{info.CursorRect.left, info.CursorRect.top, info.CursorRect.right,
                                 info.CursorRect.bottom};
        // This points at a member of the tree, which the next request overwrites; the hint window
        // therefore works on a copy it makes in CalcHintRect.
        info.HintData = &m_hint_data;
    }
    if (result != 0)
        ChangeStates(0, tsHint);
    else
        ChangeStates(tsHint, 0);
    message.Result = result;
    return true;
}

// ---- The hint window ----

THintAnimationType EffectiveAnimationType(THintAnimationType type)
{
    if (type != hatSystemDefault)
        return type;
    // Both start as FALSE, so a failed query counts as switched off: no animation if the first
    // fails, a slide if only the second does.
    BOOL animation = FALSE, fade = FALSE;
    SystemParametersInfoW(SPI_GETTOOLTIPANIMATION, 0, &animation, 0);
    if (!animation)
        return hatNone;
    SystemParametersInfoW(SPI_GETTOOLTIPFADE, 0, &fade, 0);
    return fade ? hatFade : hatSlide;
}

bool TVirtualTreeHintWindow::AnimationStopped() { return g_animation_stopped; }
void TVirtualTreeHintWindow::SetAnimationStopped(bool value) { g_animation_stopped = value; }

TVirtualTreeHintWindow::TVirtualTreeHintWindow(core::Component* owner) : ui::HintWindow(owner)
{
    m_background.SetPixelFormat(ui::pf32bit);
    m_draw_buffer.SetPixelFormat(ui::pf32bit);
    m_target.SetPixelFormat(ui::pf32bit);
    g_animation_stopped = false;
    // The list holds plain pointers and owns nothing; the destructor must take the window out
    // again, or TreeFreed would reach a dead one.
    g_hint_windows.push_back(this);
}

TVirtualTreeHintWindow::~TVirtualTreeHintWindow()
{
    *m_alive = false;
    g_hint_windows.erase(std::remove(g_hint_windows.begin(), g_hint_windows.end(), this), g_hint_windows.end());
    g_animation_stopped = true;
}

std::unique_ptr<ui::HintWindow> TVirtualTreeHintWindow::Make() { return std::make_unique<TVirtualTreeHintWindow>(); }

void TVirtualTreeHintWindow::CreateParams(ui::CreateParamsRec& params)
{
    ui::HintWindow::CreateParams(params);
    // Replaces the inherited style, frame included, because the border is drawn as part of the
    // picture. A client edge would also make the client area smaller than the bitmaps, which are
    // sized to the whole window.
    params.Style = WS_POPUP;
    params.ExStyle &= ~DWORD(WS_EX_CLIENTEDGE);
}

THintAnimationType TVirtualTreeHintWindow::Animation() const
{
    // Without a tree there is no animation. ActivateHint relies on this when it uses the tree in
    // its fade and slide cases without testing it.
    return m_hint_data.Tree ? EffectiveAnimationType(m_hint_data.Tree->HintAnimation()) : hatNone;
}

// Takes over the hint data, settles font, text and line breaking in it for the later paint, and
// returns the window's size. An empty rectangle means there is nothing to show, and ActivateHint
// turns it into a cancelled hint.
RECT TVirtualTreeHintWindow::CalcHintRect(int maxWidth, const core::String& hint, void* data)
{
    (void)hint;
    if (!data)
        return RECT{};
    m_hint_data = *static_cast<const TVTHintData*>(data);
    TCustomVirtualTreeControl* tree = m_hint_data.Tree;
    if (!tree)
        return RECT{};
    PVirtualNode node = m_hint_data.Node;
    const TColumnIndex column = m_hint_data.Column;
    // The application asks for the size from its own loop, outside any call of the tree, and the
    // font and text handlers asked below may delete the node: the scope keeps its block until this
    // is done, and a hint about a node that went is none.
    const TBaseVirtualTree::ReleaseScope releaseScope(*tree);
    const TBaseVirtualTree::Lifeline treeLife(*tree);
    // Must be asked after each call that can run a handler. The tree is tested first, since the
    // node means nothing once its tree is gone.
    auto nodeWent = [&] {
        if (!treeLife.Alive()) {
            m_hint_data = TVTHintData{};
            return true;
        }
        if (node && IsDeletedNode(node)) {
            m_hint_data.Node = nullptr;
            return true;
        }
        return false;
    };
    // The size came from QueryHintSize in CM_HINTSHOW. Header hints of a draw tree have no node
    // and go on to be measured as text.
    if (node && dynamic_cast<TCustomVirtualDrawTree*>(tree)) {
        const TRect& r = m_hint_data.HintRect;
        return RECT{r.Left, r.Top, r.Right, r.Bottom};
    }
    TVirtualTreeColumns& columns = tree->Header().Columns();
    bool rtl;
    if (columns.IsValidColumn(column)) {
        m_hint_data.Alignment = columns[column].Alignment();
        m_hint_data.BidiMode = columns[column].BiDiMode();
        rtl = columns[column].UseRightToLeftReading();
    } else {
        m_hint_data.Alignment = tree->Alignment();
        m_hint_data.BidiMode = tree->BiDiMode();
        rtl = tree->UseRightToLeftReading();
    }
    if (rtl && m_hint_data.Alignment != taCenter)
        m_hint_data.Alignment = m_hint_data.Alignment == taLeftJustify ? taRightJustify : taLeftJustify;

    const bool tooltip = node && tree->HintMode() == hmTooltip;
    auto* stringTree = dynamic_cast<TCustomVirtualStringTree*>(tree);
    // Serves only to provide a device context to measure with.
    ui::Bitmap scratch(1, 1, ui::pf32bit);
    TCanvas canvas(scratch.Canvas().Handle());
    if (tooltip) {
        canvas.Font().Assign(tree->Font());
        if (stringTree) {
            FontWatch watch(*stringTree, canvas);
            // Lets the tree set the font this cell is painted with, so that the measured size
            // matches the text in the cell.
            stringTree->PrepareTextPaint(node, &canvas, column, ttNormal);
        }
    } else {
        AssignHintFont(canvas.Font());
    }
    HDC dc = canvas.Handle();
    // The old font must go back into the context before the canvas and its font are destroyed,
    // hence the SelectObject call ahead of each return below.
    HGDIOBJ oldFont = SelectObject(dc, canvas.Font().Handle());
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    m_text_height = metrics.tmHeight;

    // The text calls below receive this by reference and may choose a style; a tooltip still left
    // at hlbDefault afterwards gets one from the node's vsMultiline state.
    m_hint_data.LineBreakStyle = hlbDefault;
    if (nodeWent())
        m_hint_data.HintText.clear();
    else if (!m_hint_data.DefaultHint.empty())
        m_hint_data.HintText = m_hint_data.DefaultHint;
    else if (stringTree && node)
        m_hint_data.HintText = tooltip ? stringTree->NodeTooltipText(node, column, m_hint_data.LineBreakStyle)
                                       : stringTree->NodeHintText(node, column, m_hint_data.LineBreakStyle);
    else
        m_hint_data.HintText.clear();
    if (nodeWent())
        m_hint_data.HintText.clear();
    RECT result{};
    if (m_hint_data.HintText.empty()) {
        SelectObject(dc, oldFont);
        return result;
    }
    std::wstring text(m_hint_data.HintText.begin(), m_hint_data.HintText.end());
    if (tooltip) {
        if (m_hint_data.LineBreakStyle == hlbDefault)
            m_hint_data.LineBreakStyle = treeview::HasState(node, vsMultiline) ? hlbForceMultiLine : hlbForceSingleLine;
        TRect r;
        if (m_hint_data.LineBreakStyle == hlbForceMultiLine) {
            r = tree->GetDisplayRect(node, column, true, false);
            RECT measured{r.Left, r.Top, r.Right, r.Bottom};
            DrawTextW(dc, text.c_str(), int(text.size()), &measured, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
            if (rtl)
                r.Left = measured.left - tree->TextMargin() + 1;
            else
                r.Right = measured.right + tree->TextMargin();
            r.Bottom = measured.bottom;
            ++r.Right;
            int columnWidth = tree->ClientWidth();
            if (columns.IsValidColumn(column))
                columnWidth = columns[column].Width();
            // A text that fits its cell needs no tooltip.
            if (int(tree->NodeHeight(node)) + 2 >= r.Bottom - r.Top && columnWidth + 2 >= r.Right - r.Left && r.Left >= 0 &&
                r.Top >= 0 && tree->ClientWidth() + 3 >= r.Right && tree->ClientHeight() + 3 >= r.Bottom) {
                SelectObject(dc, oldFont);
                return RECT{};
            }
        } else {
            // A single-line tooltip is not measured: it takes the size of the rectangle last
            // offered, less one pixel at the bottom if horizontal grid lines are on.
            r = tree->LastHintRect();
            if (tree->TreeOptions().PaintOptions() & toShowHorzGridLines)
                --r.Bottom;
        }
        // Leaves one pixel around the cell's text for the border. A rectangle 100 by 18 gives -1,
        // -1, 101, 19, which is 102 by 20.
        result = RECT{-1, -1, r.Right - r.Left + 1, r.Bottom - r.Top + 1};
    } else {
        // The height given is one line, but DT_CALCRECT with word breaking extends it as needed. A
        // text measured at 80 by 13 with a text margin of 4 gives a window of 90 by 19.
        RECT r{0, 0, maxWidth, m_text_height};
        DrawTextW(dc, text.c_str(), int(text.size()), &r, DT_CALCRECT | DT_NOPREFIX | DT_WORDBREAK);
        r.bottom += 6;
        r.right += 2 * tree->TextMargin() + 2;
        result = r;
    }
    SelectObject(dc, oldFont);
    return result;
}

// Places the hidden window, captures the screen beneath it, shows it and builds the picture, then
// either runs the animation or leaves the drawing to the next paint. The capture has to come
// before the showing, or the hint would be blended with itself.
void TVirtualTreeHintWindow::ActivateHint(RECT rect, const core::String& hint)
{
    if (IsRectEmpty(&rect)) {
        ui::App().CancelHint();
        return;
    }
    TCustomVirtualTreeControl* tree = m_hint_data.Tree;
    // Already set when this call comes out of the messages that a running animation step lets
    // through. The state is cleared for the new animation, and the outer one is told to end at the
    // bottom of this method.
    const bool wasAnimating = tree && (tree->TreeStates() & tsInAnimation);
    if (wasAnimating)
        tree->ChangeStates(0, tsInAnimation);
    HWND window = Handle();
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    SetWindowPos(window, nullptr, rect.left, rect.top, width, height,
                 SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOZORDER);
    // On the desktop as a whole.
    const int dl = GetSystemMetrics(SM_XVIRTUALSCREEN), dt = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int dw = GetSystemMetrics(SM_CXVIRTUALSCREEN), dh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    // Right and bottom are corrected first, left and top last, so a hint larger than the desktop
    // keeps its top left corner visible. On a desktop from 0 to 1920, a hint 200 wide at 1800
    // moves to 1720.
    if (rect.top + height > dt + dh)
        rect.top = dt + dh - height;
    if (rect.left + width > dl + dw)
        rect.left = dl + dw - width;
    if (rect.top < dt)
        rect.top = dt;
    if (rect.left < dl)
        rect.left = dl;
    rect.right = rect.left + width;
    rect.bottom = rect.top + height;
    SetBounds(rect.left, rect.top, width, height);
    // All three bitmaps must have the same size, because InternalPaint and PutOnWindow take the
    // size from m_draw_buffer alone.
    m_background.SetSize(width, height);
    m_draw_buffer.SetSize(width, height);
    m_target.SetSize(width, height);
    // The captured screen must show the tree as it is now.
    if (tree && tree->HandleAllocated())
        UpdateWindow(tree->HandleIfAllocated());
    HDC screen = GetDC(nullptr);
    BitBlt(m_background.Canvas().Handle(), 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    ReleaseDC(nullptr, screen);
    SetWindowPos(window, HWND_TOPMOST, rect.left, rect.top, width, height, SWP_SHOWWINDOW | SWP_NOACTIVATE);
    m_paint_steps = 0;
    // The picture is built once; animation steps only compose it with the background.
    InternalPaint(0, -1);
    // The steps let messages through: one of them may free the tree or this window (another
    // control's hint of another window class), and neither is touched once it went.
    const std::shared_ptr<const bool> alive = m_alive;
    auto animate = [this, alive](int step, int stepSize) { return *alive && AnimationStep(step, stepSize); };
    std::optional<TBaseVirtualTree::Lifeline> treeLife;
    if (tree)
        treeLife.emplace(*tree);
    switch (Animation()) {
    case hatFade:
        ValidateRect(window, nullptr);
        tree->RunAnimation(255, 2 * tree->AnimationDuration(), animate);
        break;
    case hatSlide:
        // Drops the pending paint: in this mode Paint puts the whole picture on the window, which
        // would show the hint complete before it slides in.
        ValidateRect(window, nullptr);
        // One step for each row of pixels, where the fade counts to 255 and is given twice the
        // time.
        tree->RunAnimation(height, tree->AnimationDuration(), animate);
        break;
    default:
        InvalidateRect(window, nullptr, FALSE);
        break;
    }
    // Only locals and the global flag are read here, as the window itself may be gone. The state
    // set makes the next AnimationStep of the outer animation return false.
    if (wasAnimating && !g_animation_stopped && treeLife && treeLife->Alive())
        tree->ChangeStates(tsCancelHintAnimation, 0);
    (void)hint;
}

// Draws one step and returns false to end the animation. The conditions are read anew each time
// because the messages let through by the previous step may have hidden the window, stopped
// animations or dropped the tree from the hint data.
bool TVirtualTreeHintWindow::AnimationStep(int step, int stepSize)
{
    TCustomVirtualTreeControl* tree = m_hint_data.Tree;
    const bool go = !g_animation_stopped && HandleAllocated() && IsWindowVisible(HandleIfAllocated()) && tree &&
                    !(tree->TreeStates() & tsCancelHintAnimation);
    if (!go)
        return false;
    InternalPaint(step, stepSize);
    // Input reaches the application while the hint fades in.
    ui::App().ProcessMessages();
    // No member is read after the messages, since the window may have been destroyed by them; the
    // caller's lambda checks that before the next step.
    return true;
}

bool TVirtualTreeHintWindow::IsHintMsg(MSG& msg)
{
    const bool shown = HandleAllocated() && IsWindowVisible(HandleIfAllocated());
    bool result = ui::HintWindow::IsHintMsg(msg) && shown;
    // Keys and moves over the frame leave the hint up. During an animation a key goes on to the
    // loop, which dispatches it once.
    if (result && (msg.message == WM_NCMOUSEMOVE || IsKeyboardMessage(msg.message)))
        result = false;
    return result;
}

void TVirtualTreeHintWindow::NodeFreed(const TCustomVirtualTreeControl* tree, PVirtualNode node)
{
    if (m_hint_data.Tree != tree || m_hint_data.Node != node)
        return;
    // Cleared by hand, because hiding resets the hint data only if the window was visible.
    m_hint_data.Node = nullptr;
    if (ui::App().ActiveHintWindow() == this)
        ui::App().CancelHint();
    ReleaseHandle();
}

void TVirtualTreeHintWindow::TreeFreed(const TCustomVirtualTreeControl* tree)
{
    // The tree's pointer is only compared, never followed, so the tree may already be partly
    // destroyed.
    for (TVirtualTreeHintWindow* window : g_hint_windows) {
        if (window->m_hint_data.Tree != tree)
            continue;
        // Hiding forgets the data only when the window was shown: a hint that never came up (its
        // rectangle was empty) still names the tree.
        window->m_hint_data = TVTHintData{};
        if (ui::App().ActiveHintWindow() == window)
            ui::App().CancelHint();
        window->ReleaseHandle();
    }
}

void TVirtualTreeHintWindow::ReleaseHandle()
{
    // Only hides the window and keeps its handle for the next hint. If it was visible, the hiding
    // also brings WM_SHOWWINDOW, where the hint data is reset.
    if (HWND window = HandleIfAllocated())
        ShowWindow(window, SW_HIDE);
}

void TVirtualTreeHintWindow::WndProc(ui::Message& message)
{
    switch (message.Msg) {
    case WM_SETTEXT:
        message.Result = TRUE;
        return;
    case WM_ERASEBKGND:
        // The picture covers the whole window, so erasing first would only make it flicker.
        message.Result = 1;
        return;
    case WM_NCPAINT:
        message.Result = 0;
        return;
    case WM_SHOWWINDOW:
        if (!message.WParam) {
            // A hidden window ends its animation by its visibility; the flag is free for the next hint.
            m_hint_data = TVTHintData{};
            g_animation_stopped = false;
        }
        break;
    default:
        break;
    }
    ui::HintWindow::WndProc(message);
}

void TVirtualTreeHintWindow::Paint() { InternalPaint(0, 0); }

// Draws through a context of its own rather than that of a paint message, because animation steps
// come here outside any WM_PAINT.
void TVirtualTreeHintWindow::PutOnWindow(HDC source)
{
    HWND window = HandleIfAllocated();
    if (!window)
        return;
    HDC dc = GetDC(window);
    BitBlt(dc, 0, 0, m_draw_buffer.Width(), m_draw_buffer.Height(), source, 0, 0, SRCCOPY);
    ReleaseDC(window, dc);
}

// Called in three ways: with 0 and -1 it only builds the picture, with 0 and 0 (from Paint) it
// builds and shows it, and with a step size of 1 or more it composes the finished picture with the
// captured background.
void TVirtualTreeHintWindow::InternalPaint(int step, int stepSize)
{
    TCustomVirtualTreeControl* tree = m_hint_data.Tree;
    const int width = m_draw_buffer.Width(), height = m_draw_buffer.Height();
    if (width <= 0 || height <= 0)
        return;
    if (stepSize >= 1)
        ++m_paint_steps;
    if (step == 0 && stepSize <= 0) {
        ui::Canvas& buffer = m_draw_buffer.Canvas();
        PVirtualNode node = m_hint_data.Node;
        const TColumnIndex column = m_hint_data.Column;
        const bool tooltip = tree && node && tree->HintMode() == hmTooltip;
        int textTop = 2;
        if (tooltip) {
            auto* stringTree = dynamic_cast<TCustomVirtualStringTree*>(tree);
            TRect r;
            core::String text;
            buffer.Font().Assign(tree->Font());
            if (stringTree)
                stringTree->GetTextInfo(node, column, buffer.Font(), r, text);
            // Centres a single line in the window: with a height of 20 and a text from 3 to 16,
            // the top is (3 + 20 - 16) / 2 = 3.
            textTop = m_hint_data.LineBreakStyle == hlbForceMultiLine ? 1 : (r.Top + height - r.Bottom) / 2;
        } else {
            AssignHintFont(buffer.Font());
        }
        RECT r{0, 0, width, height};
        // The tree may be null once the hint data has been reset; the cast then gives null too,
        // and the text branch draws with its default margin.
        auto* drawTree = dynamic_cast<TCustomVirtualDrawTree*>(tree);
        if (drawTree && node) {
            TCanvas canvas(buffer.Handle());
            drawTree->DrawHint(&canvas, node, TRect{r.left, r.top, r.right, r.bottom}, column);
        } else {
            buffer.Font().SetColor(ui::clInfoText);
            buffer.SetPenColor(ui::clBlack);
            buffer.SetBrushColor(ui::clInfoBk);
            buffer.Rectangle(r);
            InflateRect(&r, -1, -1);
            UINT format = DT_NOPREFIX;
            const int margin = tree ? tree->TextMargin() : 2;
            if (m_hint_data.BidiMode != bdLeftToRight) {
                format |= DT_RIGHT | DT_RTLREADING;
                r.right -= margin - 1;
            } else {
                r.left += margin;
            }
            SetBkMode(buffer.Handle(), TRANSPARENT);
            r.top = textTop;
            if (node && m_hint_data.LineBreakStyle == hlbForceMultiLine)
                format |= DT_WORDBREAK;
            buffer.TextRect(r, m_hint_data.HintText, format);
        }
    }
    if (stepSize < 1) {
        // During a fade the window gets its content from the steps alone; a paint message putting
        // up the full picture in between would flash.
        if (stepSize == 0 && Animation() != hatFade)
            PutOnWindow(m_draw_buffer.Canvas().Handle());
        return;
    }
    if (Animation() == hatFade) {
        HDC target = m_target.Canvas().Handle();
        // The blend writes into its target, so each step starts from a fresh copy of the
        // background; otherwise the steps would add up and the hint turn opaque too early.
        BitBlt(target, 0, 0, width, height, m_background.Canvas().Handle(), 0, 0, SRCCOPY);
        // The step scale of 255 is stretched to an alpha scale of 256: step 255 gives 256, step
        // 100 gives 100.
        BlendBitmapArea(m_draw_buffer.Canvas().Handle(), target, RECT{0, 0, width, height}, POINT{0, 0},
                        bmConstantAlpha, MulDiv(step, 256, 255), 0);
        PutOnWindow(target);
    } else {
        HWND window = HandleIfAllocated();
        if (!window)
            return;
        // The lowest rows of the picture appear at the top of the window, so the hint seems to
        // slide down from its upper edge. At step 5 of a hint 20 high, picture rows 15 to 19 fill
        // window rows 0 to 4, and the background fills the rest.
        const int shown = std::min(step, height);
        HDC dc = GetDC(window);
        BitBlt(dc, 0, 0, width, shown, m_draw_buffer.Canvas().Handle(), 0, height - shown, SRCCOPY);
        BitBlt(dc, 0, shown, width, height - shown, m_background.Canvas().Handle(), 0, shown, SRCCOPY);
        ReleaseDC(window, dc);
    }
}

} // namespace treeview
