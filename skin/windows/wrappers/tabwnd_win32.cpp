/*
 * Draws tab controls and their pages from the skin. An erase or print message leads to AC_WMPaint,
 * which composes the unselected tabs and then the page frame in the cache, copies that to the DC
 * and draws the selected tab last, straight onto the DC. The geometry comes from the system
 * control: its display area divides the window into page and tab strip, and its item rectangles
 * are adjusted by tab side and selection. A page control wraps its direct child windows, and each
 * page wrapper fills itself with the background its parent reports. The page wrappers of all page
 * controls share one list.
 */
#include "skin/windows/wrappers/tabwnd.h"

#include "skin/engine/painting/formutils.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/engine/data/skintables.h"
#include "skin/engine/base/utils.h"
#include "skin/windows/wrappers/sbutils.h"
#include "skin/windows/wrappers/wrapperkit.h"
#include "ui/bitmap.h"
#include "ui/wincontrol.h"

#include <vector>

namespace skin {

namespace {

constexpr int kTabTextBuffer = 8192;
constexpr int scGetManager = 27; // a page control's answer: its skin manager

// The list owns the wrappers, so one lives until FreePageWrappers clears the list, even if its
// page window has gone earlier. Being a local static, the list is built on first use.
std::vector<std::unique_ptr<TacPageWnd>>& PageWrappers()
{
    static std::vector<std::unique_ptr<TacPageWnd>> pages;
    return pages;
}
constexpr int kTabTextUsed = 4096;

Rect ToRect(const RECT& r) { return Rect{r.left, r.top, r.right, r.bottom}; }

struct TabItem {
    core::String text;
    int image = -1;
};

TabItem ReadTab(HWND wnd, int index)
{
    // The buffer is zeroed, so a text that is never written reads as empty.
    std::vector<wchar_t> buffer(kTabTextBuffer, L'\0');
    TCITEMW item{};
    item.mask = TCIF_TEXT | TCIF_IMAGE | TCIF_STATE;
    item.dwStateMask = 0x10;
    item.pszText = buffer.data();
    item.cchTextMax = kTabTextBuffer;
    TabItem result;
    // On failure the caller gets an empty text and image -1, which draws as a tab without content.
    if (!SendMessageW(wnd, TCM_GETITEMW, WPARAM(index), LPARAM(&item)))
        return result;
    // The control may point pszText at its own text instead of filling the buffer, so the text is
    // read through the item.
    const wchar_t* text = item.pszText ? item.pszText : buffer.data();
    size_t n = 0;
    // The limit ends the scan even if no terminator turns up.
    while (n < kTabTextUsed && text[n])
        ++n;
    result.text.assign(text, text + n);
    result.image = item.iImage;
    return result;
}

} // namespace

TacTabControlWnd::~TacTabControlWnd()
{
    // The window is unhooked first, because acWndProc creates and reads BtnSW for as long as
    // messages still arrive.
    Unhook();
    BtnSW.reset();
}

void TacTabControlWnd::Construct(core::StringView section, bool repaint)
{
    TacMainWnd::Construct(section.empty() ? core::StringView(u"PAGECONTROL") : section, repaint);
}

int TacTabControlWnd::TabCount() const { return int(SendMessageW(CtrlHandle, TCM_GETITEMCOUNT, 0, 0)); }
int TacTabControlWnd::ActiveTabIndex() const { return int(SendMessageW(CtrlHandle, TCM_GETCURSEL, 0, 0)); }

RECT TacTabControlWnd::TabRect(int index) const
{
    RECT r{};
    SendMessageW(CtrlHandle, TCM_GETITEMRECT, WPARAM(index), LPARAM(&r));
    return r;
}

TTabPosition TacTabControlWnd::TabPosition() const
{
    const LONG style = GetWindowLongW(CtrlHandle, GWL_STYLE);
    // TCS_RIGHT and TCS_BOTTOM are the same bit, so TCS_VERTICAL must be tested first to tell
    // which one is meant.
    if (style & TCS_VERTICAL)
        return (style & TCS_RIGHT) ? tpRight : tpLeft;
    return (style & TCS_BOTTOM) ? tpBottom : tpTop;
}

TTabStyle TacTabControlWnd::Style() const
{
    const LONG style = GetWindowLongW(CtrlHandle, GWL_STYLE);
    // Flat buttons are tested first because that style is used together with TCS_BUTTONS.
    if (style & TCS_FLATBUTTONS)
        return tsFlatButtons;
    return (style & TCS_BUTTONS) ? tsButtons : tsTabs;
}

namespace {

// The window's rectangle in its own coordinates.
RECT OwnBounds(HWND wnd)
{
    RECT w{};
    GetWindowRect(wnd, &w);
    return RECT{0, 0, w.right - w.left, w.bottom - w.top};
}

// The page and the tab strip meet at one edge beside the client area: the page keeps the client's
// side of it, the strip the other side. With no tabs either is the whole window.
RECT PageOrTabs(const TacTabControlWnd& tab, HWND wnd, bool page)
{
    RECT r = OwnBounds(wnd);
    if (tab.TabCount() == 0)
        return r;
    const RECT c = tab.ClientRect();
    // With tabs on top and a client top of 30 both calls give the edge 26: the page runs from 26
    // down and the strip from 0 to 26, with no gap or overlap between them.
    switch (tab.TabPosition()) {
    case tpTop: (page ? r.top : r.bottom) = c.top - 4; break;
    case tpBottom: (page ? r.bottom : r.top) = c.bottom + 1; break;
    case tpLeft: (page ? r.left : r.right) = c.left - 1; break;
    case tpRight: (page ? r.right : r.left) = c.right + 1; break;
    }
    return r;
}

} // namespace

RECT TacTabControlWnd::ClientRect() const
{
    RECT r = OwnBounds(CtrlHandle);
    // With FALSE the message turns the window rectangle into the display area. The 2 pixels added
    // below enter PageOrTabs too: a display area starting at 28 gives 30 here and the edge 26
    // there.
    SendMessageW(CtrlHandle, TCM_ADJUSTRECT, FALSE, LPARAM(&r));
    r.top += 2;
    return r;
}

RECT TacTabControlWnd::PageRect() const { return PageOrTabs(*this, CtrlHandle, true); }

RECT TacTabControlWnd::TabsRect() const { return PageOrTabs(*this, CtrlHandle, false); }

int TacTabControlWnd::TabRow(int index) const
{
    const int rows = int(SendMessageW(CtrlHandle, TCM_GETROWCOUNT, 0, 0));
    if (rows < 2)
        return 1;
    const RECT r = TabRect(index);
    // At least 1, as both are divisors below.
    const int w = std::max<int>(r.right - r.left, 1), h = std::max<int>(r.bottom - r.top, 1);
    const RECT t = TabsRect();
    // Rows count from 1, and the highest number is the row next to the page. Adding half a tab
    // rounds away small margins: on top, with tabs 20 high, bottoms at 22 and 42 give 32/20 = 1
    // and 52/20 = 2.
    switch (TabPosition()) {
    case tpTop: return (r.bottom + h / 2) / h;
    case tpLeft: return (r.right + w / 2) / w;
    // Right and bottom strips begin at the page, so the count is reversed: for two rows, the one
    // nearest the page measures 1 and becomes 2 - 1 + 1 = 2.
    case tpRight: return rows - (r.right + w / 2 - t.left) / w + 1;
    case tpBottom: return rows - (r.bottom + h / 2 - t.top) / h + 1;
    }
    return 1;
}

RECT TacTabControlWnd::SkinTabRect(int index, bool active) const
{
    const int count = TabCount();
    // While no tab is selected every index gets an empty rectangle, and both DrawSkinTab overloads
    // return on that.
    if (index < 0 || index >= count || ActiveTabIndex() < 0)
        return RECT{};
    RECT r = TabRect(index);
    // Buttons keep the system's rectangle; only real tabs are reshaped to meet the page.
    if (Style() != tsTabs || r.right == r.left)
        return r;
    if (active) {
        r.bottom -= 1;
    } else {
        r.bottom += 3;
        r.right -= 1;
    }
    const int a = active ? 1 : 0;
    switch (TabPosition()) {
    // From (2,2)-(62,22) an active tab becomes (0,0)-(64,24) and another one (2,2)-(61,26). The
    // latter reaches into the page, and DrawSkinTab clips that part off.
    case tpTop:
        InflateRect(&r, 2 * a, 2 * a);
        r.bottom += 1;
        break;
    // From (2,100)-(62,120) an active tab becomes (0,97)-(64,121) and another one (2,98)-(61,120);
    // the -3 takes back the 3 added above.
    case tpBottom:
        InflateRect(&r, 2 * a, a);
        r.top -= 2;
        r.bottom += active ? 1 : -3;
        break;
    // From (2,2)-(22,62) an active tab becomes (1,0)-(25,63) and another one (2,1)-(25,62).
    case tpLeft:
        InflateRect(&r, 0, 1);
        r.right += 2;
        if (active) {
            InflateRect(&r, 1, 1);
        } else {
            r.bottom -= 4;
            r.right += 2;
        }
        break;
    // From (100,2)-(120,62) an active tab becomes (97,0)-(121,64) and another one (98,1)-(119,62).
    case tpRight:
        InflateRect(&r, 1, 0);
        OffsetRect(&r, -1, -1);
        if (active) {
            InflateRect(&r, 1, 1);
            r.bottom += 3;
        } else {
            r.bottom -= 2;
        }
        break;
    }
    return r;
}

core::String TacTabControlWnd::FrameSection() const
{
    if (TabCount() == 0)
        return u"CHECKBOX";
    // A section chosen by the caller is used for all sides; only the default one is varied by tab
    // side.
    if (SkinData->SkinSection() != u"PAGECONTROL")
        return SkinData->SkinSection();
    switch (TabPosition()) {
    case tpBottom: return u"PAGECONTROLBOTTOM";
    case tpLeft: return u"PAGECONTROLLEFT";
    case tpRight: return u"PAGECONTROLRIGHT";
    default: return u"PAGECONTROL";
    }
}

void TacTabControlWnd::CheckUpDown()
{
    if (!SkinData || !SkinData->Skinned())
        return;
    HWND spin = FindWindowExW(CtrlHandle, nullptr, UPDOWN_CLASSW, nullptr);
    // The wrapper of the same child is kept; a new child (or none) replaces it.
    if (BtnSW && !BtnSW->Destroyed && BtnSW->CtrlHandle == spin && spin)
        return;
    // The old wrapper goes before the new one is made, so two never exist at once.
    BtnSW.reset();
    if (spin)
        BtnSW = TacMainWnd::Create<TacSpinWnd>(spin, nullptr, SkinData->GetSkinManager(), u"UPDOWNBTN");
}

void TacTabControlWnd::AC_WMPaint(HDC given, bool useGiven)
{
    UpdateGeometry();
    SkinData->FUpdating = SkinData->GetUpdating();
    skin::SkinManager* manager = SkinData->GetSkinManager();
    // While an update runs nothing is drawn; scUpdateDone invalidates the window afterwards.
    if (SkinData->FUpdating || !manager)
        return;
    // A given DC is used only if the caller insists or a form animation is active. Otherwise a DC
    // of the whole client area is taken, which is not limited to the update region as an erase DC
    // can be.
    const bool own = !(useGiven || Engine().FormAnimationActive) || !given;
    HDC dc = own ? GetDC(CtrlHandle) : given;
    if (!dc)
        return;
    const int saved = SaveDC(dc);
    SkinData->BGChanged = true;
    const core::String section = FrameSection();
    // The section depends on the tab side and on there being tabs at all, so the index is looked
    // up again at each paint.
    SkinData->SkinIndex = manager->GetSkinIndex(section);
    TCacheInfo ci;
    ui::Bitmap* cache = CacheOverParent(ci);
    if (!cache) {
        RestoreDC(dc, saved);
        if (own)
            ReleaseDC(CtrlHandle, dc);
        return;
    }
    const bool tabs = TabCount() > 0;
    if (tabs)
        DrawSkinTabs(ci);
    // The frame follows the tabs: at the bottom and right sides DrawSkinTab does not clip the page
    // out, and the frame covers what the tabs left there.
    PaintSectionItem(SkinData->SkinIndex, section, ci, true, 0, ToRect(PageRect()), WndPos, cache, manager);
    SkinData->BGChanged = false;
    const int selected = tabs ? ActiveTabIndex() : -1;
    if (selected >= 0) {
        const RECT sel = SkinTabRect(selected, true);
        // The selected tab's area is left out of the copy, so it does not show the cache for a
        // moment before the tab appears.
        ExcludeClipRect(dc, sel.left, sel.top, sel.right, sel.bottom);
        BitBlt(dc, 0, 0, WndSize.cx, WndSize.cy, cache->Canvas().Handle(), 0, 0, SRCCOPY);
        // The clip has to be dropped before the tab is drawn, or the tab would fall into the
        // excluded area.
        RestoreDC(dc, saved);
        DrawSkinTab(selected, 2, dc);
    } else {
        BitBlt(dc, 0, 0, WndSize.cx, WndSize.cy, cache->Canvas().Handle(), 0, 0, SRCCOPY);
        RestoreDC(dc, saved);
    }
    if (auto* owner = dynamic_cast<ui::WinControl*>(SkinData->OwnerControl()))
        PaintGraphicChildren(dc, owner, POINT{0, 0});
    if (own)
        ReleaseDC(CtrlHandle, dc);
}

void TacTabControlWnd::DrawSkinTabs(const TCacheInfo& ci)
{
    ui::Bitmap* cache = SkinData->CacheBmp();
    const RECT strip = TabsRect();
    HDC cdc = cache->Canvas().Handle();
    if (ci.Ready && ci.Bmp && !ci.Bmp->Empty()) {
        // ci is the parent's client area in its bitmap: the strip lies at the control's place in it.
        const int x = ci.X + WndPos.x + strip.left, y = ci.Y + WndPos.y + strip.top;
        // The copy ends with the parent's bitmap: a strip 100 wide at x 250 of a bitmap 300 wide
        // copies 50 pixels.
        const int w = std::min<int>(strip.right - strip.left, ci.Bmp->Width() - x);
        const int h = std::min<int>(strip.bottom - strip.top, ci.Bmp->Height() - y);
        if (w > 0 && h > 0)
            BitBlt(cdc, strip.left, strip.top, w, h, ci.Bmp->Canvas().Handle(), x, y, SRCCOPY);
    } else {
        FillDCSolid(cdc, strip, ui::Color(ci.FillColor));
    }
    const int rows = int(SendMessageW(CtrlHandle, TCM_GETROWCOUNT, 0, 0));
    const int selected = ActiveTabIndex();
    const int count = TabCount();
    // Row by row, so that the row next to the page is drawn last and lies over the others. The
    // selected tab is left to AC_WMPaint.
    for (int row = 1; row <= rows; ++row)
        for (int i = 0; i < count; ++i)
            if (i != selected && TabRow(i) == row)
                DrawSkinTab(i, 0, cache, POINT{0, 0});
}

// Draws one tab into bmp, where offset leads from control coordinates to those of bmp: zero for
// the cache, the negated tab corner for a bitmap of the tab's size. State 2 together with the
// selection picks the enlarged rectangle.
void TacTabControlWnd::DrawSkinTab(int index, int state, ui::Bitmap* bmp, POINT offset)
{
    if (index < 0)
        return;
    skin::SkinManager* manager = SkinData->GetSkinManager();
    ui::Bitmap* cache = SkinData->CacheBmp();
    if (!manager || !cache)
        return;
    // The font must be in place before DrawTabContent measures the text on this canvas.
    AssignWindowFont(CtrlHandle, bmp->Canvas().Font());
    const bool selected = index == ActiveTabIndex();
    RECT t = SkinTabRect(index, state == 2 && selected);
    const int tw = t.right - t.left, th = t.bottom - t.top;
    if (tw <= 0 || th <= 0)
        return;
    const TConstantSkinData& cd = manager->GetConstData();
    int skinIndex = -1;
    core::String section;
    // Without a tab section in the skin no tab picture is drawn and skinIndex stays -1; the
    // content is still drawn, in plain colors.
    if (cd.IndexTabTop > 0) {
        int mask = -1;
        switch (Style()) {
        case tsButtons:
            section = u"BUTTON";
            skinIndex = manager->GetSkinIndex(section);
            mask = manager->GetMaskIndex(skinIndex, section, u"BORDERSMASK");
            break;
        case tsFlatButtons:
            section = u"TOOLBUTTON";
            skinIndex = manager->GetSkinIndex(section);
            mask = manager->GetMaskIndex(section, u"BORDERSMASK");
            break;
        case tsTabs: {
            // These arrays are indexed by TTabPosition and must keep its order: top, bottom, left,
            // right.
            static const char16_t* const kNames[4] = {u"TABTOP", u"TABBOTTOM", u"TABLEFT", u"TABRIGHT"};
            const int pos = int(TabPosition());
            const int indexes[4] = {cd.IndexTabTop, cd.IndexTabBottom, cd.IndexTabLeft, cd.IndexTabRight};
            const int masks[4] = {cd.MaskTabTop, cd.MaskTabBottom, cd.MaskTabLeft, cd.MaskTabRight};
            section = kNames[pos];
            skinIndex = indexes[pos];
            mask = masks[pos];
            break;
        }
        }
        if (manager->IsValidImgIndex(mask)) {
            auto b = NewBmp24(tw, th);
            HDC bdc = b->Canvas().Handle();
            const POINT at{t.left + offset.x, t.top + offset.y};
            if (state == 2 && selected) {
                // The cache under the tab goes both into b, which serves as the background source,
                // and into bmp, which would otherwise hold no background; the tab is then painted
                // right onto bmp.
                BitBlt(bdc, 0, 0, tw, th, cache->Canvas().Handle(), t.left, t.top, SRCCOPY);
                BitBlt(bmp->Canvas().Handle(), at.x, at.y, tw, th, bdc, 0, 0, SRCCOPY);
                PaintSectionItem(skinIndex, section, MakeCacheInfo(b.get(), 0, 0), true, 2, Rect{0, 0, tw, th},
                                 POINT{0, 0}, bmp, manager);
            } else {
                // Composed in b first, so that the copy into bmp can be clipped against the page.
                PaintSectionItem(skinIndex, section, MakeCacheInfo(cache, t.left, t.top), true, state,
                                 Rect{0, 0, tw, th}, POINT{0, 0}, b.get(), manager);
                HDC dst = bmp->Canvas().Handle();
                const int saved = SaveDC(dst);
                // A tab never overwrites the page below or beside it.
                if (TabPosition() == tpTop || TabPosition() == tpLeft) {
                    const RECT page = PageRect();
                    ExcludeClipRect(dst, page.left + offset.x, page.top + offset.y, page.right + offset.x,
                                    page.bottom + offset.y);
                }
                BitBlt(dst, at.x, at.y, tw, th, bdc, 0, 0, SRCCOPY);
                RestoreDC(dst, saved);
            }
        }
    }
    // From here on t is in the coordinates of bmp.
    OffsetRect(&t, offset.x, offset.y);
    DrawTabContent(index, state, bmp, t, skinIndex);
}

// The images and the font are the tab window's own (its image list and WM_GETFONT): the class
// library has no tab or page control whose Images and Font could be asked instead.
void TacTabControlWnd::DrawTabContent(int index, int state, ui::Bitmap* bmp, RECT t, int skinIndex)
{
    skin::SkinManager* manager = SkinData->GetSkinManager();
    const TabItem item = ReadTab(CtrlHandle, index);
    auto images = reinterpret_cast<HIMAGELIST>(SendMessageW(CtrlHandle, TCM_GETIMAGELIST, 0, 0));
    int iw = 0, ih = 0;
    // An image index outside the list counts as no image, and the text then takes the whole tab.
    const bool image = images && item.image >= 0 && item.image < ImageList_GetImageCount(images) &&
                       ImageList_GetIconSize(images, &iw, &ih);
    ui::Canvas& canvas = bmp->Canvas();
    HDC dc = canvas.Handle();
    const TTabPosition pos = TabPosition();
    const int w = t.right - t.left, h = t.bottom - t.top;
    if (pos == tpTop || pos == tpBottom) {
        if (image) {
            // Image and text are centered as one block: in a tab 100 wide, with an image of 16 and
            // a text of 40, the image starts at (100 - 64) / 2 = 18 and ends at 34. The text,
            // centered in the remaining 84, starts at 38, a gap of 4.
            const int textWidth = TextWidthOf(canvas, item.text);
            ImageList_Draw(images, item.image, dc, t.left + (w - (textWidth + iw + 8)) / 2, t.top + (h - ih) / 2,
                           ILD_TRANSPARENT);
            t.left += iw;
        }
        if (!item.text.empty() && manager && manager->IsValidSkinIndex(skinIndex))
            WriteSectionText(canvas, item.text.c_str(), true, t, DT_CENTER | DT_VCENTER | DT_SINGLELINE, skinIndex,
                             state != 0, manager);
        else if (!item.text.empty())
            canvas.TextRect(t, item.text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        return;
    }
    // Rotated text: up the left side, down the right side.
    LOGFONTW lf{};
    HFONT base = reinterpret_cast<HFONT>(SendMessageW(CtrlHandle, WM_GETFONT, 0, 0));
    // A window without a font of its own answers null, and the default GUI font stands in.
    GetObjectW(base ? HGDIOBJ(base) : GetStockObject(DEFAULT_GUI_FONT), sizeof(lf), &lf);
    // The angles are in tenths of a degree, counterclockwise: 90 degrees runs the text upwards,
    // 270 downwards.
    lf.lfEscapement = lf.lfOrientation = pos == tpLeft ? 900 : 2700;
    lf.lfWeight = FW_NORMAL;
    // MS Sans Serif is a bitmap font and cannot be turned, so a scalable face replaces it.
    if (std::wstring_view(lf.lfFaceName) == L"MS Sans Serif")
        wcscpy_s(lf.lfFaceName, L"Arial");
    HFONT rotated = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(dc, rotated);
    uint32_t color = 0;
    if (manager && manager->IsValidSkinIndex(skinIndex))
        color = state != 0 ? manager->Section(skinIndex).HotFontColor[0] : manager->Section(skinIndex).FontColor[0];
    SetTextColor(dc, color);
    SetBkMode(dc, TRANSPARENT);
    SIZE size{};
    GetTextExtentPoint32W(dc, reinterpret_cast<const wchar_t*>(item.text.c_str()), int(item.text.size()), &size);
    const int textW = size.cy, textH = size.cx; // exchanged: the text runs along the tab
    if (pos == tpRight)
        OffsetRect(&t, -2, -1);
    if (index == ActiveTabIndex())
        OffsetRect(&t, 2, 0);
    int x = 0, y = 0;
    if (pos == tpLeft) {
        if (image) {
            // The text runs up from y, so the block starts at the bottom: for a tab from 0 to 100,
            // an image of 16 and a text of 40, the margin is 20, the image covers 64 to 80, and
            // the text goes from 60 up to 20.
            y = t.bottom - (h - (ih + textH + 4)) / 2 - ih;
            ImageList_Draw(images, item.image, dc, (w - iw) / 2 + t.left, y, ILD_TRANSPARENT);
            x = (w - textW) / 2 + t.left;
            y -= 4;
        } else {
            x = (w - textW) / 2 + t.left;
            y = t.bottom - (h - textH) / 2;
        }
    } else {
        if (image) {
            // The mirror of the left side: with the same sizes the image covers 20 to 36 and the
            // text runs down from 40 to 80.
            y = t.top + (h - (ih + textH + 4)) / 2;
            ImageList_Draw(images, item.image, dc, (w - iw) / 2 + t.left, y, ILD_TRANSPARENT);
            // Text turned by 270 degrees extends to the left of its starting point, so x is the
            // right edge of the text's strip.
            x = (w - textW) / 2 + t.left + textW;
            y += ih + 4;
        } else {
            x = (w - textW) / 2 + t.left + textW;
            y = t.top + (h - textH) / 2;
        }
    }
    ExtTextOutW(dc, x, y, ETO_CLIPPED, &t, reinterpret_cast<const wchar_t*>(item.text.c_str()), UINT(item.text.size()),
                nullptr);
    // The font must leave the DC before it is deleted, since a selected object cannot be freed.
    SelectObject(dc, old);
    DeleteObject(rotated);
}

void TacTabControlWnd::DrawSkinTab(int index, int state, HDC dc)
{
    if (index < 0 || !dc)
        return;
    const RECT r = SkinTabRect(index, state == 2);
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0)
        return;
    // The tab is finished off screen and copied in one step. A tab at x 60 gets the offset -60, is
    // drawn at 0 and is copied back to 60.
    auto b = NewBmp24(w, h);
    DrawSkinTab(index, state, b.get(), POINT{-r.left, -r.top});
    BitBlt(dc, r.left, r.top, w, h, b->Canvas().Handle(), 0, 0, SRCCOPY);
}

void TacTabControlWnd::acWndProc(ui::Message& message)
{
    if (Destroyed || !SkinData) {
        TacMainWnd::acWndProc(message);
        return;
    }
    const bool skinned = SkinData->Skinned();
    if (IsSkinCommand(message)) {
        // LParam names the manager that the command concerns. Commands about another manager
        // change nothing here but are still passed on to the children.
        const bool own = message.LParam == LPARAM(SkinData->GetSkinManager());
        ui::Control* owner = SkinData->OwnerControl();
        switch (SubCodeOf(message.WParam)) {
        case scSkinLoaded:
            if (own)
                HandleCommonMessage(message, SkinData);
            BroadcastToChildren(owner, CtrlHandle, message);
            return;
        case scSkinRemoved:
            if (own) {
                HandleCommonMessage(message, SkinData);
                CheckUpDown();
                BtnSW.reset();
            }
            BroadcastToChildren(owner, CtrlHandle, message);
            if (own)
                RedrawWindow(CtrlHandle, nullptr, nullptr, 0x707);
            return;
        case scSkinRefresh:
            if (own) {
                HandleCommonMessage(message, SkinData);
                InvalidateRect(CtrlHandle, nullptr, TRUE);
                CheckUpDown();
            }
            BroadcastToChildren(owner, CtrlHandle, message);
            return;
        case scUpdateDone:
            if (skinned) {
                // AC_WMPaint skipped its work while the flag was set, so the whole window is
                // painted now.
                SkinData->FUpdating = false;
                InvalidateRect(CtrlHandle, nullptr, TRUE);
            }
            return;
        case scIsSkinAware:
            message.Result = 1;
            return;
        case scIsUpdating:
            if (skinned)
                message.Result = SkinData->FUpdating ? 1 : 0;
            return;
        case scGetManager:
            message.Result = LRESULT(SkinData->GetSkinManager());
            return;
        case scGetBackground:
            if (skinned)
                HandleCommonMessage(message, SkinData);
            return;
        default:
            break;
        }
    }
    if (skinned) {
        switch (message.Msg) {
        case WM_PAINT:
            // As the drawing is done on WM_ERASEBKGND, WM_PAINT has only to cause an erase and
            // validate the window.
            InvalidateRect(CtrlHandle, nullptr, TRUE);
            { PaintScope paint(CtrlHandle); }
            return;
        case WM_ERASEBKGND:
            if (!IsWindowVisible(CtrlHandle))
                break;
            // An LParam of 1 asks for painting into the given DC instead of one taken from the
            // window.
            if (!Engine().FormAnimationActive)
                AC_WMPaint(reinterpret_cast<HDC>(message.WParam), message.LParam == 1);
            CheckUpDown();
            message.Result = 0;
            return;
        case WM_NCPAINT:
            // Swallowed, so the system draws no frame of its own over the skin.
            return;
        case WM_PRINT:
            CheckUpDown();
            AC_WMPaint(reinterpret_cast<HDC>(message.WParam), true);
            return;
        default:
            break;
        }
    }
    TacMainWnd::acWndProc(message);
    // The base procedure may have ended the wrapper or its skin, so both are checked before going
    // on.
    if (Destroyed || !SkinData->Skinned())
        return;
    switch (message.Msg) {
    case WM_SIZE: {
        CheckUpDown();
        const SIZE now{LOWORD(message.LParam), HIWORD(message.LParam)};
        // Shrinking in either direction is enough: from 300x200 to 280x220 redraws, because the
        // right edge now falls on old content.
        if (now.cx < m_last_size.cx || now.cy < m_last_size.cy)
            RedrawWindow(CtrlHandle, nullptr, nullptr,
                         RDW_INVALIDATE | RDW_NOINTERNALPAINT | RDW_NOERASE | RDW_NOCHILDREN | RDW_FRAME);
        m_last_size = now;
        break;
    }
    case TCM_SETCURSEL:
        // A new selection reshapes both the old and the new tab, so the whole window is redrawn.
        RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
        break;
    case ui::CM_CONTROLLISTCHANGE:
        CheckUpDown();
        break;
    default:
        break;
    }
}

} // namespace skin

namespace skin {

int PageWrapperCount() { return int(PageWrappers().size()); }
void FreePageWrappers() { PageWrappers().clear(); }

// ---- Page controls ----

void TacPageControlWnd::Construct(core::StringView section, bool repaint)
{
    TacTabControlWnd::Construct(section, repaint);
    InitPages();
}

// May be called repeatedly, at construction, on WM_NCPAINT and when a child is created; children
// already wrapped are skipped.
void TacPageControlWnd::InitPages(bool)
{
    struct Walk {
        HWND control;
    } walk{CtrlHandle};
    EnumChildWindows(
        CtrlHandle,
        [](HWND child, LPARAM data) -> BOOL {
            HWND control = reinterpret_cast<Walk*>(data)->control;
            // EnumChildWindows also visits deeper descendants; only direct children are pages.
            // Returning TRUE continues the enumeration.
            if (GetParent(child) != control)
                return TRUE;
            // The callback has just the window handle, so the manager is asked from the control by
            // message, and acWndProc of the tab wrapper answers.
            auto* manager = reinterpret_cast<skin::SkinManager*>(SendAcMessage(control, scGetManager, 0));
            // A wrapped page answers 1 to scIsSkinAware, which keeps it from being wrapped twice.
            if (!manager || AskAcMessage(child, scIsSkinAware))
                return TRUE;
            PageWrappers().push_back(TacMainWnd::Create<TacPageWnd>(child, nullptr, manager, u"CHECKBOX"));
            return TRUE;
        },
        LPARAM(&walk));
}

void TacPageControlWnd::acWndProc(ui::Message& message)
{
    if (!Destroyed && SkinData && SkinData->Skinned()) {
        switch (message.Msg) {
        case WM_ERASEBKGND:
            if (!IsWindowVisible(CtrlHandle))
                break;
            if (!Engine().FormAnimationActive)
                AC_WMPaint(reinterpret_cast<HDC>(message.WParam), message.LParam == 1);
            message.Result = 1;
            return;
        case WM_NCPAINT:
            // Catches pages that have appeared since the last call.
            InitPages();
            return;
        case WM_PARENTNOTIFY:
            // The low word holds the event; the message still goes on to the base class
            // afterwards.
            if (LOWORD(message.WParam) == WM_CREATE)
                InitPages();
            break;
        case TCM_SETCURSEL:
            // The form is told before the base class lets the selection change.
            NotifyFormOfControl(SkinData->OwnerControl());
            break;
        default:
            break;
        }
    }
    TacTabControlWnd::acWndProc(message);
}

// ---- Pages ----

void TacPageWnd::Construct(core::StringView section, bool repaint)
{
    TacMainWnd::Construct(section, repaint);
    UpdateGeometry();
}

TTabPosition TacPageWnd::TabPosition() const
{
    // The side is a property of the tab control, hence the parent's style is read, not the page's.
    const LONG style = GetWindowLongW(GetParent(CtrlHandle), GWL_STYLE);
    if (style & TCS_VERTICAL)
        return (style & TCS_RIGHT) ? tpRight : tpLeft;
    return (style & TCS_BOTTOM) ? tpBottom : tpTop;
}

void TacPageWnd::AC_WMEraseBKGnd(HDC dc)
{
    UpdateGeometry();
    if (!dc)
        return;
    TacBGQuery query;
    query.R = RECT{0, 0, WndSize.cx, WndSize.cy};
    QueryBgOfWnd(query, ParentWnd, false);
    // The page's corner within the parent's bitmap: a page at (4,26) with a parent offset of
    // (10,10) reads from (14,36).
    const POINT src{WndPos.x + query.Offset.x, WndPos.y + query.Offset.y};
    if (query.BgType == 2 && query.Bmp) {
        BitBlt(dc, 0, 0, WndSize.cx, WndSize.cy, query.Bmp->Canvas().Handle(), src.x, src.y, SRCCOPY);
        return;
    }
    // For any other answer the DC is left untouched.
    if (query.BgType != 1)
        return;
    FillDCSolid(dc, RECT{0, 0, WndSize.cx, WndSize.cy}, ui::Color(query.Color));
    if (!query.Bmp || query.Bmp->Empty())
        return;
    // Over the solid color, a strip 3 pixels thick along the tab side is taken from the bitmap, so
    // the page continues the frame's picture there.
    HDC bdc = query.Bmp->Canvas().Handle();
    switch (TabPosition()) {
    case tpTop: BitBlt(dc, 0, 0, WndSize.cx, 3, bdc, src.x, src.y, SRCCOPY); break;
    case tpBottom: BitBlt(dc, 0, WndSize.cy - 3, WndSize.cx, 3, bdc, src.x, src.y + WndSize.cy - 3, SRCCOPY); break;
    case tpLeft: BitBlt(dc, 0, 0, 3, WndSize.cy, bdc, src.x, src.y, SRCCOPY); break;
    case tpRight: BitBlt(dc, WndSize.cx - 3, 0, 3, WndSize.cy, bdc, src.x + WndSize.cx - 3, src.y, SRCCOPY); break;
    }
}

void TacPageWnd::acWndProc(ui::Message& message)
{
    if (Destroyed || !SkinData) {
        TacMainWnd::acWndProc(message);
        return;
    }
    if (IsSkinCommand(message)) {
        const bool own = message.LParam == LPARAM(SkinData->GetSkinManager());
        ui::Control* owner = SkinData->OwnerControl();
        switch (SubCodeOf(message.WParam)) {
        case scSkinLoaded:
            // On loading the children are told before the page itself; on removal and refresh the
            // page comes first.
            BroadcastToChildren(owner, CtrlHandle, message);
            if (own)
                HandleCommonMessage(message, SkinData);
            return;
        case scSkinRemoved:
        case scSkinRefresh:
            if (own) {
                HandleCommonMessage(message, SkinData);
                InvalidateRect(CtrlHandle, nullptr, TRUE);
            }
            BroadcastToChildren(owner, CtrlHandle, message);
            // A refresh ends here, while a removal goes on to the base procedure.
            if (SubCodeOf(message.WParam) == scSkinRefresh)
                return;
            break;
        case scUpdateDone:
            if (SkinData->FUpdating) {
                SkinData->FUpdating = false;
                InvalidateRect(CtrlHandle, nullptr, TRUE);
                return;
            }
            break;
        case scIsSkinAware:
            message.Result = 1;
            return;
        case scIsUpdating:
            message.Result = SkinData->FUpdating ? 1 : 0;
            return;
        case scGetBackground:
            if (auto* query = reinterpret_cast<TacBGQuery*>(message.LParam)) {
                // WndPos must be current before it is added to the offset below.
                UpdateGeometry();
                QueryBgOfWnd(*query, ParentWnd, query->PleaseDraw);
                // The parent's answer is relative to the parent, so the page's position is added:
                // (10,10) and a page at (4,26) make (14,36), and a child of the page can add its
                // own position in turn.
                query->Offset.x += WndPos.x;
                query->Offset.y += WndPos.y;
            }
            return;
        default:
            break;
        }
    } else if (SkinData->Skinned()) {
        switch (message.Msg) {
        case WM_ERASEBKGND:
            if (!IsWindowVisible(CtrlHandle))
                break;
            AC_WMEraseBKGnd(reinterpret_cast<HDC>(message.WParam));
            message.Result = 1;
            return;
        case WM_NCPAINT:
            return;
        case WM_PRINT:
            AC_WMEraseBKGnd(reinterpret_cast<HDC>(message.WParam));
            // WM_PAINT with the same DC follows the background, so that the page's own content is
            // printed over it.
            SendMessageW(CtrlHandle, WM_PAINT, message.WParam, message.LParam);
            return;
        default:
            break;
        }
    }
    TacMainWnd::acWndProc(message);
    // Sent after the base procedure has seen the message, when a window has been created inside
    // the page.
    if (!Destroyed && message.Msg == WM_PARENTNOTIFY && LOWORD(message.WParam) == WM_CREATE)
        NotifyTopWindow(CtrlHandle);
}

} // namespace skin
