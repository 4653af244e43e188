// The extended border window: placing and showing the owner's picture behind the owner, its region,
// the hit test of the title, buttons and edges, the cursors, and the mouse over the shadow passed to
// the window underneath; and the steps of the frame that skinned forms and dialogs share.
#include "skin/windows/form/borderform.h"

#include "skin/engine/painting/commondata.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/engine/data/skinmanager.h"
#include "skin/engine/data/skintables.h"
#include "ui/application.h"

#include <algorithm>
#include <cstring>

namespace skin {

namespace {

// The cast to short keeps the sign: on a monitor left of the primary one the packed word 0xFFF6
// must read as -10, not 65526.
int PointX(LPARAM lp) { return short(LOWORD(DWORD(lp))); }
int PointY(LPARAM lp) { return short(HIWORD(DWORD(lp))); }

// The right and bottom edges are excluded, so two buttons that touch never both claim a point, and
// an empty rectangle holds none.
bool Holds(const Rect& r, POINT p) { return p.x >= r.Left && p.x < r.Right && p.y >= r.Top && p.y < r.Bottom; }

} // namespace

ToolPopupForm::ToolPopupForm(HWND owner) : ui::Form(nullptr), m_owner(owner)
{
    SetTag(-98);
    SetBorderStyle(ui::bsNone);
}

// The base class fills the record first, then these values override it. Dropping WS_EX_APPWINDOW
// and adding WS_EX_TOOLWINDOW keeps the window off the taskbar, and WS_EX_NOACTIVATE keeps a click
// from activating it.
void ToolPopupForm::CreateParams(ui::CreateParamsRec& params)
{
    ui::Form::CreateParams(params);
    params.WndParent = m_owner;
    params.ExStyle = (params.ExStyle & ~DWORD(WS_EX_APPWINDOW)) | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW;
}

TacBorderForm::TacBorderForm(BorderFormOwner* owner) : FOwner(owner)
{
    // The border window belongs to no window: an owned window would stay above its owner (the main
    // form would own its own border window).
    AForm = std::make_unique<ToolPopupForm>();
    // The form's own window method is kept because BorderProc hands on to it the messages it does
    // not consume, and the destructor puts it back.
    OldBorderProc = AForm->WindowProc();
    AForm->SetWindowProc([this](ui::Message& m) {
        // An exception must not travel through the system's window procedure, so it is caught here
        // and handed to the application.
        try {
            BorderProc(m);
        } catch (const std::exception& e) {
            ui::Application::Instance().HandleException(e);
        }
    });
    // The handle is created after the hook is set, so the creation messages already pass through
    // BorderProc. That method uses FOwner without a null test, which is why FOwner is set in the
    // initializer list.
    AForm->HandleNeeded();
}

TacBorderForm::~TacBorderForm()
{
    // The order matters: animations stop while the window still exists, then the original window
    // method returns, so that the messages sent while the form is destroyed no longer reach
    // BorderProc of an object that is going away.
    if (FOwner)
        FOwner->KillAnimations();
    if (AForm && OldBorderProc)
        AForm->SetWindowProc(OldBorderProc);
    AForm.reset();
}

// Never creates the window: the result is null until a handle exists.
HWND TacBorderForm::Handle() const { return AForm ? AForm->HandleIfAllocated() : nullptr; }

Rect TacBorderForm::ShadowSize() const { return skin::ShadowSize(FOwner->OwnerFrame()); }

// How far the picture reaches left of the owner's window. The extended border and shadow lie
// outside, while the system border is already part of the window rectangle and is taken off. With
// border 4, shadow 10 and system border 8 the result is 6.
int TacBorderForm::OffsetX() const
{
    const FormFrame f = FOwner->OwnerFrame();
    return ExBorderWidthOf(f) + ShadowSize().Left - SysBorderWidth(f, false);
}

// The same distance upwards. The extended title counts only when the owner has a caption, and the
// system border and caption are taken off because the window rectangle includes them: shadow 10,
// title 40, border 8 and caption 23 give 10 + 40 - 8 - 23 = 19.
int TacBorderForm::OffsetY() const
{
    const FormFrame f = FOwner->OwnerFrame();
    return ShadowSize().Top + (FOwner->OwnerCaptionHeight(false) != 0 ? ExTitleHeightOf(f) : 0) -
           SysBorderWidth(f, false) - FOwner->OwnerCaptionHeight(false);
}

// Turns a packed screen point into picture coordinates. The picture is laid from its own (0, 0) at
// the window's top left corner, so subtracting the window position is enough.
POINT TacBorderForm::ImagePoint(LPARAM screen) const
{
    RECT r{};
    GetWindowRect(Handle(), &r);
    return POINT{PointX(screen) - r.left, PointY(screen) - r.top};
}

// Gives the screen rectangle of the border window from the owner's window rectangle and the
// picture size. The picture's left and top edges go dx and dy outside the owner; with dx 6 and an
// owner at 100 the border starts at 94.
RECT TacBorderForm::PlaceFor(const RECT& owner, SIZE picture) const
{
    const FormFrame f = FOwner->OwnerFrame();
    const Rect s = ShadowSize();
    const int dy = f.SysExHeight ? SysBorderWidth(f, false) + s.Top + ExTitleExtra(f) : OffsetY();
    const int dx = ExBorderWidthOf(f) + s.Left - SysBorderWidth(f, false);
    int h = picture.cy;
    // For a maximized owner the window is made shorter than the picture, which cuts off the lower
    // shadow and border; the width stays that of the picture.
    if (f.Zoomed)
        h -= s.Bottom + SysBorderWidth(f, true);
    return RECT{owner.left - dx, owner.top - dy, owner.left - dx + picture.cx, owner.top - dy + h};
}

// Moves the border window around the owner, uploads the picture when it or the size has changed,
// and restores the place directly behind the owner. It does nothing while a call is already
// running or when the owner has no window.
void TacBorderForm::UpdateExBordersPos(bool redraw, BYTE blend)
{
    HWND owner = FOwner ? FOwner->OwnerHandle() : nullptr;
    RECT r{};
    if (!AForm || ExBorderShowing || !owner || !GetWindowRect(owner, &r))
        return;
    switch (FOwner->CheckShow()) {
    case BorderFormOwner::ShowCheck::Skip: return;
    case BorderFormOwner::ShowCheck::Hide: ShowWindow(Handle(), SW_HIDE); return;
    case BorderFormOwner::ShowCheck::SwitchOff: return;
    case BorderFormOwner::ShowCheck::Show: break;
    }
    // MoveWindow and SetWindowPos below can send WM_WINDOWPOSCHANGED to this window, and
    // BorderProc answers that by calling this method again. The flag ends the nested call at once,
    // and Reset clears it on each way out, early returns and exceptions included.
    ExBorderShowing = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{ExBorderShowing};
    TsCommonData* data = FOwner->OwnerSkinData();
    // A stale picture is repainted before CacheBmp is fetched, and redraw is forced because an
    // unchanged size alone would not cause an upload.
    if (data->BGChanged) {
        FOwner->PaintAll();
        redraw = true;
    }
    ui::Bitmap* picture = data->CacheBmp();
    // The layered window takes its transparency from the alpha byte of each pixel, so only a
    // 32-bit picture can be used.
    if (!picture || picture->Empty() || picture->GetPixelFormat() != ui::pf32bit)
        return;
    HWND h = Handle();
    // Topmost windows stand above all others, so the border of a topmost owner needs the same
    // style to stay its direct neighbour.
    if (GetWindowLongPtrW(owner, GWL_EXSTYLE) & WS_EX_TOPMOST)
        SetWindowLongPtrW(h, GWL_EXSTYLE, GetWindowLongPtrW(h, GWL_EXSTYLE) | WS_EX_TOPMOST);
    const RECT place = PlaceFor(r, SIZE{picture->Width(), picture->Height()});
    const int w = place.right - place.left, ph = place.bottom - place.top;
    RECT cur{};
    GetWindowRect(h, &cur);
    const bool changed = redraw || w != cur.right - cur.left || picture->Height() != cur.bottom - cur.top;
    // With these flags the SetWindowPos calls below change only the stacking order; position and
    // size come from MoveWindow alone.
    UINT flags = SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_NOSENDCHANGING;
    if (!redraw)
        flags |= SWP_NOREDRAW;
    MoveWindow(h, place.left, place.top, w, ph, FALSE);
    // A plain move keeps the uploaded picture, so nothing is uploaded unless redraw was asked for
    // or the size differs. During PassThrough the upload is skipped too, since SetWindowRgn below
    // would close the hole made there.
    if (LayeredWindowsAvailable() && changed && !acInMouseMsg) {
        BYTE alpha = blend;
        FOwner->OwnerAlphaBlend(alpha);
        // AC_SRC_ALPHA expects colours already multiplied by their alpha, which is how
        // CopyPremultipliedOutside writes them; the constant alpha then fades the whole picture.
        BLENDFUNCTION bf{AC_SRC_OVER, 0, alpha, AC_SRC_ALPHA};
        // WS_EX_LAYERED has to be set before the picture is uploaded, because the system accepts
        // layered content only for such a window.
        SetWindowLongPtrW(h, GWL_EXSTYLE, GetWindowLongPtrW(h, GWL_EXSTYLE) | WS_EX_NOACTIVATE | WS_EX_LAYERED);
        SetWindowPos(h, owner, 0, 0, 0, 0, flags);
        // The system owns the region after this call, so it is not deleted here. A null result of
        // MakeRgn removes the region and leaves the whole window visible.
        SetWindowRgn(h, MakeRgn(), FALSE);
        HDC screen = GetDC(nullptr);
        SIZE size{w, ph};
        POINT src{0, 0};
        // The null position leaves the window where MoveWindow put it.
        UpdateLayeredWnd(h, screen, nullptr, &size, picture->Canvas().Handle(), &src, 0x1FFFFFFF, &bf, ULW_ALPHA);
        ReleaseDC(nullptr, screen);
        // Shown in place: directly behind the owner, never activated.
        const UINT show = (flags & ~SWP_NOREDRAW) | SWP_SHOWWINDOW;
        if (blend == 0) {
            // The owner stays hidden while its border picture is prepared.
            const LONG_PTR style = GetWindowLongPtrW(owner, GWL_STYLE);
            // Only the style bit is taken off around the call and then restored from the saved
            // value; the owner is not hidden or shown through ShowWindow.
            SetWindowLongPtrW(owner, GWL_STYLE, style & ~LONG_PTR(WS_VISIBLE));
            SetWindowPos(h, owner, 0, 0, 0, 0, show);
            SetWindowLongPtrW(owner, GWL_STYLE, style);
        } else {
            SetWindowPos(h, owner, 0, 0, 0, 0, show);
        }
    } else {
        SetWindowPos(h, owner, 0, 0, 0, 0, flags);
    }
    // Showing or moving may have raised it: back directly behind the owner.
    if (GetWindow(h, GW_HWNDPREV) != owner)
        SetWindowPos(h, owner, 0, 0, 0, 0, (flags & ~SWP_NOREDRAW));
}

// Builds the visible part of the border window. Null means the whole window, which is the case for
// an owner neither maximized nor translucent. The caller must give the region to SetWindowRgn or
// delete it.
HRGN TacBorderForm::MakeRgn()
{
    RECT wr{};
    GetWindowRect(Handle(), &wr);
    const int w = wr.right - wr.left, h = wr.bottom - wr.top;
    const FormFrame f = FOwner->OwnerFrame();
    const Rect s = ShadowSize();
    BYTE alpha = 255;
    const bool translucent = FOwner->OwnerAlphaBlend(alpha);
    HRGN rgn = nullptr;
    if (f.Zoomed) {
        const int b = SysBorderWidth(f, false), e = ExBorderExtra(f);
        // For a maximized owner the shadow and outer edges are clipped. With b 8, e 0, shadow 10
        // on each side and a window of 1000 by 700 the region runs from (18, 14) to (982, 682).
        rgn = CreateRectRgn(b + e + s.Left, s.Top + 4, w - b - e - s.Right, h - b - e - s.Bottom);
    } else if (translucent) {
        rgn = CreateRectRgn(0, 0, w, h);
    }
    // Behind a translucent owner the picture would shine through the client area, so that part is
    // cut out. XOR removes it only where the client rectangle lies within the region.
    if (rgn && translucent) {
        const RECT c = FOwner->OwnerClientInImage();
        HRGN client = CreateRectRgn(c.left, c.top, c.right, c.bottom);
        CombineRgn(rgn, rgn, client, RGN_XOR);
        DeleteObject(client);
    }
    return rgn;
}

// Tells whether the point lies in the shadow margin, and if so also clears the hot button. With
// shadow 10 on each side and a window of 420 by 300, x from 10 to 410 and y from 10 to 290 belong
// to the border, while (5, 50) is shadow. A maximized owner has no shadow to hit.
bool TacBorderForm::MouseAboveTheShadow(const ui::Message& message)
{
    POINT p{};
    // WM_MOUSEMOVE carries client coordinates, which in this borderless window are picture
    // coordinates; hit tests and non-client messages carry screen coordinates and need converting.
    if (message.Msg == WM_MOUSEMOVE)
        p = POINT{PointX(message.LParam), PointY(message.LParam)};
    else
        p = ImagePoint(message.LParam);
    const FormFrame f = FOwner->OwnerFrame();
    if (f.Zoomed)
        return false;
    RECT wr{};
    GetWindowRect(Handle(), &wr);
    const int w = wr.right - wr.left, h = wr.bottom - wr.top;
    const Rect s = ShadowSize();
    if (p.x >= s.Left && p.x <= w - s.Right && p.y >= s.Top && p.y <= h - s.Bottom)
        return false;
    FOwner->SetHotHT(-1, true);
    return true;
}

// Gives a mouse message over the shadow to the window beneath: it opens a hole in the region, asks
// which window shows there, sends the message and closes the hole.
void TacBorderForm::PassThrough(ui::Message& message)
{
    // SetWindowRgn makes the system send WM_WINDOWPOSCHANGED; with this flag set BorderProc does
    // not answer it by placing the border again.
    acInMouseMsg = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{acInMouseMsg};
    HWND h = Handle();
    RECT wr{};
    GetWindowRect(h, &wr);
    POINT client{PointX(message.LParam), PointY(message.LParam)};
    POINT screen{wr.left + client.x, wr.top + client.y};
    // A one-pixel hole at the cursor lets WindowFromPoint see what lies below.
    HRGN rgn = MakeRgn();
    // A null region stands for the whole window, and the hole can only be cut from a real one.
    if (!rgn)
        rgn = CreateRectRgn(0, 0, wr.right - wr.left, wr.bottom - wr.top);
    HRGN hole = CreateRectRgn(client.x, client.y, client.x + 1, client.y + 1);
    CombineRgn(rgn, rgn, hole, RGN_XOR);
    DeleteObject(hole);
    // SetWindowRgn takes ownership of the region, so only the modal branch deletes it. No hole is
    // opened for a modal owner, and the test against h below stops the message if the search finds
    // this window itself.
    if (!FOwner->OwnerModal())
        SetWindowRgn(h, rgn, FALSE);
    else
        DeleteObject(rgn);
    HWND below = WindowFromPoint(screen);
    // Sending to this window or to its owner is ruled out, so the message cannot come straight
    // back here.
    if (below && below != h && below != FOwner->OwnerHandle()) {
        // The window below gets the point in its own client coordinates.
        POINT at = screen;
        ScreenToClient(below, &at);
        SendMessageW(below, message.Msg, message.WParam, MAKELPARAM(at.x, at.y));
    }
    // A fresh region closes the hole; the one with the hole already belongs to the system.
    if (!FOwner->OwnerModal())
        SetWindowRgn(h, MakeRgn(), FALSE);
}

// Window method of the border form. A case that returns consumes the message, while one that
// breaks goes on to OldBorderProc. Clicks on the frame are forwarded to the owner, and those on
// the shadow are dropped or passed to the window beneath.
void TacBorderForm::BorderProc(ui::Message& message)
{
    HWND owner = FOwner->OwnerHandle();
    switch (message.Msg) {
    case WM_ERASEBKGND:
    case WM_NCPAINT:
        // There is nothing to erase or paint: the content is the picture uploaded by
        // UpdateExBordersPos.
        message.Result = 1;
        return;
    case WM_SETCURSOR:
        if (Ex_WMSetCursor(message)) {
            message.Result = 1;
            return;
        }
        break;
    case WM_MOUSEACTIVATE:
        // The border itself must not become active, so a click on it brings the owner to the
        // foreground instead.
        message.Result = MA_NOACTIVATE;
        if (owner)
            SetForegroundWindow(owner);
        return;
    case WM_WINDOWPOSCHANGED:
        FOwner->KillAnimations();
        OldBorderProc(message);
        // Any outside move or restacking is undone by placing the border behind its owner again,
        // after the form has handled the message. Changes made by UpdateExBordersPos itself are
        // stopped by its own flag.
        if (!acInMouseMsg)
            UpdateExBordersPos(false, 255);
        return;
    case WM_NCHITTEST:
        // HTTRANSPARENT makes the system look for a window beneath, but only among those of the
        // same thread; PassThrough serves the mouse messages that still arrive here.
        if (MouseAboveTheShadow(message)) {
            OldBorderProc(message);
            message.Result = HTTRANSPARENT;
            return;
        }
        message.Result = 19; // HTBORDER: the clicks that follow come as non-client messages
        return;
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONUP:
    case WM_NCRBUTTONUP:
        if (MouseAboveTheShadow(message))
            return;
        // The owner gets -1 in place of a hit code, unlike WM_NCRBUTTONDOWN below, which sends the
        // code found here. The point is in screen coordinates and is valid for the owner
        // unchanged.
        if (owner)
            message.Result = SendMessageW(owner, message.Msg, WPARAM(-1), message.LParam);
        return;
    case WM_NCRBUTTONDOWN:
        if (MouseAboveTheShadow(message))
            return;
        if (owner)
            message.Result = SendMessageW(owner, message.Msg, WPARAM(Ex_WMNCHitTest(message)), message.LParam);
        return;
    case WM_NCLBUTTONDBLCLK: {
        FOwner->EndPendingDrag(POINT{PointX(message.LParam), PointY(message.LParam)});
        const int code = Ex_WMNCHitTest(message);
        // Only the title and the icon react to a double click: the title through the owner's own
        // handler, the icon by closing the window as in a standard frame.
        if (code == HTCAPTION && owner) {
            FOwner->TitleDoubleClick();
        } else if (code == HTSYSMENU && owner) {
            SendMessageW(owner, WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        return;
    }
    default:
        // This range covers moves and the left, right and middle buttons; the wheel messages have
        // higher numbers and go to the form's own method.
        if (message.Msg >= WM_MOUSEMOVE && message.Msg <= WM_MBUTTONDBLCLK && MouseAboveTheShadow(message)) {
            PassThrough(message);
            return;
        }
        break;
    }
    OldBorderProc(message);
}

// Finds the part of the frame under a screen point. The first match wins, in the order owner's own
// test, title buttons, sizing edges, title, menu, grip; -1 means none. It also sets the hot button
// as it goes, so even a call made just to choose a cursor changes the highlight.
int TacBorderForm::Ex_WMNCHitTest(ui::Message& message)
{
    const POINT p = ImagePoint(message.LParam);
    message.Result = 0;
    if (int code = FOwner->ExtHitTest(message); code != 0)
        return code;
    HWND o = FOwner->OwnerHandle();
    // A disabled owner, such as one behind a modal dialog, gets no hits on its frame.
    if (!o || !IsWindowEnabled(o))
        return -1;
    const TitleHitInput in = FOwner->TitleButtons();
    const FormButtonRules& m = in.Rules;
    const bool help = (GetWindowLongPtrW(o, GWL_EXSTYLE) & WS_EX_CONTEXTHELP) != 0;
    const bool minimized = IsIconic(o) != FALSE;
    // Slots counted from the right: close, max, min, help, then the user buttons.
    int g = 0;
    // Without a visible close button no title button is tested at all.
    if (m.VisibleClose()) {
        int slot = 0;
        auto probe = [&](bool shown, const Rect& r) {
            if (!shown)
                return;
            // A hidden standard button takes no slot, so the number of the next one moves down:
            // without a maximize button, minimize is slot 2.
            ++slot;
            if (g == 0 && Holds(r, p))
                g = slot;
        };
        probe(true, in.Close);
        probe(m.VisibleMax(), in.Max);
        probe(m.VisibleMin(), in.Min);
        probe(m.IconHelp, in.Help);
        for (const TitleHitInput::User& u : in.UserButtons) {
            // A hidden user button still takes its slot, so that the slot number keeps matching
            // the index in UserButtons.
            ++slot;
            if (g == 0 && u.Visible && Holds(u.Box, p))
                g = slot;
        }
    }
    if (g > 0) {
        const int n = m.VisibleClose() ? 1 + m.VisibleMax() + (m.VisibleMin() || minimized) + (help || m.IconHelp) : 0;
        int code = -1;
        if (g > n) {
            // The standard buttons are counted off to get the index. With close, max and min shown
            // and no help, n is 3, so slot 5 gives index 1. A disabled user button leaves code at
            // -1 and the search goes on with the edges and title.
            const size_t i = size_t(g - n - 1);
            if (i < in.UserButtons.size() && in.UserButtons[i].Enabled)
                code = htUserButton + int(i);
        } else if (g == 1) {
            code = HTCLOSE;
        } else if (g == 2) {
            // Slot 2 is the first shown of maximize, minimize and help. A disabled maximize or
            // minimize button answers as title, so the place behaves like the caption around it.
            if (m.VisibleMax())
                code = m.EnabledMax() || (m.EnabledRestore() && !minimized) ? HTMAXBUTTON : HTCAPTION;
            else if (m.VisibleMin() || minimized)
                code = m.EnabledMin() ? HTMINBUTTON : HTCAPTION;
            else
                code = HTHELP;
        } else if (g == 3) {
            if (m.VisibleMin() || minimized)
                code = minimized || m.EnabledMin() ? HTMINBUTTON : HTCAPTION;
            else
                code = HTHELP;
        } else if (g == 4) {
            code = HTHELP;
        }
        if (code != -1) {
            FOwner->SetHotHT(code, true);
            return code;
        }
    }
    RECT wr{};
    GetWindowRect(Handle(), &wr);
    const int w = wr.right - wr.left, h = wr.bottom - wr.top;
    const Rect s = ShadowSize();
    const FormFrame f = FOwner->OwnerFrame();
    // Sizing edges exist only for an owner with a sizing frame that is not maximized.
    if (!IsZoomed(o) && (GetWindowLongPtrW(o, GWL_STYLE) & WS_THICKFRAME)) {
        const int b = SysBorderWidth(f, false);
        int code = 0;
        // The bands start where the shadow ends, both ends included: with shadow 10 and border 8
        // the left edge takes x from 10 to 18.
        const bool top = p.y >= s.Top && p.y <= s.Top + b;
        const bool bottom = p.y >= h - b - s.Bottom && p.y <= h - s.Bottom;
        const bool left = p.x >= s.Left && p.x <= s.Left + b;
        const bool right = p.x >= w - b - s.Right && p.x <= w - s.Right;
        if (bottom)
            code = HTBOTTOM;
        else if (top)
            code = HTTOP;
        // The side is combined with the edge found above, so a point in both bands becomes a
        // corner: HTTOP and left give HTTOPLEFT.
        if (left)
            code = code == HTTOP ? HTTOPLEFT : code == HTBOTTOM ? HTBOTTOMLEFT : HTLEFT;
        else if (right)
            code = code == HTTOP ? HTTOPRIGHT : code == HTBOTTOM ? HTBOTTOMRIGHT : HTRIGHT;
        if (code != 0) {
            FOwner->SetHotHT(-1, true);
            return code;
        }
    }
    FOwner->SetHotHT(-1, true);
    const int ch = FOwner->OwnerCaptionHeight(true);
    const int menu = FOwner->OwnerMenuHeight();
    // The shadow's height is added because p counts from the top of the picture, not from the top
    // of the title.
    if (p.y >= 0 && p.y <= ch + s.Top) {
        const RECT icon = FOwner->IconRect();
        const bool inIcon = PtInRect(&icon, p) != FALSE;
        const bool inMenu = p.y >= FOwner->OwnerCaptionHeight(false) && p.y <= FOwner->OwnerCaptionHeight(false) + menu;
        return inIcon && !inMenu ? HTSYSMENU : HTCAPTION;
    }
    if (p.y <= ch + menu)
        return HTMENU;
    int code = 0;
    // Only the left and top sides of the grip are tested, so everything right of and below its
    // origin counts as the sizing corner.
    if ((in.GripShowing || in.ScrollCorner) && in.GripMaskValid && p.x >= in.Grip.X && p.y >= in.Grip.Y)
        code = HTBOTTOMRIGHT;
    FOwner->SetHotHT(code, true);
    return code != 0 ? code : -1;
}

// Chooses the cursor from a hit test at the current mouse position. False leaves the choice to
// OldBorderProc, which happens over the shadow, over buttons and wherever no edge, title or menu
// is hit.
bool TacBorderForm::Ex_WMSetCursor(ui::Message&)
{
    POINT cursor{};
    GetCursorPos(&cursor);
    // The probe poses as WM_NCHITTEST because its point is in screen coordinates, and
    // MouseAboveTheShadow converts every message except WM_MOUSEMOVE.
    ui::Message probe{WM_NCHITTEST, 0, MAKELPARAM(cursor.x, cursor.y), 0};
    RECT wr{};
    GetWindowRect(Handle(), &wr);
    ui::Message move{WM_NCHITTEST, 0, probe.LParam, 0};
    if (MouseAboveTheShadow(move))
        return false;
    LPCWSTR cursorId = nullptr;
    switch (Ex_WMNCHitTest(probe)) {
    case HTCAPTION:
    case HTMENU: cursorId = IDC_ARROW; break;
    case HTLEFT:
    case HTRIGHT: cursorId = IDC_SIZEWE; break;
    case HTTOP:
    case HTBOTTOM: cursorId = IDC_SIZENS; break;
    case HTTOPLEFT:
    case HTBOTTOMRIGHT: cursorId = IDC_SIZENWSE; break;
    case HTTOPRIGHT:
    case HTBOTTOMLEFT: cursorId = IDC_SIZENESW; break;
    default: return false;
    }
    SetCursor(LoadCursorW(nullptr, cursorId));
    return true;
}

// ---- The owner's 32-bit image ----

void SetAlphaOpaque(ui::Bitmap& image, const Rect& r)
{
    // GDI drawing does not maintain the alpha byte, the fourth of each pixel, so painted areas
    // have to be made opaque afterwards. The rectangle is clipped to the image and may reach
    // beyond it.
    ui::PixelView v = image.Pixels();
    for (int y = std::max(0, r.Top); y < std::min(r.Bottom, v.Height()); ++y) {
        uint8_t* row = v.Row(y);
        for (int x = std::max(0, r.Left); x < std::min(r.Right, v.Width()); ++x)
            row[x * 4 + 3] = 255;
    }
}

void SetAlphaOpaqueWhereChanged(ui::Bitmap& image, ui::Bitmap& before)
{
    // Only the three colour bytes are compared, so a pixel whose colour did not change keeps its
    // alpha. Rows and columns beyond the smaller bitmap are left alone, which confines the work to
    // the title when before holds just the title rows.
    ui::PixelView v = image.Pixels(), b = before.Pixels();
    const int w = std::min(v.Width(), b.Width());
    for (int y = 0; y < std::min(v.Height(), b.Height()); ++y) {
        uint8_t* row = v.Row(y);
        const uint8_t* old = b.Row(y);
        for (int x = 0; x < w; ++x)
            if (std::memcmp(row + x * 4, old + x * 4, 3) != 0)
                row[x * 4 + 3] = 255;
    }
}

void CopyPremultipliedOutside(ui::Bitmap& image, ui::Bitmap& frame, const Rect& inside)
{
    ui::PixelView v = image.Pixels(), fv = frame.Pixels();
    const int w = std::min(v.Width(), fv.Width());
    for (int y = 0; y < std::min(v.Height(), fv.Height()); ++y) {
        uint8_t* row = v.Row(y);
        const uint8_t* from = fv.Row(y);
        for (int x = 0; x < w; ++x) {
            // The inside rectangle already holds the owner's own picture and stays as it is.
            if (x >= inside.Left && x < inside.Right && y >= inside.Top && y < inside.Bottom)
                continue;
            const uint8_t* f = from + x * 4;
            uint8_t* d = row + x * 4;
            // Each colour is multiplied by its alpha, the form a layered window needs: colour 200
            // with alpha 128 becomes 200 * 128 / 255 = 100. Alpha 0 makes the whole pixel zero.
            const int a = f[3];
            d[0] = uint8_t(f[0] * a / 255), d[1] = uint8_t(f[1] * a / 255), d[2] = uint8_t(f[2] * a / 255);
            d[3] = uint8_t(a);
        }
    }
}

void LayTemplateUnderTitle(ui::Bitmap& image, ui::Bitmap& shadow, const Rect& borders, int titleBottom,
                           const std::function<void()>& paintTitle)
{
    const int w = image.Width();
    StretchKeepBorders(image, shadow, Rect{0, 0, w, image.Height()}, Rect{0, 0, shadow.Width(), shadow.Height()},
                       borders, borders, Rect{1, 1, 1, 1}, 1, true);
    // The copy has to be taken after the template is laid and before the title is painted. The
    // difference between the two is exactly what paintTitle drew, and just that becomes opaque.
    auto before = NewBmp32(w, titleBottom);
    if (w > 0 && titleBottom > 0)
        BitBlt(before->Canvas().Handle(), 0, 0, w, titleBottom, image.Canvas().Handle(), 0, 0, SRCCOPY);
    paintTitle();
    SetAlphaOpaqueWhereChanged(image, *before);
}

std::unique_ptr<ui::Bitmap> LayTemplateFrame(ui::Bitmap& image, ui::Bitmap& shadow, const Rect& inside,
                                             int contentOffset)
{
    const int w = image.Width(), h = image.Height();
    // Each margin is the distance from the image edge to the inside rectangle plus contentOffset:
    // for a width of 420, an inside from 10 to 410 and an offset of 3, left and right are both 13.
    const Rect margins{inside.Left + contentOffset, inside.Top + contentOffset, w - inside.Right + contentOffset,
                       h - inside.Bottom + contentOffset};
    // The template is drawn into a bitmap of its own, so the inside of the image survives. The
    // caller receives that bitmap because the corner replacement below reads its pixels from a
    // frame of the same size.
    auto frame = NewBmp32(w, h);
    StretchKeepBorders(*frame, shadow, Rect{0, 0, w, h}, Rect{0, 0, shadow.Width(), shadow.Height()}, margins,
                       margins, Rect{1, 1, 1, 1}, 1, false);
    CopyPremultipliedOutside(image, *frame, inside);
    return frame;
}

void ReplaceCornerFromFrame(ui::Bitmap& image, ui::Bitmap& frame, const Rect& inside, int mask,
                            SkinManager* manager, int code, int width, int height)
{
    // The code picks the corner: 13 top left, 14 top right, 16 bottom left, 17 bottom right. With
    // inside.Right at 410, code 14 and width 6 the cell runs from 404 to 410. Source and target
    // cells are equal because image and frame share coordinates.
    const bool right = code == 14 || code == 17, bottom = code == 16 || code == 17;
    const int x = right ? inside.Right - width : inside.Left, y = bottom ? inside.Bottom - height : inside.Top;
    const Rect cell{x, y, x + width, y + height};
    ReplaceKeyColorPixels(&image, &frame, cell, cell, mask, manager, code);
}

void ReplaceMaskCornersFromFrame(ui::Bitmap& image, ui::Bitmap& frame, const Rect& inside, SkinManager& manager,
                                 int mask, bool top, bool bottom, int limit)
{
    if (!manager.IsValidImgIndex(mask))
        return;
    const MaskData& m = manager.Mask(mask);
    // A limit of 0 or less means no cap; with limit 4 a mask corner of 7 is cut to 4.
    const auto size = [limit](int v) { return limit > 0 ? std::min(v, limit) : v; };
    if (top) {
        ReplaceCornerFromFrame(image, frame, inside, mask, &manager, 13, size(m.WL), size(m.WT));
        ReplaceCornerFromFrame(image, frame, inside, mask, &manager, 14, size(m.WR), size(m.WT));
    }
    if (bottom) {
        ReplaceCornerFromFrame(image, frame, inside, mask, &manager, 16, size(m.WL), size(m.WB));
        ReplaceCornerFromFrame(image, frame, inside, mask, &manager, 17, size(m.WR), size(m.WB));
    }
}

ui::Bitmap* OpaqueImageAndShadow(ui::Bitmap& image, const Rect& inside, SkinManager& manager, bool active,
                                 TacBorderForm* border)
{
    // The inside is made opaque whatever the template turns out to be. The border receives the
    // template pointer as it came, even null or empty, while the caller gets null in both cases
    // and needs a single test.
    SetAlphaOpaque(image, inside);
    ui::Bitmap* shadow = manager.ShadowTemplate(active);
    if (border)
        border->ShadowTemplate = shadow;
    return shadow && !shadow->Empty() ? shadow : nullptr;
}

// ---- The owner's frame, as forms and dialogs read it ----

void ReadWindowFrame(FormFrame& f, HWND wnd)
{
    const LONG_PTR style = GetWindowLongPtrW(wnd, GWL_STYLE);
    f.ThickFrame = (style & WS_THICKFRAME) != 0;
    f.Border = (style & WS_BORDER) != 0;
    // WS_CAPTION is made of two bits, one of them WS_BORDER, so the full value is compared; a
    // window with just a thin border must not count as having a caption.
    f.Caption = (style & WS_CAPTION) == WS_CAPTION;
    f.Iconic = IsIconic(wnd) != FALSE;
    f.Zoomed = IsZoomed(wnd) != FALSE;
    RECT w{}, c{};
    GetWindowRect(wnd, &w);
    GetClientRect(wnd, &c);
    f.WindowWidth = w.right - w.left;
    f.WindowHeight = w.bottom - w.top;
    // A client rectangle starts at (0, 0), so its right and bottom are the width and height.
    f.ClientWidth = c.right;
    f.ClientHeight = c.bottom;
}

void ReadExBorders(FormFrame& f, const SkinManager& manager)
{
    // Fills only the skin's part of the record; the window's part comes from ReadWindowFrame, and
    // neither function resets what the other wrote.
    const TsSkinData& sd = manager.GetSkinData();
    f.ExBorders = true;
    f.Ex = ExBorderValues{sd.ExBorderWidth, sd.ExTitleHeight, sd.ExMaxHeight, sd.ExContentOffs, sd.ExCenterOffs,
                          sd.ExDrawMode};
    f.Shadow = manager.FormShadowSize();
}

void CollectCornerKeyRects(std::vector<Rect>& cuts, SkinManager& manager, int borderMask, int titleIndex, int width,
                           int height)
{
    // A mask without a picture has no corners to cut.
    const auto drawn = [](const MaskData& m) { return MaskImageWidth(m) > 0 && MaskStateHeight(m) > 0; };
    // Rectangles are appended to cuts, which is not cleared first. The border mask is used for the
    // top corners at 0 and for the bottom ones at height - WB, while the title's mask below adds
    // top corners only.
    if (manager.IsValidImgIndex(borderMask)) {
        const MaskData& m = manager.Mask(borderMask);
        if (drawn(m)) {
            AddCornerKeyRects(cuts, width, m, false, 0);
            AddCornerKeyRects(cuts, width, m, true, height - m.WB);
        }
    }
    if (!manager.IsValidSkinIndex(titleIndex))
        return;
    const int mask = manager.GetMaskIndex(titleIndex, manager.Section(titleIndex).ClassName, u"BORDERSMASK");
    if (manager.IsValidImgIndex(mask) && drawn(manager.Mask(mask)))
        AddCornerKeyRects(cuts, width, manager.Mask(mask), false, 0);
}

HRGN RegionWithoutCuts(const std::vector<Rect>& cuts, int x, int y, int width, int height)
{
    // The cuts are relative to (x, y): at (10, 10) a cut from (0, 0) to (2, 1) removes (10, 10) to
    // (12, 11). Overlapping cuts do no harm, since removing an area twice changes nothing. The
    // caller owns the returned region.
    HRGN rgn = CreateRectRgn(x, y, x + width, y + height);
    for (const Rect& r : cuts) {
        HRGN cut = CreateRectRgn(x + r.Left, y + r.Top, x + r.Right, y + r.Bottom);
        CombineRgn(rgn, rgn, cut, RGN_DIFF);
        DeleteObject(cut);
    }
    return rgn;
}

// ---- The title text ----

SIZE CentreTitleLine(HDC dc, std::wstring_view text, RECT& r)
{
    SIZE size{};
    // The text is measured in the font currently selected in dc, so the title font must be
    // selected before the call.
    GetTextExtentPoint32W(dc, text.data(), int(text.size()), &size);
    // Only top and bottom change: a text 16 high in a rectangle from 10 to 40 ends up from 17 to
    // 33. A text taller than the rectangle sticks out on both sides.
    r.top += (r.bottom - r.top - size.cy) / 2;
    r.bottom = r.top + size.cy;
    return size;
}

RECT PaintCaptionPlate(ui::Bitmap& image, RECT text, int titleBottom, int captionIndex, bool active,
                       SkinManager* manager, std::unique_ptr<ui::Bitmap>& background)
{
    // The plate is larger than the text by 4 at the left and right and 2 above and below. The
    // parameter is a copy, so the caller learns the enlarged rectangle only from the result.
    InflateRect(&text, 4, 2);
    const int w = image.Width();
    // The caller keeps this bitmap between calls, so later paints resize it instead of creating a
    // new one.
    if (!background) {
        background = NewBmp32(w, titleBottom);
        background->SetSpareCapacity(true);
    } else {
        background->SetSize(w, titleBottom);
    }
    if (w > 0 && titleBottom > 0)
        BitBlt(background->Canvas().Handle(), 0, 0, w, titleBottom, image.Canvas().Handle(), 0, 0, SRCCOPY);
    // The section takes its background from the copy made above, not from the image it is painting
    // over.
    PaintSectionItem(captionIndex, u"CAPTION", MakeCacheInfo(background.get(), 0, 0), true, active ? 1 : 0,
                     Rect{text.left, text.top, text.right, text.bottom}, POINT{}, &image, manager);
    return text;
}

// ---- Children's questions ----

void AnswerBgQuery(TacBGQuery& query, TsCommonData& data, int state, HWND handle, POINT clientOffset,
                   const std::function<ui::Bitmap*()>& image)
{
    // When drawing is requested the offset must be moved before GetBgInfo runs, because the query
    // is handled inside that call.
    if (query.PleaseDraw) {
        query.Offset.x += clientOffset.x;
        query.Offset.y += clientOffset.y;
    }
    data.GetBgInfo(query, state, handle);
    // For type 2 without drawing, the child gets the owner's picture and the client offset in
    // place of what GetBgInfo filled in. The image function is called only here, so other queries
    // do not pay for it.
    if (query.BgType == 2 && !query.PleaseDraw) {
        query.Bmp = image();
        query.Offset = clientOffset;
    }
}

} // namespace skin
