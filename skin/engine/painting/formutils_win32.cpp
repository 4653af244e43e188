// Window and form routines of the skinning code, and the form fade-in.
#include "skin/engine/painting/formutils.h"

#include "skin/engine/data/command.h"
#include "skin/engine/painting/commondata.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/skinnedforms.h"
#include "ui/application.h"
#include "ui/color.h"
#include "ui/graphiccontrol.h"

#include <memory>
#include <vector>

namespace skin {

namespace {

struct UtilState {
    HMODULE uxtheme = nullptr;
    using SetWindowThemeProc = HRESULT(WINAPI*)(HWND, LPCWSTR, LPCWSTR);
    SetWindowThemeProc setWindowTheme = nullptr;
    FadeHooks fade;
};

UtilState& State()
{
    // Created on first use, so it is ready whichever routine asks first.
    static UtilState state;
    return state;
}

void FadeWait(unsigned ms)
{
    if (State().fade.Wait)
        State().fade.Wait(ms);
    else
        Sleep(ms);
}

void FadeFrame(int level)
{
    if (State().fade.Frame)
        State().fade.Frame(level);
}

// RDW_UPDATENOW makes RedrawWindow paint before it returns. The fades count on this: the form is
// fully drawn under the temporary window before that window goes away.
const DWORD kRedrawAll = RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME;

bool TakesPart(ui::Control* child, HDC dc)
{
    // Windowed children are left out because they paint in windows of their own; children that are
    // hidden, dying or without area have nothing to show.
    if (child->IsWindowed() || !child->Visible() || IsDestroying(child) || child->Width() < 1 || child->Height() < 1)
        return false;
    RECT r = child->BoundsRect();
    // BoundsRect is in the parent's coordinates and is tested against the clipping of dc, so
    // children outside the area being painted are skipped.
    return RectVisible(dc, &r) != FALSE;
}

// The form's image painted by PaintControlToBitmap while AnimationDC names it.
void PaintFormImage(ui::Bitmap& bmp, ui::Form* form, FormSkinProvider* provider)
{
    bmp.Canvas().Lock();
    Engine().AnimationDC = bmp.Canvas().Handle();
    try {
        PaintControlToBitmap(bmp, form, 0, provider, 0);
    } catch (...) {
        // AnimationDC must not keep naming this bitmap's DC after a failure, since the bitmap goes
        // away while the exception passes through the fade.
        Engine().AnimationDC = nullptr;
        bmp.Canvas().Unlock();
        throw;
    }
    Engine().AnimationDC = nullptr;
    bmp.Canvas().Unlock();
}

// Whatever happens inside a fade, the form draws again and the animation flag is cleared.
class FadeScope {
public:
    explicit FadeScope(ui::Form* form) : m_form(form) { Engine().FormAnimationActive = true; }
    // Both fades do this themselves before their final redraw. The destructor covers the early
    // return and exceptions, and skips the message when the form has lost its window.
    ~FadeScope()
    {
        Engine().FormAnimationActive = false;
        if (m_form->HandleAllocated())
            SendMessageW(m_form->Handle(), WM_SETREDRAW, 1, 0);
    }
    FadeScope(const FadeScope&) = delete;
    FadeScope& operator=(const FadeScope&) = delete;

private:
    ui::Form* m_form;
};

using UpdateLayeredWindowProc = BOOL(WINAPI*)(HWND, HDC, POINT*, SIZE*, HDC, POINT*, COLORREF, BLENDFUNCTION*, DWORD);

UpdateLayeredWindowProc LayeredUpdater()
{
    // Looked up by name once; a null result is kept too, and ShowLayered then draws nothing.
    static UpdateLayeredWindowProc proc = reinterpret_cast<UpdateLayeredWindowProc>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "UpdateLayeredWindow")));
    return proc;
}

void ShowLayered(HWND wnd, ui::Bitmap& image, POINT at, BYTE alpha)
{
    // The constant alpha scales the whole image on top of the alpha byte of each pixel, so one
    // image serves every step of the fade.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, alpha, AC_SRC_ALPHA};
    SIZE size{image.Width(), image.Height()};
    POINT origin{};
    HDC screen = GetDC(nullptr);
    if (UpdateLayeredWindowProc update = LayeredUpdater())
        update(wnd, screen, &at, &size, image.Canvas().Handle(), &origin, 0, &blend, ULW_ALPHA);
    ReleaseDC(nullptr, screen);
}

// A translucent form is all but hidden while its copy fades in over it, and gets its opacity back
// whatever happens.
class TranslucentFormHidden {
public:
    explicit TranslucentFormHidden(ui::Form* form) : m_form(form), m_value(form->AlphaBlendValue())
    {
        // The old value is taken in the initializer list before this line replaces it with 1.
        if (m_form->AlphaBlend())
            m_form->SetAlphaBlendValue(1);
    }
    ~TranslucentFormHidden() { Restore(); }
    void Restore()
    {
        // Comparing with the saved value makes a second call harmless: LayeredFade restores early,
        // and the destructor then finds nothing left to do.
        if (m_form->AlphaBlend() && m_form->AlphaBlendValue() != m_value)
            m_form->SetAlphaBlendValue(m_value);
    }
    TranslucentFormHidden(const TranslucentFormHidden&) = delete;
    TranslucentFormHidden& operator=(const TranslucentFormHidden&) = delete;

private:
    ui::Form* m_form;
    BYTE m_value;
};

void LayeredFade(ui::Form* form, FormSkinProvider* provider, int steps)
{
    // A translucent form fades to its own opacity.
    const int target = form->AlphaBlend() ? form->AlphaBlendValue() : 255;
    // Must follow the reading of target: it sets the form's opacity to 1, which would otherwise
    // become the opacity the fade aims at.
    TranslucentFormHidden hidden(form);
    provider->PaintFormCache();
    // The copy takes exactly the border window's place, which then shows the same image.
    RECT place = provider->FormImagePlace();
    // A provider that reports no place for its image leaves the form's own window rectangle as the
    // place.
    if (IsRectEmpty(&place))
        GetWindowRect(form->Handle(), &place);
    auto image = NewBmp32(place.right - place.left, place.bottom - place.top);
    PaintFormImage(*image, form, provider);
    const POINT at{place.left, place.top};

    // A temporary window that skinning leaves alone (Tag -98) shows the image while it fades in.
    auto temp = std::make_unique<TOutputWindow>(nullptr);
    temp->SetTag(-98);
    temp->SetBounds(at.x, at.y, image->Width(), image->Height());
    HWND tempWnd = temp->Handle();
    HWND border = provider->BorderWindow();
    // UpdateLayeredWindow works only on windows with WS_EX_LAYERED. The border window needs the
    // style as well because it receives the finished image at the end.
    for (HWND w : {tempWnd, border})
        SetWindowLongPtrW(w, GWL_EXSTYLE, GetWindowLongPtrW(w, GWL_EXSTYLE) | WS_EX_LAYERED | WS_EX_NOACTIVATE);
    bool topmost = (GetWindowLongPtrW(form->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    // With no steps the image appears at its final opacity at once.
    int alpha = steps > 0 ? 0 : target;
    ShowLayered(tempWnd, *image, at, BYTE(alpha));
    FadeFrame(alpha);
    // Inserting after the window that precedes the form puts the copy directly above the form. If
    // there is none, the null handle equals HWND_TOP.
    SetWindowPos(tempWnd, topmost ? HWND_TOPMOST : GetWindow(form->Handle(), GW_HWNDPREV), 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    for (int i = 0; i < steps; ++i) {
        FadeWait(8);
        // The division drops the remainder: a target of 255 in 25 steps adds 10 each time and
        // stops at 250. The border window drawn after the loop gets the exact target.
        alpha = std::min(target, alpha + target / steps);
        ShowLayered(tempWnd, *image, at, BYTE(alpha));
        FadeFrame(alpha);
    }
    // The border window takes over the image while hidden and is shown only in the last call,
    // placed right behind the form.
    ShowWindow(border, SW_HIDE);
    ShowLayered(border, *image, at, BYTE(target));
    // Cleared before the form is redrawn, so its painting no longer runs as part of the animation.
    Engine().FormAnimationActive = false;
    hidden.Restore();
    SendMessageW(form->Handle(), WM_SETREDRAW, 1, 0);
    provider->MakeBorderRegion();
    RedrawWindow(form->Handle(), nullptr, nullptr, kRedrawAll);
    // The copy goes only now, when the form beneath it has been redrawn in full.
    temp.reset();
    SetWindowPos(border, form->Handle(), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

void CrossFade(ui::Form* form, FormSkinProvider* provider, int steps)
{
    HWND wnd = form->Handle();
    RECT wr{};
    GetWindowRect(wnd, &wr);
    int w = wr.right - wr.left, h = wr.bottom - wr.top;
    // A form without area has nothing to fade; the FadeScope of FadeInForm still switches its
    // drawing on again.
    if (w <= 0 || h <= 0)
        return;
    // The screen under the form, which the new image fades in over.
    auto screen = NewBmp24(w, h);
    HDC screenDC = GetDC(nullptr);
    // Taken before the cover window is shown, as otherwise the cover itself would be in the
    // picture.
    BitBlt(screen->Canvas().Handle(), 0, 0, w, h, screenDC, wr.left, wr.top, SRCCOPY);
    ReleaseDC(nullptr, screenDC);

    auto cover = std::make_unique<TOutputWindow>(form);
    // A form inside a parent gets a cover in the same parent, placed in the parent's coordinates;
    // any other form gets one in screen coordinates.
    if (form->Parent()) {
        cover->SetParent(form->Parent());
        cover->SetBounds(form->Left(), form->Top(), form->Width(), form->Height());
    } else {
        cover->SetBounds(wr.left, wr.top, w, h);
    }
    HWND coverWnd = cover->Handle();
    // The cover goes directly above the form, or to the top when no window precedes it.
    // SWP_NOACTIVATE leaves the focus where it is.
    SetWindowPos(coverWnd, GetWindow(wnd, GW_HWNDPREV) ? GetWindow(wnd, GW_HWNDPREV) : HWND_TOP, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);

    auto image = NewBmp24(w, h);
    // Painted without a provider, so PaintControlToBitmap clips to the form's size and leaves
    // alpha bytes alone, which this 24-bit bitmap does not have.
    PaintFormImage(*image, form, nullptr);
    auto step = NewBmp32(w, h);
    if (provider && !provider->BorderWindow()) {
        // After a successful SetWindowRgn the system owns the region, so it is not deleted here.
        // The cover then has the same outline as the form.
        if (HRGN rgn = provider->CreateFormRegion())
            SetWindowRgn(coverWnd, rgn, FALSE);
    }
    HDC coverDC = GetDC(coverWnd);
    int level = 255;
    // 25 steps give a delta of 10. The loop shows 26 frames, from level 255, the old screen alone,
    // down to level 5; the copy after the loop removes this last trace.
    const int delta = steps > 0 ? 255 / steps : 255;
    for (int i = 0; i <= steps; ++i) {
        MixBmpsTo32(step.get(), screen.get(), image.get(), uint16_t(level), nullptr);
        BitBlt(coverDC, 0, 0, w, h, step->Canvas().Handle(), 0, 0, SRCCOPY);
        FadeFrame(level);
        // There is no wait after the last frame, so the pure image follows at once.
        if (i < steps)
            FadeWait(8);
        level = std::max(0, level - delta);
    }
    BitBlt(coverDC, 0, 0, w, h, image->Canvas().Handle(), 0, 0, SRCCOPY);
    ReleaseDC(coverWnd, coverDC);
    Engine().FormAnimationActive = false;
    SendMessageW(wnd, WM_SETREDRAW, 1, 0);
    // Paints the form beneath the cover, which still shows the same image, so the change from one
    // to the other is not seen.
    RedrawWindow(wnd, nullptr, nullptr, kRedrawAll);
    // Hides the cover without redrawing what lies under it, since the form has just been painted;
    // the cover is destroyed when the function returns.
    SetWindowPos(coverWnd, nullptr, 0, 0, 0, 0,
                 SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOREDRAW | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
}

} // namespace

// ---- Colours and painting ----

uint32_t WndBgColor(HWND wnd)
{
    if (!wnd)
        return MaskKeyColor;
    return ui::ColorToRGB(ui::Color(SendMessageW(wnd, SM_SKINCMD, SkinWParam(scGetBgColor), LPARAM(MaskKeyColor))));
}

namespace {
// Set only while the aligned children of an MDI frame are told to repaint; it is null the rest of
// the time.
const ui::WinControl* g_painting_children_of = nullptr;
} // namespace

bool PaintingGraphicChildrenOf(const ui::WinControl* control)
{
    return control && control == g_painting_children_of;
}

// Works through a bitmap of the control's size in passes: backgrounds, then the children
// themselves, then a copy of each child's rectangle to dc. All backgrounds come first because one
// filled later would wipe out an overlapping sibling that is already painted.
void PaintGraphicChildren(HDC dc, ui::WinControl* control, POINT offset)
{
    if (!control || (!control->Visible() && !IsDesigning(control)) || control->ControlCount() == 0)
        return;
    RECT clip{};
    // An empty clip box gives no reliable picture of what can be seen, so the control is only
    // marked and nothing is painted.
    if (GetClipBox(dc, &clip) == NULLREGION || clip.right <= clip.left || clip.bottom <= clip.top) {
        SendAcMessageTo(control, scSetHalfVisible, 0);
        return;
    }
    TacBGQuery own;
    QueryBgOfControl(own, control, false);
    std::vector<ui::Control*> children;
    for (int i = 0; i < control->ControlCount(); ++i)
        if (TakesPart(control->Controls(i), dc))
            children.push_back(control->Controls(i));
    if (children.empty())
        return;
    // Aligned children of an MDI frame border its client window: they repaint themselves first.
    // They hear that it comes from this pass, which paints them below; an invalidate in answer would
    // paint the frame again without end.
    if (auto* form = dynamic_cast<ui::Form*>(control); form && form->FormStyle() == ui::fsMDIForm) {
        // Names the control for the length of this block and then puts back the earlier value,
        // also after an exception, so that nested passes for different frames do not disturb each
        // other.
        struct Mark {
            const ui::WinControl* saved = g_painting_children_of;
            explicit Mark(const ui::WinControl* c) { g_painting_children_of = c; }
            ~Mark() { g_painting_children_of = saved; }
        } mark(control);
        for (ui::Control* child : children)
            if (child->Align() != ui::alNone)
                child->Perform(SM_SKINCMD, SkinWParam(scRepaint), 0);
    }
    // A control with zero width or height still gets a bitmap of at least 1 x 1.
    auto bmp = NewBmp24(std::max(1, control->Width()), std::max(1, control->Height()));
    HDC mem = bmp->Canvas().Handle();
    for (ui::Control* child : children) {
        RECT r = child->BoundsRect();
        // An opaque child is filled with its own colour. Others get the parent's background,
        // either a plain colour or a part of its bitmap: a child at (10, 20) with an offset of (5,
        // 5) is filled from (15, 25).
        if (child->ControlStyle() & ui::csOpaque)
            FillDCSolid(mem, r, ui::Color(ControlBgColor(child)));
        else if (own.BgType == 1)
            FillDCSolid(mem, r, ui::Color(own.Color));
        else if (own.BgType == 2 && own.Bmp)
            BitBlt(mem, r.left, r.top, r.right - r.left, r.bottom - r.top, own.Bmp->Canvas().Handle(),
                   r.left + own.Offset.x, r.top + own.Offset.y, SRCCOPY);
    }
    for (ui::Control* child : children) {
        RECT r = child->BoundsRect();
        int saved = SaveDC(mem);
        POINT origin{};
        GetWindowOrgEx(mem, &origin);
        // Moves the child's own (0, 0) to its place in the bitmap: for a child at (10, 20) the
        // window origin becomes (-10, -20). The clip rectangle that follows is in the child's
        // coordinates and keeps it from painting over its siblings.
        SetWindowOrgEx(mem, origin.x - r.left, origin.y - r.top, nullptr);
        IntersectClipRect(mem, 0, 0, r.right - r.left, r.bottom - r.top);
        child->PaintTo(mem);
        SetWindowOrgEx(mem, origin.x, origin.y, nullptr);
        RestoreDC(mem, saved);
    }
    for (ui::Control* child : children) {
        RECT r = child->BoundsRect();
        if (GetPixel(mem, r.left + offset.x, r.top + offset.y) == MaskKeyColor)
            continue;
        // The bitmap holds the children at their places in the control, so offset shifts only the
        // target and not the source.
        BitBlt(dc, r.left + offset.x, r.top + offset.y, r.right - r.left, r.bottom - r.top, mem, r.left, r.top, SRCCOPY);
    }
}

// Calls itself for MDI children and windowed children, each time with a place relative to the
// caller's origin. These calls pass no provider, so the alpha bytes are handled once, for the
// outermost control.
void PaintControlToBitmap(ui::Bitmap& bmp, ui::Control* control, int x, FormSkinProvider* provider, int y)
{
    if (!control)
        return;
    HDC dc = bmp.Canvas().Handle();
    // A hidden control has its place covered with the parent's background; with a provider or
    // without a parent the bitmap stays as it is.
    if (!control->Visible()) {
        if (provider || !control->Parent())
            return;
        TacBGQuery query;
        QueryBgOfControl(query, control->Parent(), false);
        RECT r{x, y, x + control->Width(), y + control->Height()};
        if (query.BgType == 2 && query.Bmp)
            BitBlt(dc, x, y, control->Width(), control->Height(), query.Bmp->Canvas().Handle(),
                   control->Left() + query.Offset.x, control->Top() + query.Offset.y, SRCCOPY);
        else
            FillDCSolid(dc, r, ui::Color(query.Color));
        return;
    }
    int saved = SaveDC(dc);
    // With a border window the image is larger than the control, so clipping to the control's size
    // would cut the border off. The rectangle is in the caller's coordinates and must be set
    // before the origin moves.
    if (!provider || !provider->BorderWindow())
        IntersectClipRect(dc, x, y, x + control->Width(), y + control->Height());
    POINT origin{};
    GetWindowOrgEx(dc, &origin);
    // Subtracting from the present origin lets nested calls add up: each control draws from (0, 0)
    // wherever it lies in the bitmap.
    SetWindowOrgEx(dc, origin.x - x, origin.y - y, nullptr);
    if (!control->IsWindowed()) {
        control->PaintTo(dc);
    } else {
        auto* windowed = static_cast<ui::WinControl*>(control);
        // A control that answers as skin-aware is printed without PRF_CHILDREN, and its windowed
        // children are painted one by one in the loop below.
        if (windowed->HandleAllocated())
            SendMessageW(windowed->Handle(), WM_PRINT, WPARAM(dc),
                         PRF_CLIENT | PRF_NONCLIENT | PRF_ERASEBKGND | (AskAcMessage(windowed->Handle(), scIsSkinAware) ? 0 : PRF_CHILDREN));
        // The children of an MDI frame are no controls of it: each is painted at its place, over
        // the client window's background that the frame printed, and cut to the client window.
        if (auto* frame = dynamic_cast<ui::Form*>(control); frame && frame->HandleAllocated() && frame->ClientHandle()) {
            RECT fr{}, client{};
            GetWindowRect(frame->HandleIfAllocated(), &fr);
            GetWindowRect(frame->ClientHandle(), &client);
            const int inner = SaveDC(dc);
            IntersectClipRect(dc, client.left - fr.left, client.top - fr.top, client.right - fr.left,
                              client.bottom - fr.top);
            // From the last child to the first, so that child 0 ends up on top in the image.
            for (int i = frame->MDIChildCount() - 1; i >= 0; --i) {
                ui::Form* child = frame->MDIChildren(i);
                RECT cr{};
                GetWindowRect(child->Handle(), &cr);
                PaintControlToBitmap(bmp, child, cr.left - fr.left, nullptr, cr.top - fr.top);
            }
            RestoreDC(dc, inner);
        }
        for (int i = 0; i < windowed->ControlCount(); ++i) {
            ui::Control* child = windowed->Controls(i);
            if (!child->IsWindowed() || !child->Visible())
                continue;
            bool topLevel = dynamic_cast<ui::Form*>(child) != nullptr;
            RECT cr{};
            auto* w = static_cast<ui::WinControl*>(child);
            if (w->HandleAllocated() && windowed->HandleAllocated()) {
                // Turns the child's screen rectangle into client coordinates and then adds the
                // client area's offset in the window, because the DC starts at the window's
                // corner. With a client area at (8, 30), a child at (10, 5) is painted at (18,
                // 35).
                GetWindowRect(w->Handle(), &cr);
                MapWindowPoints(nullptr, windowed->Handle(), reinterpret_cast<POINT*>(&cr), 2);
                RECT client{};
                ClientRectInWindow(windowed->Handle(), client);
                OffsetRect(&cr, client.left, client.top);
            }
            // The DC's origin is this control's corner now: a child's place is its own offset.
            PaintControlToBitmap(bmp, child, topLevel ? 0 : cr.left, nullptr, topLevel ? 0 : cr.top);
        }
    }
    // The origin is put back first and the saved state after it, which also removes the clipping
    // set above.
    SetWindowOrgEx(dc, origin.x, origin.y, nullptr);
    RestoreDC(dc, saved);
    // GDI drawing commonly leaves the alpha byte at 0, which a layered window would show as
    // transparent. The client area is therefore set to 255, cut to the bitmap's bounds. This needs
    // four bytes a pixel, as in the bitmap LayeredFade passes.
    if (provider && provider->BorderWindow() && control->IsWindowed()) {
        RECT client{};
        ClientRectInWindow(static_cast<ui::WinControl*>(control)->Handle(), client);
        POINT off = provider->ImageOffset();
        OffsetRect(&client, off.x, off.y);
        ui::PixelView pixels = bmp.Pixels();
        for (int py = std::max<int>(0, client.top); py < std::min<int>(bmp.Height(), client.bottom); ++py)
            for (int px = std::max<int>(0, client.left); px < std::min<int>(bmp.Width(), client.right); ++px)
                pixels.Row(py)[px * 4 + 3] = 255;
    }
}

// ---- Form animation ----

void SetFadeHooks(FadeHooks hooks) { State().fade = std::move(hooks); }

void FadeInForm(ui::Form* form, uint16_t time)
{
    if (!form || !form->HandleAllocated())
        return;
    // Lives until the function returns, so the flag and the form's drawing are put right on every
    // way out of either fade.
    FadeScope scope(form);
    // Whole steps only: 200 ms give 25, and less than 8 ms gives 0, which shows the form without
    // waiting.
    const int steps = time / 8;
    FormSkinProvider* provider = ProviderOf(form);
    if (provider && provider->BorderWindow() && LayeredWindowsAvailable())
        LayeredFade(form, provider, steps);
    else
        CrossFade(form, provider, steps);
    // The fade's windows are gone: the form shows its own opacity again.
    if (form->AlphaBlend())
        form->SetAlphaBlendValue(form->AlphaBlendValue());
}

TOutputWindow::TOutputWindow(core::Component* owner) : ui::CustomControl(owner)
{
    SetCaption(u"acOutputWindow");
    // The window stays hidden when its handle is made; the fades show it themselves with
    // SetWindowPos, which does not activate it.
    SetVisible(false);
    SetColor(ui::Color(0x800080));
}

void TOutputWindow::CreateParams(ui::CreateParamsRec& params)
{
    ui::CustomControl::CreateParams(params);
    // With a parent the base class's settings stand. Without one the style is replaced by a plain
    // popup, which follows a topmost owner such as the form in CrossFade. LayeredFade passes no
    // owner and sets the order itself.
    if (!Parent()) {
        params.Style = WS_POPUP;
        auto* owner = dynamic_cast<ui::WinControl*>(Owner());
        if (owner && owner->HandleAllocated() && (GetWindowLongPtrW(owner->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST))
            params.ExStyle |= WS_EX_TOPMOST;
        params.WndParent = ui::Application::Instance().Handle();
    }
}

void TOutputWindow::WndProc(ui::Message& message)
{
    switch (message.Msg) {
    // Answering 1 says that the background is erased, which avoids a flash of the window's colour
    // before the first frame is drawn.
    case WM_ERASEBKGND: message.Result = 1; return;
    case WM_NCPAINT: message.Result = 0; return;
    default: ui::CustomControl::WndProc(message);
    }
}

// ---- Queries ----

UINT DrawTextFlagsOf(ui::Control*, ui::Alignment alignment)
{
    UINT align = alignment == ui::taRightJustify ? DT_RIGHT : alignment == ui::taCenter ? DT_CENTER : DT_LEFT;
    // The class library writes left to right only, so there is no bidirectional adjustment.
    return align | DT_EXPANDTABS | DT_VCENTER;
}

int SumAlignedControlSizes(ui::WinControl* control, ui::Align align, bool withGraphic)
{
    if (!control)
        return 0;
    int sum = 0;
    for (int i = 0; i < control->ControlCount(); ++i) {
        ui::Control* child = control->Controls(i);
        // Hidden children take no room and are not counted, whatever their alignment.
        if (!child->Visible() || child->Align() != align || (!withGraphic && !child->IsWindowed()))
            continue;
        if (align == ui::alTop || align == ui::alBottom)
            sum += child->Height();
        else if (align == ui::alLeft || align == ui::alRight)
            sum += child->Width();
    }
    return sum;
}

void ClientRectInWindow(HWND wnd, RECT& r)
{
    RECT wr{};
    GetWindowRect(wnd, &wr);
    GetClientRect(wnd, &r);
    // The client rectangle starts at (0, 0), so it has to be moved by the distance between the two
    // corners: a window at (100, 100) whose client area begins at (108, 130) on the screen gives
    // an offset of (8, 30).
    POINT p{0, 0};
    ClientToScreen(wnd, &p);
    OffsetRect(&r, p.x - wr.left, p.y - wr.top);
}

HWND RootWindowOf(HWND wnd)
{
    HWND result = wnd;
    // GetParent answers the owner for an owned popup, so the climb also passes from a popup to the
    // window that owns it.
    for (HWND p = GetParent(wnd); p; p = GetParent(p))
        result = p;
    return result;
}

void SendToFormProvider(ui::Form* form, ui::Message&)
{
    // The providers' design-time handler does nothing in this program; finding the provider is all.
    (void)ProviderOf(form);
}

// ---- Themes ----

void BindSetWindowTheme()
{
    UtilState& s = State();
    // Repeated calls keep the library already loaded, so a single release is enough to balance
    // them.
    if (s.uxtheme)
        return;
    s.uxtheme = LoadLibraryW(L"uxtheme.dll");
    if (s.uxtheme)
        s.setWindowTheme = reinterpret_cast<UtilState::SetWindowThemeProc>(
            reinterpret_cast<void*>(GetProcAddress(s.uxtheme, "SetWindowTheme")));
}

void ReleaseSetWindowTheme()
{
    UtilState& s = State();
    // The pointer is cleared before the library is freed, so SetWindowThemeOf answers E_NOTIMPL
    // instead of calling into unloaded code. A later bind can load it again.
    s.setWindowTheme = nullptr;
    if (s.uxtheme)
        FreeLibrary(s.uxtheme);
    s.uxtheme = nullptr;
}

HRESULT SetWindowThemeOf(HWND wnd, const wchar_t* subAppName, const wchar_t* subIdList)
{
    return State().setWindowTheme ? State().setWindowTheme(wnd, subAppName, subIdList) : E_NOTIMPL;
}

bool SetWindowThemeAvailable() { return State().setWindowTheme != nullptr; }

// ---- Desktop composition ----

namespace {

// Only the pointer is kept, so an installed table must live until another one or null takes its
// place.
const DwmApi* g_dwmOverride = nullptr;

const DwmApi& LibraryDwmTable()
{
    // Filled on the first request and constant from then on; when the library or a function is
    // missing, its pointer stays null and callers have to test it.
    static const DwmApi table = [] {
        DwmApi t;
        // Loaded once and kept for the life of the process.
        if (HMODULE dwm = LoadLibraryW(L"DWMAPI.DLL")) {
            t.IsCompositionEnabled = reinterpret_cast<decltype(t.IsCompositionEnabled)>(
                reinterpret_cast<void*>(GetProcAddress(dwm, "DwmIsCompositionEnabled")));
            t.SetWindowAttribute = reinterpret_cast<decltype(t.SetWindowAttribute)>(
                reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")));
        }
        return t;
    }();
    return table;
}

} // namespace

const DwmApi& DwmTable() { return g_dwmOverride ? *g_dwmOverride : LibraryDwmTable(); }

void SetDwmTable(const DwmApi* table) { g_dwmOverride = table; }

bool DwmCompositionActive()
{
    const DwmApi& t = DwmTable();
    BOOL enabled = FALSE;
    // The call must exist, succeed and report TRUE; a failed call counts as composition being off.
    return t.IsCompositionEnabled && SUCCEEDED(t.IsCompositionEnabled(&enabled)) && enabled;
}

HRESULT SetDwmWindowAttribute(HWND wnd, DWORD attribute, LPCVOID value, DWORD size)
{
    const DwmApi& t = DwmTable();
    return t.SetWindowAttribute ? t.SetWindowAttribute(wnd, attribute, value, size) : E_NOTIMPL;
}

void SetDwmTransitions(HWND wnd, bool disabled)
{
    // With composition off there are no such transitions to switch, so the window is left alone.
    if (!DwmCompositionActive())
        return;
    const DWORD value = disabled ? 1 : 0;
    // The attribute disables transitions, so 1 switches them off and 0 lets them run again.
    constexpr DWORD kTransitionsForceDisabled = 3;
    SetDwmWindowAttribute(wnd, kTransitionsForceDisabled, &value, sizeof(value));
}

} // namespace skin
