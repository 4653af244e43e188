// Shared pieces of the simple-window wrappers.
#include "skin/windows/wrappers/wrapperkit.h"

#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/pnggraphic.h"
#include "skin/windows/wrappers/btnwnd.h"
#include "skin/windows/wrappers/panelwnd.h"
#include "skin/windows/wrappers/spinwnd.h"
#include "skin/windows/wrappers/staticwnd.h"
#include "skin/windows/wrappers/treewnd.h"
#include "ui/font.h"

namespace skin {

// Shared steps for wrapper painting and mouse handling. A paint usually starts from SizedCache,
// draws its face into that bitmap and then hands it to FadeDisabledCache, which must come last
// because it blends over the pixels already there. TrackActiveControl and MakeActiveControl both
// write the default manager's active control, and CursorInside decides which way the first of them
// goes. The functions hold no state of their own: what lasts between calls sits in the skin data,
// the window or the manager.
bool AssignWindowFont(HWND handle, ui::Font& font)
{
    HFONT f = handle ? reinterpret_cast<HFONT>(SendMessageW(handle, WM_GETFONT, 0, 0)) : nullptr;
    LOGFONTW lf{};
    // GetObjectW returns the number of bytes it filled in, so a short or failed read stops here,
    // before any property of font has been changed.
    if (!f || GetObjectW(f, sizeof(lf), &lf) != sizeof(lf))
        return false;
    // The length is capped at LF_FACESIZE, so a face name that fills the array without a
    // terminator is not read past its end.
    font.SetName(core::String(lf.lfFaceName, lf.lfFaceName + wcsnlen(lf.lfFaceName, LF_FACESIZE)));
    font.SetHeight(lf.lfHeight);
    font.SetCharset(lf.lfCharSet);
    ui::FontStyles style = 0;
    // The weight collapses to bold or not: 600 gives a regular face, 700 and 900 give bold.
    if (lf.lfWeight >= FW_BOLD)
        style |= ui::fsBold;
    if (lf.lfItalic)
        style |= ui::fsItalic;
    if (lf.lfUnderline)
        style |= ui::fsUnderline;
    if (lf.lfStrikeOut)
        style |= ui::fsStrikeOut;
    font.SetStyle(style);
    return true;
}

bool DrawAlphaGlyph(ui::Bitmap* glyph, int numGlyphs, ui::Bitmap* target, POINT topLeft)
{
    if (!glyph || glyph->Empty() || numGlyphs != 1 || glyph->GetPixelFormat() != ui::pf32bit)
        return false;
    // Still true with nothing drawn: the answer tells the caller that the glyph is of the alpha
    // kind, so it need not try another way of drawing.
    if (!target || target->Empty())
        return true;
    // Drawn from a copy: the control keeps its glyph as it is.
    TPNGGraphic png;
    png.Assign(*glyph);
    png.Draw(target->Canvas().Handle(),
             RECT{topLeft.x, topLeft.y, topLeft.x + png.Width(), topLeft.y + png.Height()});
    return true;
}

void FadeDisabledCache(ui::Bitmap* cache, const TCacheInfo& parentBg, POINT wndPos)
{
    if (!cache || cache->Empty())
        return;
    if (parentBg.Ready && parentBg.Bmp) {
        const int x = parentBg.X + wndPos.x, y = parentBg.Y + wndPos.y;
        // The source rectangle has inclusive corners, hence the -1. With the parent offset (3, 4),
        // wndPos (10, 5) and a 100 x 20 cache it is (13, 9)-(112, 28).
        BlendRectKeyed(cache, 0, 0, ui::Color(0xFFFFFFFFu), 0.4,
                       Rect{x, y, x + cache->Width() - 1, y + cache->Height() - 1}, parentBg.Bmp);
    } else {
        TintBmp(cache, parentBg.FillColor, MaskKeyColor, 0.4);
    }
}

ui::Bitmap* SizedCache(TsCommonData* data, int w, int h)
{
    data->EnsureCacheBmp();
    ui::Bitmap* cache = data->CacheBmp();
    if (!cache || w <= 0 || h <= 0)
        return nullptr;
    // An unchanged size keeps the bitmap, and its earlier pixels are not cleared here, so the
    // caller has to paint the whole area.
    if (cache->Width() != w || cache->Height() != h)
        cache->SetSize(w, h);
    return cache->Empty() ? nullptr : cache;
}

bool RefreshUpdating(TsCommonData* data)
{
    data->FUpdating = data->GetUpdating();
    return data->FUpdating;
}

bool AbsorbEraseAndFrame(ui::Message& message)
{
    if (message.Msg == WM_ERASEBKGND)
        message.Result = 1;
    return message.Msg == WM_ERASEBKGND || message.Msg == WM_NCPAINT;
}

bool CursorInside(HWND handle)
{
    POINT p{};
    RECT r{};
    // Both values are in screen coordinates. PtInRect leaves out the right and bottom edges: for a
    // window from 10 to 110, x = 109 is inside and 110 is not. A failed call counts as outside.
    return GetCursorPos(&p) && GetWindowRect(handle, &r) && PtInRect(&r, p);
}

bool TrackActiveControl(HWND handle)
{
    SkinManager* m = DefaultManager();
    if (!m || m->Designing() || !IsWindowEnabled(handle))
        return false;
    // Read before the change below, so the first move into the window answers false and the next
    // one true.
    const bool wasActive = m->ActiveControl() == handle;
    if (CursorInside(handle)) {
        if (!wasActive)
            m->SetActiveControl(handle);
        return wasActive;
    }
    // Cleared just when this window holds the place, so that a late move message cannot drop
    // another window's claim.
    if (wasActive)
        m->SetActiveControl(nullptr);
    return false;
}

void MakeActiveControl(HWND handle)
{
    if (SkinManager* m = DefaultManager(); m && m->ActiveControl() != handle)
        m->SetActiveControl(handle);
}

MessageDC::MessageDC(HWND handle, WPARAM given)
    : m_wnd(handle), m_dc(reinterpret_cast<HDC>(given)), m_obtained(given == 0)
{
    if (m_obtained)
        m_dc = GetDC(handle);
}

MessageDC::~MessageDC()
{
    // A DC that came with the message belongs to its sender and is left alone; GetDC may also have
    // returned null.
    if (m_obtained && m_dc)
        ReleaseDC(m_wnd, m_dc);
}

void RegisterSimpleWrapperClasses()
{
    RegisterWrapperClass(u"TacTreeViewWnd", MakeWrapperOf<TacTreeViewWnd>);
    RegisterWrapperClass(u"TacGridWnd", MakeWrapperOf<TacGridWnd>);
    RegisterWrapperClass(u"TacGridEhWnd", MakeWrapperOf<TacGridEhWnd>);
    RegisterWrapperClass(u"TacBtnWnd", MakeWrapperOf<TacBtnWnd>);
    RegisterWrapperClass(u"TacBitBtnWnd", MakeWrapperOf<TacBitBtnWnd>);
    RegisterWrapperClass(u"TacCheckBoxWnd", MakeWrapperOf<TacCheckBoxWnd>);
    RegisterWrapperClass(u"TacPanelWnd", MakeWrapperOf<TacPanelWnd>);
    RegisterWrapperClass(u"TacDlgPanelWnd", MakeWrapperOf<TacDlgPanelWnd>);
    RegisterWrapperClass(u"TacTransPanelWnd", MakeWrapperOf<TacTransPanelWnd>);
    RegisterWrapperClass(u"TacGroupBoxWnd", MakeWrapperOf<TacGroupBoxWnd>);
    RegisterWrapperClass(u"TacStaticWnd", MakeWrapperOf<TacStaticWnd>);
    RegisterWrapperClass(u"TacLinkWnd", MakeWrapperOf<TacLinkWnd>);
    RegisterWrapperClass(u"TacIconWnd", MakeWrapperOf<TacIconWnd>);
    RegisterWrapperClass(u"TacSizerWnd", MakeWrapperOf<TacSizerWnd>);
    RegisterWrapperClass(u"TacSpinWnd", MakeWrapperOf<TacSpinWnd>);
}

} // namespace skin
