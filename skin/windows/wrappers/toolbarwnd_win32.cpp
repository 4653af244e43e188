/*
 * Paints a skinned toolbar in place of the control's own drawing. The window procedure marks the
 * cached background stale on size and position changes, and both paint paths go through
 * PrepareCache before they read it. Client painting copies the cache into a fresh bitmap, draws
 * the buttons over the copy from what the control reports by toolbar messages, and puts the result
 * on screen in one step. Frame painting takes only the border from the same cache. While an update
 * is running both paths draw nothing, and the end-of-update message brings the full redraw.
 */
#include "skin/windows/wrappers/toolbarwnd.h"

#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/engine/data/skintables.h"
#include "skin/windows/wrappers/sbutils.h"
#include "skin/windows/wrappers/wrapperkit.h"
#include "ui/bitmap.h"

#include <vector>

namespace skin {

namespace {

// Tested against fsStyle in DrawBtn, where a button with this bit gets an arrow glyph beside its
// image.
constexpr BYTE kWholeDropDown = 0x80;

// Only the space character separates words, and runs of spaces count as one: "  Save  as " gives
// "Save" and "as". A tab or line break stays inside its word.
std::vector<core::String> WordsOf(const core::String& text)
{
    std::vector<core::String> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == u' ')
            ++i;
        const size_t start = i;
        while (i < text.size() && text[i] != u' ')
            ++i;
        // Trailing spaces leave start at the end of the text, and without this test they would add
        // an empty word.
        if (i > start)
            words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

// Joins the half-open range from..to with single spaces. An empty range gives an empty string, and
// to must not exceed the number of words.
core::String JoinWords(const std::vector<core::String>& words, size_t from, size_t to)
{
    core::String s;
    for (size_t i = from; i < to; ++i) {
        if (i > from)
            s += u' ';
        s += words[i];
    }
    return s;
}

} // namespace

// Fills the first line with as many whole words as fit and gives the rest to the second. With 10
// pixels a character and a width of 90, "Save all files" measures 140, "Save all" measures 80, so
// the lines become "Save all" and "files".
void TacToolBarWnd::SplitButtonText(const core::String& text, int width,
                                    const std::function<int(core::StringView)>& measure, core::String& first,
                                    core::String& second)
{
    const std::vector<core::String> words = WordsOf(text);
    first = text;
    second.clear();
    // A single word or a text that fits keeps its own spacing, because first already holds it
    // unchanged. An empty text has no words and returns before anything is measured.
    if (words.size() < 2 || measure(text) <= width)
        return;
    size_t fit = 1; // the first word stays on the first line even when it alone is too wide
    // Joining collapses repeated spaces, so all words may fit here although the raw text did not.
    // Then fit reaches the word count and second stays empty.
    while (fit < words.size() && measure(JoinWords(words, 0, fit + 1)) <= width)
        ++fit;
    first = JoinWords(words, 0, fit);
    second = JoinWords(words, fit, words.size());
}

int TacToolBarWnd::Count() const { return int(SendMessageW(CtrlHandle, TB_BUTTONCOUNT, 0, 0)); }

RECT TacToolBarWnd::GetButtonRect(int index) const
{
    RECT r{};
    // A failed request, as for a hidden button, gives an empty rectangle, which DrawBtn rejects by
    // its zero width.
    if (!SendMessageW(CtrlHandle, TB_GETITEMRECT, WPARAM(index), LPARAM(&r)))
        return RECT{};
    return r;
}

bool TacToolBarWnd::Updating()
{
    // This is more than a query: the answer is stored, and the scUpdateDone branch of acWndProc
    // reads it to learn whether painting was held back. The toolbar's own state is asked only when
    // the parent reports no update.
    SkinData->FUpdating = AskAcMessage(GetParent(CtrlHandle), scIsUpdating) || SkinData->GetUpdating();
    return SkinData->FUpdating;
}

void TacToolBarWnd::acWndProc(ui::Message& message)
{
    if (Destroyed || !SkinData || !SkinData->Skinned()) {
        TacMainWnd::acWndProc(message);
        return;
    }
    switch (message.Msg) {
    case WM_SIZE:
    case WM_WINDOWPOSCHANGED:
        // The flag is set before the message is passed on, so a paint caused while it is handled
        // already rebuilds the cache.
        SkinData->BGChanged = true;
        TacMainWnd::acWndProc(message);
        if (!Destroyed)
            SendMessageW(CtrlHandle, WM_NCPAINT, 0, 0);
        return;
    case WM_PAINT:
        if (IsWindowVisible(CtrlHandle)) {
            AC_WMPaint(reinterpret_cast<HDC>(message.WParam));
            return;
        }
        break;
    case WM_ERASEBKGND:
        // Claims the erase without drawing, since AC_WMPaint covers the client area with
        // background and buttons together.
        message.Result = 1;
        return;
    case WM_NCPAINT:
        AC_WMNCPaint();
        return;
    default:
        if (IsSubCode(message, scUpdateDone)) {
            if (SkinData->FUpdating) {
                SkinData->FUpdating = false;
                RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
            }
            return;
        }
        break;
    }
    TacMainWnd::acWndProc(message);
}

void TacToolBarWnd::PrepareCache()
{
    // Runs even when the cache is still valid, because the hover test in DrawBtn needs the current
    // WndRect.
    UpdateGeometry();
    if (!SkinData->BGChanged)
        return;
    GetClientRect(CtrlHandle, &ClientRect);
    PrepareWndCache(SkinData, CtrlHandle, DlgMode);
    RestoreWndCorners(SkinData, 0, this);
    // The client rectangle starts at zero, so its bottom is its height. A window 30 high with a
    // client height of 26 gives a border of 2, taken as equal on all sides by the client copy.
    BorderWidth = (WndSize.cy - ClientRect.bottom) / 2;
    SkinData->BGChanged = false;
}

void TacToolBarWnd::AC_WMPaint(HDC given)
{
    PaintScope paint(CtrlHandle);
    if (Updating())
        return;
    PrepareCache();
    ui::Bitmap* cache = SkinData->CacheBmp();
    if (!cache || cache->Empty())
        return;
    auto bmp = NewBmp24(cache->Width(), cache->Height());
    DrawButtons(bmp.get());
    MessageDC dc(CtrlHandle, WPARAM(given));
    // The bitmap covers the whole window, but the target begins at the client corner. For a 200 by
    // 30 cache and a border of 2, the 196 by 26 area at (2, 2) is copied.
    if (dc.Get())
        BitBlt(dc.Get(), 0, 0, cache->Width() - 2 * BorderWidth, cache->Height() - 2 * BorderWidth,
               bmp->Canvas().Handle(), BorderWidth, BorderWidth, SRCCOPY);
}

void TacToolBarWnd::AC_WMNCPaint()
{
    // A toolbar without a client edge gets no frame drawn here, and acWndProc does not pass the
    // message on either.
    if (!(GetWindowLongW(CtrlHandle, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) || Updating())
        return;
    PrepareCache();
    ui::Bitmap* cache = SkinData->CacheBmp();
    HDC dc = GetWindowDC(CtrlHandle);
    if (!dc)
        return;
    const int saved = SaveDC(dc);
    if (cache && !cache->Empty())
        CopyDCFrame(dc, 0, 0, WndSize.cx, WndSize.cy, cache->Canvas().Handle(), 0, 0,
                    (WndSize.cx - ClientRect.right) / 2);
    RestoreDC(dc, saved);
    ReleaseDC(CtrlHandle, dc);
}

void TacToolBarWnd::DrawButtons(ui::Bitmap* bmp)
{
    ui::Bitmap* cache = SkinData->CacheBmp();
    if (!cache || cache->Empty())
        return;
    BitBlt(bmp->Canvas().Handle(), 0, 0, cache->Width(), cache->Height(), cache->Canvas().Handle(), 0, 0, SRCCOPY);
    const int count = Count();
    for (int i = 0; i < count; ++i) {
        RECT r = GetButtonRect(i);
        // The control reports button positions in client coordinates, while the bitmap starts at
        // the window corner.
        OffsetRect(&r, BorderWidth, BorderWidth);
        DrawBtn(i, r, bmp->Canvas().Handle());
    }
}

// Composes one button in a bitmap of its own, with the origin at the button's corner, and copies
// it to dc at the end. The rectangle r is in window coordinates, the same as in the cache, so it
// also tells where the background behind the button lies.
void TacToolBarWnd::DrawBtn(int index, const RECT& r, HDC dc)
{
    TBBUTTON button{};
    skin::SkinManager* manager = SkinData->GetSkinManager();
    ui::Bitmap* cache = SkinData->CacheBmp();
    const int bw = r.right - r.left, bh = r.bottom - r.top;
    if (!manager || !cache || bw <= 0 || bh <= 0 || !SendMessageW(CtrlHandle, TB_GETBUTTON, WPARAM(index), LPARAM(&button)))
        return;
    auto b = NewBmp24(bw, bh);
    HDC bdc = b->Canvas().Handle();
    if (button.fsStyle & TBSTYLE_SEP) {
        const int divider = manager->GetSkinIndex(u"DIVIDER");
        // Without a divider mask the separator leaves the background already in dc as it is.
        if (!manager->IsValidImgIndex(manager->GetMaskIndex(divider, u"DIVIDER", u"BORDERSMASK")))
            return;
        BitBlt(bdc, 0, 0, bw, bh, cache->Canvas().Handle(), r.left, r.top, SRCCOPY);
        // The divider is 4 pixels wide around the middle: a separator 8 wide and 22 high gives 3
        // to 7 across and 2 to 20 down.
        const Rect d{bw / 2 - 1, 2, bw / 2 + 3, bh - 2};
        PaintSectionItem(divider, u"DIVIDER", MakeCacheInfo(cache, r.left, r.top), true, 0, d, POINT{0, 0}, b.get(),
                         manager);
        BitBlt(dc, r.left, r.top, bw, bh, bdc, 0, 0, SRCCOPY);
        return;
    }
    const bool enabled = (button.fsState & TBSTATE_ENABLED) != 0;
    // State 0 is normal or disabled, 1 is under the cursor and 2 is pressed. For a pressed button
    // p moves image, arrow and text by one pixel right and down.
    int state = 0, p = 0;
    if (enabled && (button.fsState & TBSTATE_PRESSED)) {
        state = 2;
        p = 1;
    } else if (enabled) {
        RECT screen = r;
        // The border is already part of r, so adding the window corner gives screen coordinates,
        // which GetCursorPos uses too.
        OffsetRect(&screen, WndRect.left, WndRect.top);
        POINT cursor{};
        GetCursorPos(&cursor);
        state = PtInRect(&screen, cursor) ? 1 : 0;
    }
    const int buttonIndex = manager->GetSkinIndex(u"TOOLBUTTON");
    PaintSectionItem(buttonIndex, u"TOOLBUTTON", MakeCacheInfo(cache, r.left, r.top), true, state, Rect{0, 0, bw, bh},
                     POINT{0, 0}, b.get(), manager);
    int iw = 0, ih = 0;
    auto images = reinterpret_cast<HIMAGELIST>(SendMessageW(CtrlHandle, TB_GETIMAGELIST, 0, 0));
    if (images)
        ImageList_GetIconSize(images, &iw, &ih);
    if (button.iBitmap >= 0 && images) {
        // Without a background colour the images are drawn transparently over the button face.
        ImageList_SetBkColor(images, CLR_NONE);
        const int y = p + 4;
        int x = p + (bw - iw) / 2;
        if (button.fsStyle & kWholeDropDown) {
            const TConstantSkinData& cd = manager->GetConstData();
            const int arrow = manager->GetMaskIndex(cd.IndexScrollBottom, u"SCROLLBTNBOTTOM", u"GLYPHMASK");
            if (manager->IsValidImgIndex(arrow)) {
                const MaskData& m = manager->Mask(arrow);
                const int aw = MaskImageWidth(m), ah = MaskStateHeight(m);
                PaintMaskGlyph(b.get(), POINT{bw + p - aw - 2, p + (bh - ah) / 2}, state, 1, m,
                               MakeCacheInfo(b.get(), 0, 0));
                // Image and arrow are centred as one block: with a button 40 wide, an image of 16
                // and an arrow of 8, x becomes 8 instead of 12.
                x = p + (bw - (iw + aw)) / 2;
            }
        }
        // An index past the list draws nothing.
        if (button.iBitmap < ImageList_GetImageCount(images))
            ImageList_Draw(images, int(button.iBitmap), bdc, x, y, ILD_NORMAL);
    }
    const LRESULT length = SendMessageW(CtrlHandle, TB_GETBUTTONTEXTW, WPARAM(button.idCommand), 0);
    if (length > 0) {
        std::vector<wchar_t> buffer(size_t(length) + 1, L'\0');
        SendMessageW(CtrlHandle, TB_GETBUTTONTEXTW, WPARAM(button.idCommand), LPARAM(buffer.data()));
        const core::String text(buffer.data(), buffer.data() + wcsnlen(buffer.data(), size_t(length)));
        ui::Canvas& canvas = b->Canvas();
        AssignWindowFont(CtrlHandle, canvas.Font());
        canvas.SetBrushStyle(ui::bsClear);
        TEXTMETRICW tm{};
        GetTextMetricsW(canvas.Handle(), &tm);
        // Text starts below the image row: icons 16 high put the top at 20, no icons at 2. The
        // icon height of the list decides, so a button without an image leaves the same room.
        const RECT t{p + 2, p + 2 + (ih ? ih + 2 : 0), bw + p - 2, bh + p - 2};
        const SectionData* own = SkinData->Section();
        // Hovered and pressed text takes the tool button section's colours, unless the toolbar's
        // own section sets GiveOwnFont.
        const bool sectionColours = state != 0 && !(own && own->GiveOwnFont);
        auto write = [&](const core::String& s, RECT where, UINT flags) {
            if (sectionColours)
                WriteSectionText(canvas, s.c_str(), true, where, flags, buttonIndex, true, manager);
            else
                WriteControlText(canvas, s.c_str(), true, where, flags, SkinData, state != 0);
        };
        core::String first, second;
        SplitButtonText(text, t.right - t.left, [&canvas](core::StringView s) { return TextWidthOf(canvas, s); },
                        first, second);
        if (second.empty()) {
            write(first, t, DT_CENTER | DT_VCENTER | DT_WORDBREAK | DT_END_ELLIPSIS);
        } else {
            write(first, RECT{t.left, t.top, t.right, t.top + tm.tmHeight}, DT_CENTER);
            write(second, RECT{t.left, t.top + tm.tmHeight, t.right, t.bottom}, DT_END_ELLIPSIS);
        }
    }
    if (!enabled)
        BlendRectKeyed(b.get(), 0, 0, ui::Color(0xFFFFFFFF), 0.4, Rect{r.left, r.top, r.right - 1, r.bottom - 1}, cache);
    BitBlt(dc, r.left, r.top, bw, bh, bdc, 0, 0, SRCCOPY);
}

} // namespace skin
