// Glow windows: the list, the layered window of one glow and the picture it shows.
#include "skin/engine/painting/glow.h"

#include "skin/engine/base/methodchain.h"
#include "skin/engine/painting/consts.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/engine/data/skintables.h"
#include "ui/bitmap.h"
#include "ui/canvas.h"
#include "ui/form.h"

#include <vector>

namespace skin {
namespace {

// Builds glow windows and owns them in one function-local list. AddGlowEffect appends a glow and
// calls its Show, which makes a form, hooks its window procedure, paints the mask through
// CreateAlphaBmp, crops the picture to the visible part and hands it to the layered window.
// Removing or clearing runs the destructor, which unhooks the form before freeing it. Slots are
// emptied rather than erased, so the other identifiers keep their meaning.
std::vector<std::unique_ptr<TacGlowEffect>>& Glows()
{
    static std::vector<std::unique_ptr<TacGlowEffect>> glows;
    return glows;
}

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

// The picture's W x H part from (x, y), alpha kept.
std::unique_ptr<ui::Bitmap> PartOf(ui::Bitmap& bmp, int x, int y, int w, int h)
{
    auto part = NewBmp32(w, h);
    // GDI batches its drawing; the flush finishes pending output before the pixels are accessed
    // directly.
    GdiFlush();
    part->Pixels().Fill(ui::PixelRect{0, 0, w, h}, 0);
    part->Pixels().CopyFrom(bmp.Pixels().Sub(ui::PixelRect{x, y, x + w, y + h}), 0, 0);
    return part;
}

} // namespace

// ---- TacGlowEffect ----

TacGlowEffect::TacGlowEffect() = default;

TacGlowEffect::~TacGlowEffect()
{
    if (!Wnd)
        return;
    // The chained method captures this glow, and a released form can outlive it, so the link must
    // come off first.
    UnchainMethod(Wnd, MethodLink);
    if (SkinManager && SkinManager->Destroying()) {
        Wnd->BeforeDestruction();
        delete Wnd;
    } else {
        Wnd->Release();
    }
    Wnd = nullptr;
}

void TacGlowEffect::CreateAlphaBmp(int width, int height)
{
    AlphaBmp.reset();
    AlphaBmp = NewBmp32(width, height);
    // A new bitmap is white; the glow starts fully transparent.
    GdiFlush();
    AlphaBmp->Pixels().Fill(ui::PixelRect{0, 0, width, height}, 0);
    if (MaskIndex >= 0 && SkinManager && SkinManager->IsValidImgIndex(MaskIndex))
        PaintMaskRect(AlphaBmp.get(), Rect{0, 0, width, height}, false, EmptyCacheInfo, SkinManager->Mask(MaskIndex), 0,
                      false, SkinManager);
}

void TacGlowEffect::NewWndProc(ui::Message& message)
{
    if (message.Msg == WM_NCHITTEST) {
        message.Result = HTTRANSPARENT;
        return;
    }
    if (OldWndProc)
        OldWndProc(message);
}

void TacGlowEffect::Show(const RECT& r, const RECT& realRect, int, HWND wndHandle)
{
    if (Wnd)
        return;
    int wl = 0, wt = 0, wr = 0, wb = 0;
    if (SkinManager && SkinManager->IsValidImgIndex(MaskIndex)) {
        wl = SkinManager->MaskWidthLeft(MaskIndex);
        wt = SkinManager->MaskWidthTop(MaskIndex);
        wr = SkinManager->MaskWidthRight(MaskIndex);
        wb = SkinManager->MaskWidthBottom(MaskIndex);
    }
    const int m = Margin;
    // The mask's borders lie outside the control and the margin pulls each side back in: width
    // 100, borders of 10 and margin 4 give 100 + 10 + 10 - 8 = 112.
    int w = Width(r) + wl + wr - 2 * m;
    int h = Height(r) + wt + wb - 2 * m;
    // Leaves before a form exists, so a later Show can still succeed.
    if (w <= 0 || h <= 0)
        return;

    Wnd = new ui::Form(nullptr);
    MethodLink = ChainMethod(Wnd, [this](ui::Message& message) { NewWndProc(message); });
    OldWndProc = MethodUnder(MethodLink);
    Wnd->SetControlStyle(Wnd->ControlStyle() & ~ui::csCaptureMouse);
    Wnd->SetBorderStyle(ui::bsNone);
    Wnd->SetVisible(false);
    CreateAlphaBmp(w, h);

    // A control partly hidden by its parents gets the part of the glow that lines up with what shows.
    int cl = 0, ct = 0;
    if (Width(realRect) != Width(r) || Height(realRect) != Height(r)) {
        // With the sizes above and 20 to 70 visible, cl = 10 + 20 - 4 = 26 and cr = 112 - 26 - 50
        // = 36, leaving 50. An uncut side crops nothing and keeps its halo.
        cl = realRect.left != 0 ? wl + realRect.left - m : 0;
        ct = realRect.top != 0 ? wt + realRect.top - m : 0;
        int cr = 0, cb = 0;
        if (realRect.right != Width(r))
            cr = cl != 0 ? w - cl - Width(realRect) : Width(r) + wr - Width(realRect) - m;
        if (realRect.bottom != Height(r))
            cb = ct != 0 ? h - ct - Height(realRect) : Height(r) + wb - Height(realRect) - m;
        w -= cl + cr;
        h -= ct + cb;
        // The form stays, hidden, so another Show returns at once.
        if (w <= 0 || h <= 0) {
            AlphaBmp.reset();
            return;
        }
        // A cut at the right or bottom alone needs no copy, because the smaller size below reads
        // just the upper left part.
        if (cl != 0 || ct != 0)
            AlphaBmp = PartOf(*AlphaBmp, cl, ct, w, h);
    }

    // Uncropped, the example starts 6 pixels left of the control; with cl = 26 it starts at left +
    // 20, where the visible part begins.
    const int x = r.left + cl + m - wl, y = r.top + ct + m - wt;
    Wnd->SetBounds(x, y, w, h);
    // An ordinary window would stay beneath a topmost host.
    if (wndHandle && (GetWindowLongPtrW(wndHandle, GWL_EXSTYLE) & WS_EX_TOPMOST))
        Wnd->SetFormStyle(ui::fsStayOnTop);
    HWND handle = Wnd->Handle();
    SetWindowPos(handle, nullptr, x, y, w, h, SWP_NOACTIVATE | SWP_NOZORDER);
    // A tool window never gets a taskbar button.
    const LONG_PTR ex = GetWindowLongPtrW(handle, GWL_EXSTYLE);
    // UpdateLayeredWindow fails on a window without WS_EX_LAYERED, so the style is set first.
    SetWindowLongPtrW(handle, GWL_EXSTYLE, (ex | WS_EX_LAYERED | WS_EX_TOOLWINDOW) & ~LONG_PTR(WS_EX_APPWINDOW));

    HDC screen = GetDC(nullptr);
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    SIZE size{w, h};
    POINT origin{0, 0};
    GdiFlush();
    UpdateLayeredWnd(handle, screen, nullptr, &size, AlphaBmp->Canvas().Handle(), &origin, 0, &blend, ULW_ALPHA);
    ShowWindow(handle, SW_SHOWNOACTIVATE);
    ReleaseDC(nullptr, screen);
    // The system keeps its own copy of the layered content, so the picture can go.
    AlphaBmp.reset();
}

// ---- The list ----

int AddGlowEffect(const RECT& r1, const RECT& r2, core::StringView skinSection, core::StringView prefix, int margin,
                  int alpha, HWND wndHandle, SkinManager* manager, const void* owner)
{
    if (!LayeredWindowsAvailable())
        return -1;
    auto glow = std::make_unique<TacGlowEffect>();
    glow->SkinManager = manager ? manager : DefaultManager();
    const int mask = glow->SkinManager ? glow->SkinManager->GetMaskIndex(skinSection, core::String(prefix) + u"0") : -1;
    if (mask < 0)
        return -1;
    TacGlowEffect* g = glow.get();
    auto& glows = Glows();
    // The glow lives on the heap, so g stays valid when the vector grows.
    glows.push_back(std::move(glow));
    const int id = int(glows.size()) - 1;
    g->Owner = owner;
    g->Margin = margin;
    g->MaskIndex = mask;
    g->Show(r1, r2, alpha, wndHandle);
    return id;
}

void RemoveGlowEffect(int id, const void* owner)
{
    auto& glows = Glows();
    if (id < 0 || id >= int(glows.size()) || !glows[size_t(id)] || glows[size_t(id)]->Owner != owner)
        return;
    // The slot is already empty when the glow is destroyed at the end of the scope.
    std::unique_ptr<TacGlowEffect> gone = std::move(glows[size_t(id)]);
}

void ClearGlowEffects()
{
    std::vector<std::unique_ptr<TacGlowEffect>> gone;
    // Swapping first means the destructors run with the list already empty.
    gone.swap(Glows());
}

TacGlowEffect* GlowEffectOf(int id)
{
    auto& glows = Glows();
    return id >= 0 && id < int(glows.size()) ? glows[size_t(id)].get() : nullptr;
}

// Emptied slots count too.
int GlowEffectCount() { return int(Glows().size()); }

} // namespace skin
