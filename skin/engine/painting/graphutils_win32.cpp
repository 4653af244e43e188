// Working bitmaps, device-context fills and frames, clip exclusion of graphic children, the rounded
// shade, border-keeping stretches, the bitmap forms of the pixel kernels and their start-up.
#include "skin/engine/painting/graphutils.h"

#include "ui/graphiccontrol.h"
#include "ui/wincontrol.h"

#include <algorithm>

namespace skin {

namespace {

using UpdateLayeredWindowProc = BOOL(WINAPI*)(HWND, HDC, POINT*, SIZE*, HDC, POINT*, COLORREF, BLENDFUNCTION*, DWORD);

// Process-wide values that InitGraphUtils fills and DoneGraphUtils releases. The kernel objects
// are owned here, so the raw pointers handed out by Fast24, Fast32 and FastSum24 are null before
// start-up and dangle if a caller keeps them past shut-down.
struct EngineState {
    int arrowLength = 0;
    // Kept so that DoneGraphUtils can give back the reference taken by LoadLibraryW.
    HMODULE user32 = nullptr;
    UpdateLayeredWindowProc updateLayeredWindow = nullptr;
    std::unique_ptr<TacFast24> fast24;
    std::unique_ptr<TacFast32> fast32;
    std::unique_ptr<TacFastSum24> fastSum24;
    // Null means that no test is installed, and then no control passes as a splitter.
    bool (*splitterTest)(ui::Control*) = nullptr;
};

EngineState& State()
{
    // A function-local static is built on the first call, so the state can be used whatever order
    // other globals are initialized in.
    static EngineState state;
    return state;
}

// Turns a null bitmap into a default view, which lets the bitmap forms below forward their
// arguments without a null test of their own.
ui::PixelView ViewOf(ui::Bitmap* bmp) { return bmp ? bmp->Pixels() : ui::PixelView(); }

// Saves the context's state and selects a solid brush; both are put back and the brush deleted.
class SolidBrushScope {
public:
    // SaveDC runs in the initializer list, before the body selects the brush, so the saved state
    // still holds the caller's brush.
    SolidBrushScope(HDC dc, ui::Color color) : m_dc(dc), m_saved(SaveDC(dc)), m_brush(CreateSolidBrush(ui::ColorToRGB(color)))
    {
        if (m_brush)
            m_old = SelectObject(dc, m_brush);
    }
    ~SolidBrushScope()
    {
        // GDI does not delete a brush that is still selected into a context, so the old object
        // goes back first. If the brush could not be created, nothing was selected and this step
        // is skipped.
        if (m_brush) {
            SelectObject(m_dc, m_old);
            DeleteObject(m_brush);
        }
        if (m_saved)
            RestoreDC(m_dc, m_saved);
    }
    // A copy would delete the same brush and restore the same saved state a second time.
    SolidBrushScope(const SolidBrushScope&) = delete;
    SolidBrushScope& operator=(const SolidBrushScope&) = delete;
    HBRUSH Brush() const { return m_brush; }

private:
    HDC m_dc;
    int m_saved;
    HBRUSH m_brush;
    HGDIOBJ m_old = nullptr;
};

void FillBand(HDC dc, HBRUSH brush, int left, int top, int right, int bottom)
{
    // Empty and inverted bands are dropped, so FillDCFrame can pass borders of width 0 without
    // testing them.
    if (right > left && bottom > top) {
        RECT r{left, top, right, bottom};
        FillRect(dc, &r, brush);
    }
}

} // namespace

// ---- Start-up ----

void InitGraphUtils()
{
    // A repeated call keeps the kernels and the bound function that already exist; the arrow
    // length is read afresh each time.
    EngineState& s = State();
    s.arrowLength = GetSystemMetrics(SM_CXHSCROLL);
    if (!s.updateLayeredWindow) {
        // The function is looked up at run time instead of being linked. If the lookup fails the
        // pointer stays null, LayeredWindowsAvailable answers false and UpdateLayeredWnd returns
        // FALSE.
        s.user32 = LoadLibraryW(L"user32.dll");
        if (s.user32)
            s.updateLayeredWindow =
                reinterpret_cast<UpdateLayeredWindowProc>(reinterpret_cast<void*>(GetProcAddress(s.user32, "UpdateLayeredWindow")));
    }
    if (!s.fast24)
        s.fast24 = std::make_unique<TacFast24>();
    if (!s.fast32)
        s.fast32 = std::make_unique<TacFast32>();
    if (!s.fastSum24)
        s.fastSum24 = std::make_unique<TacFastSum24>();
}

void DoneGraphUtils()
{
    EngineState& s = State();
    s.fast24.reset();
    s.fast32.reset();
    s.fastSum24.reset();
    // The pointer is cleared before the library reference is released, so it never refers to a
    // module that may have been unloaded. The arrow length is the one value that survives this
    // call.
    s.updateLayeredWindow = nullptr;
    if (s.user32)
        FreeLibrary(s.user32);
    s.user32 = nullptr;
    s.splitterTest = nullptr;
}

int DefaultArrowLength() { return State().arrowLength; }
TacFast24* Fast24() { return State().fast24.get(); }
TacFast32* Fast32() { return State().fast32.get(); }
TacFastSum24* FastSum24() { return State().fastSum24.get(); }
bool LayeredWindowsAvailable() { return State().updateLayeredWindow != nullptr; }
BOOL UpdateLayeredWnd(HWND wnd, HDC screenDC, POINT* pos, SIZE* size, HDC srcDC, POINT* srcPos, COLORREF key,
                      BLENDFUNCTION* blend, DWORD flags)
{
    UpdateLayeredWindowProc bound = State().updateLayeredWindow;
    return bound ? bound(wnd, screenDC, pos, size, srcDC, srcPos, key, blend, flags) : FALSE;
}
void SetSplitterTest(bool (*test)(ui::Control*)) { State().splitterTest = test; }

bool TacFast::Attach(ui::Bitmap* bmp) { return Attach(ViewOf(bmp)); }
bool TacFastSum::Attach(ui::Bitmap* src, ui::Bitmap* dst) { return Attach(ViewOf(src), ViewOf(dst)); }

// ---- Bitmaps and device contexts ----

std::unique_ptr<ui::Bitmap> NewBmp24(int width, int height) { return std::make_unique<ui::Bitmap>(width, height, ui::pf24bit); }
std::unique_ptr<ui::Bitmap> NewBmp32(int width, int height) { return std::make_unique<ui::Bitmap>(width, height, ui::pf32bit); }

std::unique_ptr<ui::Bitmap> NewBmpLike(ui::Bitmap& bmp)
{
    return std::make_unique<ui::Bitmap>(bmp.Width(), bmp.Height(), bmp.GetPixelFormat());
}

void FillDCSolid(HDC dc, const RECT& r, ui::Color color)
{
    SolidBrushScope scope(dc, color);
    // FillRect leaves out the right and bottom edges of the rectangle. Without a brush the context
    // keeps its pixels.
    if (scope.Brush())
        FillRect(dc, &r, scope.Brush());
}

void FillDCFrame(HDC dc, const RECT& r, int wl, int wt, int wr, int wb, ui::Color color)
{
    SolidBrushScope scope(dc, color);
    HBRUSH brush = scope.Brush();
    if (!brush)
        return;
    // The four bands meet without overlapping: the top one takes the full width, the left one runs
    // from there to the bottom, the bottom one starts after the left, and the right one fills the
    // gap. For a 10 by 10 rectangle with borders of 2 they are (0,0,10,2), (0,2,2,10), (2,8,10,10)
    // and (8,2,10,8).
    FillBand(dc, brush, r.left, r.top, r.right, r.top + wt);
    FillBand(dc, brush, r.left, r.top + wt, r.left + wl, r.bottom);
    FillBand(dc, brush, r.left + wl, r.bottom - wb, r.right, r.bottom);
    FillBand(dc, brush, r.right - wr, r.top + wt, r.right, r.bottom - wb);
}

void CopyDCFrame(HDC dstDC, int x, int y, int width, int height, HDC srcDC, int srcX, int srcY, int borderWidth)
{
    // Copies four strips that do not overlap, so each border pixel is transferred once. For a 10
    // by 10 area with a border of 2 the strips measure 2x10 on the left, 8x2 on top, 2x8 on the
    // right and 6x2 at the bottom.
    const int b = borderWidth;
    BitBlt(dstDC, x, y, b, height, srcDC, srcX, srcY, SRCCOPY);
    BitBlt(dstDC, x + b, y, width - b, b, srcDC, srcX + b, srcY, SRCCOPY);
    BitBlt(dstDC, x + width - b, y + b, b, height - b, srcDC, srcX + width - b, srcY + b, SRCCOPY);
    BitBlt(dstDC, x + b, y + height - b, width - 2 * b, b, srcDC, srcX + b, srcY + height - b, SRCCOPY);
}

bool PassesSplitterTest(ui::Control* control) { return State().splitterTest && State().splitterTest(control); }

void ExcludeGraphicChildren(HDC dc, ui::WinControl* parent, int offsetX, int offsetY)
{
    if (!dc || !parent)
        return;
    for (int i = 0; i < parent->ControlCount(); ++i) {
        ui::Control* child = parent->Controls(i);
        // Visible GraphicControl children are cut out of the clip region, so that what is painted
        // into the context afterwards leaves their areas alone.
        if (!dynamic_cast<ui::GraphicControl*>(child) || !child->Visible())
            continue;
        // Controls that pass the splitter test stay inside the clip region and are therefore
        // painted under.
        if (State().splitterTest && State().splitterTest(child))
            continue;
        // The offsets move the child's bounds from the parent's coordinates to those of the
        // context, which differ when the context belongs to a larger surface.
        const RECT r = child->BoundsRect();
        ExcludeClipRect(dc, r.left + offsetX, r.top + offsetY, r.right + offsetX, r.bottom + offsetY);
    }
}

void IniWriteString(core::StringView section, core::StringView ident, core::StringView value, core::CustomIniFile& ini)
{
    ini.WriteString(section, ident, value);
}

void PaintRoundShade(ui::Bitmap& bmp, const Rect& r, int percent, ui::Color color, int depth, int radius)
{
    const int w = RectWidth(r), h = RectHeight(r);
    if (w <= 0 || h <= 0 || bmp.Empty())
        return;
    auto copy = NewBmp24(w, h);
    auto mask = NewBmp24(w, h);
    BitBlt(copy->Canvas().Handle(), 0, 0, w, h, bmp.Canvas().Handle(), r.Left, r.Top, SRCCOPY);
    // Depth is held to half of the shorter side so that the innermost ring cannot turn inside out;
    // the radius gets the same limit.
    const int d = std::min({w / 2, h / 2, depth}), rad = std::min({w / 2, h / 2, radius});
    const int g = percent * 255 / 100;
    HDC dc = mask->Canvas().Handle();
    const int saved = SaveDC(dc);
    SelectObject(dc, GetStockObject(NULL_PEN));
    int grey = 255;
    // Draws nested round rectangles from the outside in, each over the last, so one ring of every
    // shade stays visible. The grey is computed after drawing and serves the next ring. With
    // percent 20 and d = 3, g is 51 and the rings are 255, 204, 153 and 102, which leaves 51 for
    // the centre.
    for (int i = 0; i <= d; ++i) {
        HBRUSH brush = CreateSolidBrush(RGB(grey, grey, grey));
        HGDIOBJ old = SelectObject(dc, brush);
        RoundRect(dc, i, i, w - i, h - i, rad, rad);
        SelectObject(dc, old);
        DeleteObject(brush);
        grey = g + RoundEven(double(255 - g) / (d + 1) * (d - i));
    }
    // Puts the original pen back before the centre is filled; the ring brushes were already
    // deselected one by one, as each had to be before its deletion.
    RestoreDC(dc, saved);
    RECT centre{d, d, w - d, h - d};
    FillDCSolid(dc, centre, RGB(grey, grey, grey));
    MultiplyMaskToColor(copy.get(), mask.get(), color);
    BitBlt(bmp.Canvas().Handle(), r.Left, r.Top, w, h, copy->Canvas().Handle(), 0, 0, SRCCOPY);
}

namespace {

// Fills a band along one axis with pieces of the source edge: tiled (full pieces, then a shortened
// one) or stretched.
void EdgeBand(HDC dst, HDC src, bool vertical, bool stretch, int x, int y, int thickness, int length, int srcX, int srcY,
              int srcLength)
{
    // A source length of 0 must stop here, because the tiling loop below advances by it and would
    // never end.
    if (thickness <= 0 || length <= 0 || srcLength <= 0)
        return;
    if (stretch) {
        if (vertical)
            StretchBlt(dst, x, y, thickness, length, src, srcX, srcY, thickness, srcLength, SRCCOPY);
        else
            StretchBlt(dst, x, y, length, thickness, src, srcX, srcY, srcLength, thickness, SRCCOPY);
        return;
    }
    // A length of 10 with a source of 4 gives pieces of 4, 4 and 2 at positions 0, 4 and 8.
    for (int pos = 0; pos < length; pos += srcLength) {
        const int n = std::min(srcLength, length - pos);
        if (vertical)
            BitBlt(dst, x, y + pos, thickness, n, src, srcX, srcY, SRCCOPY);
        else
            BitBlt(dst, x + pos, y, n, thickness, src, srcX, srcY, SRCCOPY);
    }
}

} // namespace

void StretchKeepBorders(ui::Bitmap& dst, ui::Bitmap& src, const Rect& D, const Rect& S, const Rect& B, const Rect& M,
                        const Rect& E, int centerMode, bool fillCenter)
{
    if (dst.Empty() || src.Empty())
        return;
    HDC dc = dst.Canvas().Handle(), sc = src.Canvas().Handle();
    const int oldMode = SetStretchBltMode(dc, BLACKONWHITE);
    // B sets how far the corners reach, while M caps how thick the drawn bands are. With 10 in B
    // and 4 in M, the top left corner is drawn as 10x4 pixels plus a 4x6 column, and its inner 6x6
    // pixels are not touched.
    const int dl = std::min(B.Left, M.Left), dt = std::min(B.Top, M.Top);
    const int dr = std::min(B.Right, M.Right), db = std::min(B.Bottom, M.Bottom);
    auto copy = [&](int x, int y, int w, int h, int sx, int sy) {
        if (w > 0 && h > 0)
            BitBlt(dc, x, y, w, h, sc, sx, sy, SRCCOPY);
    };
    // Corners as L-shaped bands: the outer rows over the corner's width, the outer columns below.
    copy(D.Left, D.Top, B.Left, dt, S.Left, S.Top);
    if (dt != B.Top)
        copy(D.Left, D.Top + dt, dl, B.Top - dt, S.Left, S.Top + dt);
    copy(D.Left, D.Bottom - db, B.Left, db, S.Left, S.Bottom - db);
    if (db != B.Bottom)
        copy(D.Left, D.Bottom - B.Bottom, dl, B.Bottom - db, S.Left, S.Bottom - B.Bottom);
    copy(D.Right - B.Right, D.Top, B.Right, dt, S.Right - B.Right, S.Top);
    if (dt != B.Top)
        copy(D.Right - dr, D.Top + dt, dr, B.Top - dt, S.Right - dr, S.Top + dt);
    copy(D.Right - B.Right, D.Bottom - db, B.Right, db, S.Right - B.Right, S.Bottom - db);
    if (db != B.Bottom)
        copy(D.Right - dr, D.Bottom - B.Bottom, dr, B.Bottom - db, S.Right - dr, S.Bottom - B.Bottom);
    // Edges.
    const int cw = RectWidth(S) - B.Left - B.Right, ch = RectHeight(S) - B.Top - B.Bottom;
    const int edgeHeight = RectHeight(D) - B.Top - B.Bottom, edgeWidth = RectWidth(D) - B.Left - B.Right;
    // A value of 1 in E stretches that side's edge along its length, and other values tile it. The
    // thickness is the same in source and destination, so the border is never scaled across.
    EdgeBand(dc, sc, true, E.Left == 1, D.Left, D.Top + B.Top, dl, edgeHeight, S.Left, S.Top + B.Top, ch);
    EdgeBand(dc, sc, true, E.Right == 1, D.Right - dr, D.Top + B.Top, dr, edgeHeight, S.Right - dr, S.Top + B.Top, ch);
    EdgeBand(dc, sc, false, E.Top == 1, D.Left + B.Left, D.Top, dt, edgeWidth, S.Left + B.Left, S.Top, cw);
    EdgeBand(dc, sc, false, E.Bottom == 1, D.Left + B.Left, D.Bottom - db, db, edgeWidth, S.Left + B.Left, S.Bottom - db, cw);
    // Centre.
    if (fillCenter && cw > 0 && ch > 0 && edgeWidth > 0 && edgeHeight > 0) {
        const int x0 = D.Left + B.Left, y0 = D.Top + B.Top, sx = S.Left + B.Left, sy = S.Top + B.Top;
        // Mode 1 stretches the centre and mode 0 tiles it with shortened last pieces; with other
        // values the centre is left as it was.
        if (centerMode == 1) {
            StretchBlt(dc, x0, y0, edgeWidth, edgeHeight, sc, sx, sy, cw, ch, SRCCOPY);
        } else if (centerMode == 0) {
            for (int y = 0; y < edgeHeight; y += ch)
                for (int x = 0; x < edgeWidth; x += cw)
                    BitBlt(dc, x0 + x, y0 + y, std::min(cw, edgeWidth - x), std::min(ch, edgeHeight - y), sc, sx, sy, SRCCOPY);
        }
    }
    SetStretchBltMode(dc, oldMode);
}

// ---- The kernels over bitmaps ----

BgSource BgSourceOf(const TCacheInfo& ci)
{
    BgSource bg;
    bg.Ready = ci.Ready;
    bg.X = ci.X;
    bg.Y = ci.Y;
    // The view is filled in just when the cache is ready and has a bitmap, so Ready can be true
    // while View is still the default one.
    if (ci.Ready && ci.Bmp)
        bg.View = ci.Bmp->Pixels();
    return bg;
}

void FillRect32Opaque(ui::Bitmap* bmp, const Rect& r, ui::Color color) { FillRect32Opaque(ViewOf(bmp), r, color); }

void BlendRectToColor(ui::Bitmap* bmp, const Rect& r, int percent, ui::Color color)
{
    BlendRectToColor(ViewOf(bmp), r, percent, color);
}

void BlendBmpRect(ui::Bitmap* dst, ui::Bitmap* src, uint8_t alpha, POINT dstPos, const Rect& srcRect)
{
    // Bitmaps of different pixel formats are not converted; the call then does nothing.
    if (dst && src && dst->GetPixelFormat() == src->GetPixelFormat())
        BlendBmpRect(ViewOf(dst), ViewOf(src), alpha, dstPos.x, dstPos.y, srcRect);
}

void BlendSameSizeBmps(ui::Bitmap* dst, ui::Bitmap* src, uint8_t alpha) { BlendSameSizeBmps(ViewOf(dst), ViewOf(src), alpha); }

void CopyKeyedBmp(ui::Bitmap* dst, ui::Bitmap* src, int x, int y, ui::Color keyColor)
{
    CopyKeyedBmp(ViewOf(dst), ViewOf(src), x, y, keyColor);
}

void BlendRectKeyed(ui::Bitmap* dst, int x, int y, ui::Color keyColor, double level, const Rect& srcRect, ui::Bitmap* src)
{
    BlendRectKeyed(ViewOf(dst), x, y, keyColor, level, srcRect, ViewOf(src));
}

void TintBmp(ui::Bitmap* bmp, ui::Color color, ui::Color keyColor, double level) { TintBmp(ViewOf(bmp), color, keyColor, level); }

void GrayBmpExceptColor(ui::Bitmap* bmp, ui::Color color) { GrayBmpExceptColor(ViewOf(bmp), color); }

void CopyMaskedOverBg(const Rect& dstRect, const Rect& srcRect, ui::Bitmap* dst, ui::Bitmap* src, const TCacheInfo& ci,
                      bool updateCorners)
{
    CopyMaskedOverBg(dstRect, srcRect, ViewOf(dst), ViewOf(src), BgSourceOf(ci), updateCorners);
}

void MultiplyMaskToColor(ui::Bitmap* bmp, ui::Bitmap* mask, ui::Color color)
{
    MultiplyMaskToColor(ViewOf(bmp), ViewOf(mask), color);
}

void MixBmpsTo32(ui::Bitmap* dst, ui::Bitmap* a, ui::Bitmap* b, uint16_t level, ui::Bitmap* mask)
{
    // The mask is optional, and its absence is passed on as a null pointer rather than as an empty
    // view.
    const ui::PixelView maskView = ViewOf(mask);
    MixBmpsTo32(ViewOf(dst), ViewOf(a), ViewOf(b), level, mask ? &maskView : nullptr);
}

void DrawAlphaBmp(const Rect& dstRect, const Rect& srcRect, ui::Bitmap* dst, ui::Bitmap* src, const TCacheInfo& ci,
                  bool updateCorners, ui::Color colorizeColor, int blendPercent, bool reflected)
{
    if (!src || !dst)
        return;
    // Converts the caller's bitmap in place, and the change outlasts the call. It comes before
    // ViewOf so that the view describes the converted pixels.
    src->SetPixelFormat(ui::pf32bit);
    DrawAlphaBmp(dstRect, srcRect, ViewOf(dst), ViewOf(src), BgSourceOf(ci), updateCorners, colorizeColor, blendPercent,
                 reflected);
}

void CopyChannel(ui::Bitmap* bmp32, ui::Bitmap* bmp8, int channelIndex, bool extract)
{
    CopyChannel(ViewOf(bmp32), ViewOf(bmp8), channelIndex, extract);
}

void ResampleBmp(ui::Bitmap* src, ui::Bitmap* dst, int newWidth, int newHeight, int kind)
{
    if (!src || !dst)
        return;
    // This test comes before the equal-size shortcut, so a source one pixel wide or high throws
    // even when no resampling would be needed.
    if (src->Width() < 2 || src->Height() < 2)
        throw core::Exception(u"Source bitmap is too small");
    if (newWidth == src->Width() && newHeight == src->Height()) {
        if (dst != src)
            dst->Assign(*src);
        return;
    }
    const ui::PixelFormat format = src->GetPixelFormat() == ui::pf32bit ? ui::pf32bit : ui::pf24bit;
    // The source itself is changed to 24 bits per pixel unless it already has 32, so both views
    // reach the resampler in one of these two formats.
    src->SetPixelFormat(format);
    // Resizing the destination would destroy the source when they are the same object, so the
    // pixels are resampled from a temporary copy. The inner call sees two different bitmaps and
    // does not recurse again.
    if (dst == src) {
        ui::Bitmap copy;
        copy.Assign(*src);
        ResampleBmp(&copy, dst, newWidth, newHeight, kind);
        return;
    }
    // Format and size are set before the view is taken, since the view must describe the final
    // pixel buffer.
    dst->SetPixelFormat(format);
    dst->SetSize(newWidth, newHeight);
    ResamplePixels(ViewOf(src), ViewOf(dst), kind);
}

} // namespace skin
