/*
 * Wraps a list view together with its header, a child window that needs a hook of its own. List
 * messages pass through acWndProc to the edit wrapper; header messages reach HeaderWndProc through
 * HeaderProc, which finds the wrapper in a window property. Both paths share HoverColIndex and
 * FPressedColumn, from which ColumnSkinPaint picks a column's look. Columns are numbered in two
 * ways, by position from the left for rectangles and by item index for hover, press and text, with
 * HDM_ORDERTOINDEX converting. Colours are saved before the skin's are set, and restoring them
 * also releases the header hook for good.
 */
#include "skin/windows/wrappers/listviewwnd.h"

#include "core/collection.h"
#include "core/exception.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/engine/data/skintables.h"
#include "skin/windows/wrappers/wrapperkit.h"
#include "ui/application.h"
#include "ui/bitmap.h"
#include "ui/color.h"
#include "ui/control.h"
#include "ui/imagelist.h"
#include "ui/propinfo.h"

#include <vector>

namespace skin {

namespace {

// The wrapper of a hooked header window.
const wchar_t* const kHeaderProp = L"ACLVHEADER";
constexpr int kHeaderTextBuffer = 258;

LRESULT CALLBACK HeaderProc(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    // The property is the only link from the window to its wrapper. If it is gone, the message
    // gets the system's default handling.
    auto* w = static_cast<TacListViewWnd*>(GetPropW(wnd, kHeaderProp));
    if (!w)
        return DefWindowProcW(wnd, msg, wparam, lparam);
    ui::Message message{msg, wparam, lparam, 0};
    w->HeaderWndProc(message);
    return message.Result;
}

ui::ImageList* SmallImagesOf(ui::Control* owner)
{
    // The property is checked first, as owners of other classes may not have it; the caller then
    // draws its columns without images.
    if (!owner || !ui::HasProperty(owner, u"SmallImages"))
        return nullptr;
    return dynamic_cast<ui::ImageList*>(ui::GetObjectProperty(owner, u"SmallImages"));
}

// The image the owning control keeps for a column: "ImageIndex" of item index of its "Columns"
// collection; -1 when it has none.
int ColumnImageIndexOf(ui::Control* owner, int index)
{
    auto* columns = dynamic_cast<core::Collection*>(ui::GetObjectProperty(owner, u"Columns"));
    if (!columns || index < 0 || index >= columns->Count())
        return -1;
    core::CollectionItem* column = columns->Items(index);
    return ui::HasProperty(column, u"ImageIndex") ? int(ui::GetOrdProperty(column, u"ImageIndex")) : -1;
}

} // namespace

// The header's property holds a bare pointer to this object, so it must be removed before the
// object goes.
TacListViewWnd::~TacListViewWnd()
{
    Unhook();
    UnhookHeader();
}

void TacListViewWnd::Construct(core::StringView section, bool repaint)
{
    TacEditWnd::Construct(section, repaint);
    // A list that has no header yet finds null here, and HookHeader ignores it. The header is then
    // hooked when WM_PARENTNOTIFY reports its creation.
    HookHeader(FindWindowExW(CtrlHandle, nullptr, WC_HEADERW, nullptr));
}

void TacListViewWnd::HookHeader(HWND header)
{
    if (!header || FhWndHeader || m_hook_released)
        return;
    FhWndHeader = header;
    // Set before the procedure is exchanged, so that the first message through HeaderProc already
    // finds its wrapper.
    SetPropW(header, kHeaderProp, this);
    FhDefHeaderProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(header, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HeaderProc)));
}

void TacListViewWnd::UnhookHeader()
{
    // The header may already be gone, and then there is nothing to put back. Clearing both fields
    // makes a second call harmless and lets HookHeader accept another header, unless the hook was
    // released.
    if (FhWndHeader && IsWindow(FhWndHeader)) {
        if (FhDefHeaderProc)
            SetWindowLongPtrW(FhWndHeader, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FhDefHeaderProc));
        RemovePropW(FhWndHeader, kHeaderProp);
    }
    FhWndHeader = nullptr;
    FhDefHeaderProc = nullptr;
}

// The owner's property comes first, and its ordinals must match the order of TViewStyle. The
// window's own codes have a different order, so they are translated: LV_VIEW_DETAILS is 1 but
// vsReport is 3. The tile view ends up as vsList.
TViewStyle TacListViewWnd::ViewStyle() const
{
    ui::Control* owner = SkinData ? SkinData->OwnerControl() : nullptr;
    if (owner && ui::HasProperty(owner, u"ViewStyle"))
        return TViewStyle(ui::GetOrdProperty(owner, u"ViewStyle"));
    switch (SendMessageW(CtrlHandle, LVM_GETVIEW, 0, 0)) {
    case LV_VIEW_ICON: return vsIcon;
    case LV_VIEW_DETAILS: return vsReport;
    case LV_VIEW_SMALLICON: return vsSmallIcon;
    default: return vsList;
    }
}

// Called from within TacEditWnd::Construct, before skin colours are set. The list's answers are
// read after the inherited call and so replace the owner's values in StdColor and StdFontColor.
void TacListViewWnd::SaveStdParams()
{
    TacEditWnd::SaveStdParams();
    if (!CtrlHandle)
        return;
    StdColor = uint32_t(SendMessageW(CtrlHandle, LVM_GETBKCOLOR, 0, 0));
    StdFontColor = uint32_t(SendMessageW(CtrlHandle, LVM_GETTEXTCOLOR, 0, 0));
    StdTextBkColor = uint32_t(SendMessageW(CtrlHandle, LVM_GETTEXTBKCOLOR, 0, 0));
}

void TacListViewWnd::SetSkinParams()
{
    TacEditWnd::SetSkinParams();
    if (!CtrlHandle)
        return;
    // Dialog mode uses the system's window colours. They are symbolic codes, which ColorToRGB
    // turns into the plain RGB values the list messages expect.
    if (DlgMode) {
        SendMessageW(CtrlHandle, LVM_SETBKCOLOR, 0, ui::ColorToRGB(ui::Color(ui::clWindow)));
        SendMessageW(CtrlHandle, LVM_SETTEXTBKCOLOR, 0, ui::ColorToRGB(ui::Color(ui::clWindow)));
        SendMessageW(CtrlHandle, LVM_SETTEXTCOLOR, 0, ui::ColorToRGB(ui::Color(ui::clWindowText)));
        return;
    }
    skin::SkinManager* def = DefaultManager();
    // Without a usable section the list keeps the colours it has.
    if (!SkinData || !def || !def->IsValidSkinIndex(SkinData->SkinIndex))
        return;
    const SectionData& s = def->Section(SkinData->SkinIndex);
    SendMessageW(CtrlHandle, LVM_SETBKCOLOR, 0, s.Color);
    SendMessageW(CtrlHandle, LVM_SETTEXTBKCOLOR, 0, ui::ColorToRGB(ui::Color(s.Color)));
    SendMessageW(CtrlHandle, LVM_SETTEXTCOLOR, 0, s.FontColor[0]);
}

void TacListViewWnd::RestoreStdParams()
{
    // The list's own colours as they were before the skin.
    if (CtrlHandle && IsWindow(CtrlHandle)) {
        SendMessageW(CtrlHandle, LVM_SETTEXTCOLOR, 0, StdFontColor);
        SendMessageW(CtrlHandle, LVM_SETBKCOLOR, 0, StdColor);
        SendMessageW(CtrlHandle, LVM_SETTEXTBKCOLOR, 0, StdTextBkColor);
    }
    UnhookHeader();
    // From now on HookHeader refuses, so a header created after the skin was removed keeps its own
    // procedure.
    m_hook_released = true;
    TacEditWnd::RestoreStdParams();
}

// Takes a position from the left, not an item index. With the order array 2, 0, 1, position 0
// gives the rectangle of item 2. A position out of range gives an empty rectangle, which callers
// can test without a separate error.
void TacListViewWnd::GetHeaderColumnRect(int index, RECT& r) const
{
    r = RECT{};
    const int count = int(SendMessageW(FhWndHeader, HDM_GETITEMCOUNT, 0, 0));
    if (count <= 0 || index < 0 || index >= count)
        return;
    std::vector<int> order(size_t(count), 0);
    SendMessageW(FhWndHeader, HDM_GETORDERARRAY, WPARAM(count), LPARAM(order.data()));
    SendMessageW(FhWndHeader, HDM_GETITEMRECT, WPARAM(order[size_t(index)]), LPARAM(&r));
}

// Takes screen coordinates and returns a position from the left, or -2 when no column is hit. With
// the header's left edge at 100 and columns 100 wide, x 350 becomes 250 and gives position 2. A
// column of zero width is never hit.
int TacListViewWnd::ColumnAtPoint(int x, int y) const
{
    RECT w{};
    if (!FhWndHeader || !GetWindowRect(FhWndHeader, &w))
        return -2;
    const POINT p{x - w.left, y - w.top};
    const int count = int(SendMessageW(FhWndHeader, HDM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        RECT r{};
        GetHeaderColumnRect(i, r);
        if (PtInRect(&r, p))
            return i;
    }
    return -2;
}

void TacListViewWnd::PaintHeader(HDC dc)
{
    if (!FhWndHeader || ViewStyle() != vsReport)
        return;
    PaintScope paint(FhWndHeader);
    const int count = int(SendMessageW(FhWndHeader, HDM_GETITEMCOUNT, 0, 0));
    int right = 0;
    for (int p = 0; p < count; ++p) {
        RECT r{};
        GetHeaderColumnRect(p, r);
        // A column dragged to zero width has nothing to paint.
        if (IsRectEmpty(&r))
            continue;
        // The rectangle goes by position, but text, hover and press go by item index, so the
        // position is converted here.
        ColumnSkinPaint(r, int(SendMessageW(FhWndHeader, HDM_ORDERTOINDEX, WPARAM(p), 0)), dc);
        right = std::max<int>(right, r.right);
    }
    RECT w{};
    if (GetWindowRect(FhWndHeader, &w)) {
        // The strip right of the last column: in a header 500 wide with columns ending at 320 it
        // runs from 320 to 500. When the columns reach past the header the rectangle is empty and
        // is skipped. Its index -2 equals HoverColIndex while the pointer is over the strip.
        const RECT rest{right, 0, w.right - w.left, w.bottom - w.top};
        if (!IsRectEmpty(&rest))
            ColumnSkinPaint(rest, -2, dc);
    }
}

// Draws one column into a bitmap and copies it over in a single step, so half-painted stages do
// not flicker on screen. Position r applies to the target; inside the bitmap the drawing starts at
// 0,0.
void TacListViewWnd::ColumnSkinPaint(const RECT& r, int cIndex, HDC dc)
{
    const int width = r.right - r.left, height = r.bottom - r.top;
    if (width <= 0 || height <= 0)
        return;
    try {
        auto b = NewBmp24(width, height);
        int state = 0;
        // While a column is held down, hover is not shown: with column 3 pressed and column 1
        // under the pointer, 3 gets state 2 and 1 gets state 0.
        if (FPressedColumn >= 0)
            state = cIndex == FPressedColumn ? 2 : 0;
        else if (cIndex == HoverColIndex)
            state = 1;
        skin::SkinManager* manager = SkinData->GetSkinManager();
        ui::Control* owner = SkinData->OwnerControl();
        const uint32_t fill = ui::ColorToRGB(owner ? owner->GetColor() : ui::Color(ui::clWindow));
        const int si = PaintSectionItemByName(b.get(), u"COLHEADER", u"BUTTON", state, manager, POINT{r.left, r.top},
                                              fill, nullptr);
        ui::Canvas& canvas = b->Canvas();
        AssignWindowFont(CtrlHandle, canvas.Font());
        canvas.SetBrushStyle(ui::bsClear);
        RECT t{4, 1, width - 4, height - 1};
        wchar_t text[kHeaderTextBuffer] = {};
        HDITEMW item{};
        item.mask = HDI_TEXT | HDI_FORMAT | HDI_BITMAP | HDI_IMAGE;
        item.pszText = text;
        item.cchTextMax = kHeaderTextBuffer;
        // The strip after the last column has a negative index, so it gets its background and no
        // caption.
        if (cIndex >= 0 && manager && SendMessageW(FhWndHeader, HDM_GETITEMW, WPARAM(cIndex), LPARAM(&item))) {
            const UINT format = DT_VCENTER | DT_SINGLELINE | DT_EXPANDTABS | DT_END_ELLIPSIS;
            ui::ImageList* images = SmallImagesOf(owner);
            const bool image = images && (item.fmt & (HDF_IMAGE | HDF_OWNERDRAW));
            // Room for the image and a gap of 4: images 16 wide take 20.
            const int io = image ? images->Width() + 4 : 0;
            const TConstantSkinData& cd = manager->GetConstData();
            int arrow = -1;
            if (item.fmt & HDF_SORTDOWN)
                arrow = manager->GetMaskIndex(cd.IndexScrollBottom, u"SCROLLBTNBOTTOM", u"GLYPHMASK");
            else if (item.fmt & HDF_SORTUP)
                arrow = manager->GetMaskIndex(cd.IndexScrollTop, u"SCROLLBTNTOP", u"GLYPHMASK");
            const bool hasArrow = manager->IsValidImgIndex(arrow);
            // The sort arrow's width plus a gap of 6, or 0 when the skin has no such mask, so that
            // the caption does not leave room for a missing arrow.
            const int gw = hasArrow ? MaskImageWidth(manager->Mask(arrow)) + 6 : 0;
            const int gh = hasArrow ? MaskStateHeight(manager->Mask(arrow)) : 0;
            const core::String caption(text, text + wcsnlen(text, kHeaderTextBuffer));
            const int tw = TextWidthOf(canvas, caption) + 5;
            switch (item.fmt & 0xFF) {
            case HDF_RIGHT:
                t.right -= gw;
                t.left = t.right - tw;
                break;
            case HDF_CENTER:
                // Centres image, caption and arrow as one block. In a column 200 wide t runs from
                // 4 to 196; with tw 60, gw 16 and io 20 the spare half is 48, so the caption runs
                // from 72 to 132. The image then starts at 52 and the arrow ends at 148, with 48
                // left on either side.
                t.left += (t.right - t.left - tw - gw - io) / 2 + io;
                t.right = t.left + tw;
                break;
            default:
                t.left += io;
                t.right = t.left + tw;
                break;
            }
            if (hasArrow)
                PaintMaskGlyph(b.get(), POINT{t.right + 6, (t.bottom - t.top - gh) / 2}, state, 1, manager->Mask(arrow),
                               MakeCacheInfo(b.get(), 0, 0));
            // Comes after the arrow is drawn, so a press moves the caption but not the arrow. The
            // image below follows sideways through t.left; its vertical position depends on the
            // height of t alone, so it adds the 1 itself.
            if (state == 2)
                OffsetRect(&t, 1, 1);
            WriteSectionText(canvas, caption.c_str(), true, t, format, si, state != 0, manager);
            const int imageIndex = image ? ColumnImageIndexOf(owner, cIndex) : -1;
            if (imageIndex >= 0 && imageIndex < images->Count())
                images->Draw(canvas, t.left - io, (t.bottom - t.top - images->Height()) / 2 + (state == 2 ? 1 : 0),
                             imageIndex, ui::dsNormal, ui::itImage, owner->Enabled());
        }
        // Without a DC from the caller the header's own is fetched, and only that one is released
        // here.
        HDC target = dc ? dc : GetDC(FhWndHeader);
        if (target) {
            BitBlt(target, r.left, r.top, width, height, canvas.Handle(), 0, 0, SRCCOPY);
            if (!dc)
                ReleaseDC(FhWndHeader, target);
        }
    } catch (const std::exception& e) {
        ui::App().HandleException(e);
    }
}

void TacListViewWnd::HeaderWndProc(ui::Message& message)
{
    // Copied first because UnhookHeader clears the fields, which can happen while a message is
    // still being passed on.
    HWND header = FhWndHeader;
    WNDPROC def = FhDefHeaderProc;
    auto passOn = [&] {
        message.Result = def ? CallWindowProcW(def, header, message.Msg, message.WParam, message.LParam) : 0;
    };
    if (ViewStyle() != vsReport || !SkinData || !SkinData->Skinned()) {
        passOn();
        // The hook has to be released when the header goes, even if the list is not skinned or not
        // in the report view.
        if (message.Msg == WM_NCDESTROY)
            UnhookHeader();
        return;
    }
    try {
        switch (message.Msg) {
        case WM_PAINT:
            PaintHeader(nullptr);
            message.Result = 0;
            return;
        case WM_ERASEBKGND:
            // PaintHeader covers the columns and the strip after them, so erasing first would only
            // cause flicker.
            message.Result = 1;
            return;
        case WM_WINDOWPOSCHANGING:
            if (IsWindowVisible(CtrlHandle))
                SendMessageW(CtrlHandle, WM_NCPAINT, 0, 0);
            passOn();
            return;
        case WM_NCDESTROY:
            // The header's own procedure gets its last message before the hook is taken off.
            passOn();
            UnhookHeader();
            return;
        case WM_NCHITTEST: {
            passOn();
            // The cast to short keeps the sign: on a monitor left of the main one, 0xFFF6 must
            // read as -10 and not as 65526.
            const POINT p{short(LOWORD(message.LParam)), short(HIWORD(message.LParam))};
            const int pos = ColumnAtPoint(p.x, p.y);
            const int hovered = pos == -2 ? -2 : int(SendMessageW(header, HDM_ORDERTOINDEX, WPARAM(pos), 0));
            // Hit tests arrive with each mouse move, so the header is painted only when the
            // hovered column changes.
            if (hovered != HoverColIndex) {
                HoverColIndex = hovered;
                PaintHeader(nullptr);
            }
            return;
        }
        case WM_LBUTTONDOWN: {
            passOn();
            HDHITTESTINFO hit{};
            hit.pt = POINT{short(LOWORD(message.LParam)), short(HIWORD(message.LParam))};
            SendMessageW(header, HDM_HITTEST, 0, LPARAM(&hit));
            // On a divider the click resizes a column, so none is shown as pressed. Elsewhere
            // iItem is already an item index, the form in which ColumnSkinPaint compares it.
            FPressedColumn = (hit.flags & (HHT_ONDIVIDER | HHT_ONDIVOPEN)) ? -1 : hit.iItem;
            RedrawWindow(header, nullptr, nullptr, RDW_INVALIDATE);
            return;
        }
        case WM_LBUTTONUP:
            // Cleared before the message goes on, so that painting set off by the header's own
            // handling no longer shows a pressed column.
            FPressedColumn = -1;
            passOn();
            return;
        default:
            passOn();
            return;
        }
    } catch (const std::exception& e) {
        ui::App().HandleException(e);
    }
}

// Returns true on each path, so the scroll messages of a skinned list end here and do not reach
// the edit wrapper. Thumb tracking is turned into LVM_SCROLL, and other codes go to the list's
// previous procedure.
bool TacListViewWnd::ScrollByThumb(ui::Message& message)
{
    const bool vertical = message.Msg == WM_VSCROLL;
    if (LOWORD(message.WParam) != SB_THUMBTRACK) {
        if (vertical)
            message.LParam = 0;
        message.Result = CallPrevWndProc(message);
        return true;
    }
    // LParam, when set, carries the full position, because the high word of WParam holds just 16
    // bits: 70000 would arrive there as 4464.
    const int pos = message.LParam ? int(message.LParam) : int(HIWORD(message.WParam));
    const int last = Tracking().LastTrackPos;
    if (vertical && pos == last)
        return true;
    int d = pos - last;
    RECT item{};
    // LVM_GETITEMRECT reads from left which part of the item is wanted, so it must be set before
    // the call.
    item.left = LVIR_BOUNDS;
    const TViewStyle view = ViewStyle();
    if ((vertical && view == vsReport) || (!vertical && view == vsList)) {
        SendMessageW(CtrlHandle, LVM_GETITEMRECT, 0, LPARAM(&item));
        // In the report view a vertical position counts items, but LVM_SCROLL expects pixels.
        // Going from 10 to 12 with items 17 high gives 2 * 17 = 34.
        d *= vertical ? item.bottom - item.top : item.right - item.left;
    }
    SendMessageW(CtrlHandle, LVM_SCROLL, vertical ? 0 : d, vertical ? d : 0);
    return true;
}

// Adds the header and thumb scrolling to the edit wrapper's handling. Work that must come first
// sits before the inherited call; follow-ups come after it and are skipped if that call destroyed
// the wrapper or the skin is gone.
void TacListViewWnd::acWndProc(ui::Message& message)
{
    if (Destroyed || !SkinData) {
        TacEditWnd::acWndProc(message);
        return;
    }
    if (IsSkinCommand(message)) {
        switch (SubCodeOf(message.WParam)) {
        case scSkinRefresh:
            if (message.LParam == LPARAM(SkinData->GetSkinManager())) {
                TacEditWnd::acWndProc(message);
                if (FhWndHeader) {
                    // The header is a window of its own and is not covered by the list's refresh.
                    // A made-up WM_PAINT sends it through HeaderWndProc, which also checks the
                    // view style.
                    ui::Message paint{WM_PAINT, 0, 0, 0};
                    HeaderWndProc(paint);
                }
                return;
            }
            break;
        case scGetSkinIndex:
            message.Result = SkinData->SkinIndex + 1;
            return;
        case scBeforeScroll:
            message.Result = 1;
            return;
        default:
            break;
        }
        TacEditWnd::acWndProc(message);
        return;
    }
    if (SkinData->Skinned()) {
        switch (message.Msg) {
        case WM_PAINT:
            SetSkinParams();
            break;
        case WM_NCHITTEST:
            // Windows sends the hit test to the window under the pointer, so one arriving at the
            // list means the pointer has left the header, and its highlighted column is reset.
            if (HoverColIndex >= 0 || FPressedColumn >= 0) {
                HoverColIndex = FPressedColumn = -1;
                PaintHeader(nullptr);
            }
            break;
        case WM_NCPAINT:
            message.Result = 0;
            break;
        case WM_HSCROLL:
        case WM_VSCROLL:
            if (ScrollByThumb(message))
                return;
            break;
        default:
            break;
        }
    }
    TacEditWnd::acWndProc(message);
    if (Destroyed || !SkinData->Skinned())
        return;
    switch (message.Msg) {
    case WM_STYLECHANGED:
    case LVM_INSERTITEMA:
    case LVM_ARRANGE:
        // A new style, item or arrangement can change the scroll range. During an update the bars
        // are left alone.
        if (!SkinData->FUpdating)
            UpdateScrollInfo(true);
        break;
    case WM_LBUTTONUP:
        ReleaseCapture();
        break;
    case WM_PARENTNOTIFY:
        // For a new child the low word is WM_CREATE and LParam holds its handle. The class name
        // picks out the header among other children, such as an edit box for labels.
        if (LOWORD(message.WParam) == WM_CREATE) {
            wchar_t name[96] = {};
            GetClassNameW(reinterpret_cast<HWND>(message.LParam), name, 96);
            if (std::wstring_view(name) == WC_HEADERW) {
                if (FhWndHeader)
                    UnhookHeader();
                else
                    HookHeader(reinterpret_cast<HWND>(message.LParam));
            }
        }
        break;
    case WM_PRINT:
        if (ViewStyle() == vsReport && message.WParam) {
            HDC dc = reinterpret_cast<HDC>(message.WParam);
            // The header is painted after the inherited print, which has put the DC back, so the
            // shift by the frame width is made again here. The clip matters when the columns are
            // wider than the list: 500 pixels of columns in a client 300 wide would otherwise
            // cover the frame.
            const int saved = SaveDC(dc);
            POINT origin{};
            GetWindowOrgEx(dc, &origin);
            SetWindowOrgEx(dc, origin.x - cxLeftEdge, origin.y - cxLeftEdge, nullptr);
            RECT client{};
            GetClientRect(CtrlHandle, &client);
            IntersectClipRect(dc, 0, 0, client.right, client.bottom);
            PaintHeader(dc);
            RestoreDC(dc, saved);
        }
        break;
    default:
        break;
    }
}

} // namespace skin
