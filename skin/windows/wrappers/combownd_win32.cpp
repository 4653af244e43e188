/*
 * Draws the skinned look of a combo box on top of the native control and routes the messages that
 * change that look. On WM_PAINT the control paints itself first, then the frame is copied over it
 * from the cached background and the button is added last. WM_PRINT instead composes the whole
 * picture, text included, in the cache. Both routes need the cache prepared before PaintButton,
 * which takes its background from it. ButtonRect ties the parts together, as it sets where the
 * button goes and where the text must stop.
 */
#include "skin/windows/wrappers/combownd.h"

#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/engine/data/skintables.h"
#include "skin/windows/wrappers/listviewwnd.h"
#include "skin/windows/wrappers/sbutils.h"
#include "skin/windows/wrappers/statuswnd.h"
#include "skin/windows/wrappers/tabwnd.h"
#include "skin/windows/wrappers/toolbarwnd.h"
#include "skin/windows/wrappers/wrapperkit.h"
#include "ui/bitmap.h"
#include "ui/color.h"
#include "ui/combobox.h"
#include "ui/control.h"

#include <vector>

namespace skin {

namespace {

constexpr int kTextBufferSize = 4096;

Rect ToRect(const RECT& r) { return Rect{r.left, r.top, r.right, r.bottom}; }

// Measures the whole window, frame included, because the cache, ButtonRect and the DC from
// GetWindowDC all count from the window's top left corner.
SIZE WindowSize(HWND wnd)
{
    RECT w{};
    GetWindowRect(wnd, &w);
    return SIZE{w.right - w.left, w.bottom - w.top};
}

// The text of an item, read whole however long it is.
core::String ItemText(HWND wnd, int index)
{
    const LRESULT length = SendMessageW(wnd, CB_GETLBTEXTLEN, WPARAM(index), 0);
    if (length == CB_ERR || length <= 0)
        return {};
    // The reported length leaves out the terminating null, so a text of 5 characters needs a
    // buffer of 6.
    std::vector<wchar_t> buffer(size_t(length) + 1);
    const LRESULT got = SendMessageW(wnd, CB_GETLBTEXT, WPARAM(index), LPARAM(buffer.data()));
    if (got == CB_ERR)
        return {};
    // The smaller of the two lengths is taken, so the terminator never becomes part of the string.
    return core::String(buffer.begin(), buffer.begin() + std::min<LRESULT>(got, length));
}

} // namespace

TacComboBoxWnd::~TacComboBoxWnd()
{
    Unhook();
    ListSW.reset();
    // The brush exists only if AnswerListColors got as far as creating it, so a combo whose list
    // never asked for colours has nothing to delete.
    if (m_list_brush)
        DeleteObject(m_list_brush);
}

// The cast relies on AnswerListColors storing a TacComboListWnd in ListSW. Until then the result
// is null.
TacComboListWnd* TacComboBoxWnd::List() const { return static_cast<TacComboListWnd*>(ListSW.get()); }

// The low two style bits form one number: 1 simple, 2 drop-down, 3 drop-down list. Testing the
// CBS_SIMPLE bit alone would also match the drop-down list.
bool TacComboBoxWnd::IsSimple() const { return (GetWindowLongW(CtrlHandle, GWL_STYLE) & 3) == CBS_SIMPLE; }

void TacComboBoxWnd::ButtonRect(RECT& r) const
{
    // The CBS_DROPDOWN bit is set in both drop-down styles (2 and 3) and clear in the simple one
    // (1), which therefore gets zero width.
    const int b = (GetWindowLongW(CtrlHandle, GWL_STYLE) & CBS_DROPDOWN) ? GetSystemMetrics(SM_CXVSCROLL) : 0;
    const SIZE size = WindowSize(CtrlHandle);
    // With right-to-left reading the button moves to the left edge. Otherwise a window 100 wide
    // with a 17-pixel button gives left 81 and right 98, leaving 2 pixels for the edge.
    r.left = (GetWindowLongW(CtrlHandle, GWL_EXSTYLE) & WS_EX_RTLREADING) ? 2 : size.cx - b - 2;
    r.top = 2;
    r.right = r.left + b;
    r.bottom = size.cy - 2;
}

std::unique_ptr<TacMainWnd> TacWWComboBoxWnd::CreateFor(ui::WinControl* control, TsCommonData* skinData,
                                                        skin::SkinManager* manager, core::StringView section,
                                                        bool repaint)
{
    if (!control)
        return nullptr;
    auto w = TacMainWnd::Create<TacWWComboBoxWnd>(control->Handle(), skinData, manager, section, repaint);
    // Read from the control: the window style of an owner-drawn combo has the drop-down bits too.
    if (auto* combo = dynamic_cast<ui::ComboBox*>(control); combo && control->ClassName() == u"TComboBox")
        w->FShowButton = combo->Style() == ui::csDropDown || combo->Style() == ui::csDropDownList;
    return w;
}

// A hidden button keeps a rectangle of zero width, so PaintButton copies nothing to the screen and
// PaintText can use the room up to the edge.
void TacWWComboBoxWnd::ButtonRect(RECT& r) const
{
    const int w = FShowButton ? GetSystemMetrics(SM_CXVSCROLL) : 0;
    const SIZE size = WindowSize(CtrlHandle);
    if (GetWindowLongW(CtrlHandle, GWL_EXSTYLE) & WS_EX_RTLREADING)
        r = RECT{2, 2, 2 + w, size.cy - 2};
    else
        r = RECT{size.cx - w - 2, 2, size.cx - 2, size.cy - 2};
}

// The height of one state of the glyph, with 16 as the fallback when the skin has no valid glyph.
int TacComboBoxWnd::ButtonHeight() const
{
    skin::SkinManager* manager = SkinData ? SkinData->GetSkinManager() : nullptr;
    if (!manager || !manager->IsValidImgIndex(manager->GetConstData().ComboGlyph))
        return 16;
    const MaskData& m = manager->Mask(manager->GetConstData().ComboGlyph);
    return MaskStateHeight(m);
}

int TacComboBoxWnd::ButtonState() const
{
    // An open list is tested first, so it outranks hot and focused.
    if (FListHandle && IsWindowVisible(FListHandle))
        return 2;
    skin::SkinManager* def = DefaultManager();
    if (SkinData->IsHotOrFocused() || (def && def->ActiveControl() == CtrlHandle))
        return 1;
    return 0;
}

void TacComboBoxWnd::PaintButton(HDC dc)
{
    ui::Bitmap* cache = SkinData->CacheBmp();
    skin::SkinManager* manager = SkinData->GetSkinManager();
    if (!dc || !cache || cache->Empty() || !manager)
        return;
    const int state = ButtonState();
    // The button is drawn on a copy, so the cache keeps a clean background and the next state is
    // not painted over the previous one.
    auto b = NewBmp24(cache->Width(), cache->Height());
    BitBlt(b->Canvas().Handle(), 0, 0, cache->Width(), cache->Height(), cache->Canvas().Handle(), 0, 0, SRCCOPY);
    RECT r{};
    ButtonRect(r);
    const TConstantSkinData& cd = manager->GetConstData();
    if (cd.ComboBtnIndex >= 0)
        PaintSectionItem(cd.ComboBtnIndex, u"COMBOBTN", MakeCacheInfo(b.get(), 0, 0), true, state, ToRect(r),
                         POINT{0, 0}, b.get(), manager, cd.ComboBtnBG, cd.ComboBtnBGHot);
    if (manager->IsValidImgIndex(cd.ComboGlyph)) {
        const MaskData& m = manager->Mask(cd.ComboGlyph);
        // The glyph's images lie side by side, so one image is the mask's width divided by their
        // count. A count of zero gives width 0 instead of a division by zero.
        const int imageWidth = m.ImageCount ? RectWidth(m.R) / m.ImageCount : 0;
        // Centred across the button but down the whole window: an image 9 wide in a 17-pixel
        // button starts 4 pixels in, and one 16 high in a window of 22 starts at 3.
        const POINT p{r.left + (r.right - r.left - imageWidth) / 2, (WindowSize(CtrlHandle).cy - ButtonHeight()) / 2};
        PaintMaskGlyph(b.get(), p, state, 1, m, MakeCacheInfo(b.get(), 0, 0));
    }
    // Only the button's rectangle is copied, so what the control painted elsewhere stays.
    BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, b->Canvas().Handle(), r.left, r.top, SRCCOPY);
}

void TacComboBoxWnd::RepaintButton()
{
    if (!SkinData || !SkinData->Skinned())
        return;
    // A window DC is needed because ButtonRect is in window coordinates. The background comes from
    // the cache as last prepared; with an empty cache nothing is drawn.
    if (HDC dc = GetWindowDC(CtrlHandle)) {
        PaintButton(dc);
        ReleaseDC(CtrlHandle, dc);
    }
}

void TacComboBoxWnd::PrepareSimple()
{
    // The cache covers only the strip at the top, not the window's full height: an item height of
    // 16 gives a cache 24 high.
    ui::Bitmap* cache = SizedCache(SkinData, WindowSize(CtrlHandle).cx,
                                   int(SendMessageW(CtrlHandle, CB_GETITEMHEIGHT, 0, 0)) + 8);
    if (!cache)
        return;
    const RECT all{0, 0, cache->Width(), cache->Height()};
    skin::SkinManager* def = DefaultManager();
    // A border colour equal to MaskKeyColor does not count as one, and the strip is then painted
    // from the skin even in a dialog.
    if (DlgMode && def && def->GetSkinData().BorderColor != MaskKeyColor) {
        FillDCSolid(cache->Canvas().Handle(), all, ui::Color(ui::clWindow));
        HBRUSH frame = CreateSolidBrush(def->GetSkinData().BorderColor);
        FrameRect(cache->Canvas().Handle(), &all, frame);
        DeleteObject(frame);
        return;
    }
    TCacheInfo ci;
    SkinData->GetParentCache(ci);
    PaintControlItem(SkinData, ci, true, SkinData->IsHotOrFocused() ? 1 : 0, ToRect(all), POINT{0, 0}, cache, true);
}

// Draws the text into the cache, not on the screen, so the cache must be prepared first and copied
// out afterwards.
void TacComboBoxWnd::PaintText()
{
    ui::Bitmap* cache = SkinData->CacheBmp();
    if (!cache || cache->Empty())
        return;
    ui::Canvas& canvas = cache->Canvas();
    if (ui::Control* owner = SkinData->OwnerControl())
        canvas.Font().Assign(owner->Font());
    else
        AssignWindowFont(CtrlHandle, canvas.Font());
    RECT button{};
    ButtonRect(button);
    const SIZE size = WindowSize(CtrlHandle);
    // The text lies between the 3-pixel frame and the button. For right-to-left reading the
    // rectangle is mirrored.
    RECT t{3, 3, button.left, size.cy - 3};
    if (GetWindowLongW(CtrlHandle, GWL_EXSTYLE) & WS_EX_RTLREADING)
        t = RECT{button.right, 3, size.cx - 3, size.cy - 3};
    // The result is negative when no item is selected, as with text typed by the user; the
    // window's own text is shown then.
    const LRESULT selected = SendMessageW(CtrlHandle, CB_GETCURSEL, 0, 0);
    const core::String text = selected >= 0 ? ItemText(CtrlHandle, int(selected)) : WindowTextOf(CtrlHandle);
    // Only a drop-down list shows focus by highlighting its whole text area.
    const bool list = (GetWindowLongW(CtrlHandle, GWL_STYLE) & 3) == CBS_DROPDOWNLIST;
    const bool focused = list && GetFocus() == CtrlHandle;
    if (focused) {
        FillDCSolid(canvas.Handle(), t, ui::Color(ui::clHighlight));
        canvas.Font().SetColor(ui::clHighlightText);
    }
    canvas.SetBrushStyle(ui::bsClear);
    const int d = list ? 1 : 0;
    if (!text.empty())
        canvas.TextRect(t, t.left + d, t.top + d, text);
    if (focused)
        DrawFocusRect(canvas.Handle(), &t);
}

void TacComboBoxWnd::AnswerListColors(ui::Message& message)
{
    // The base class answers first, so its result stands on each early return below.
    TacEditWnd::acWndProc(message);
    if (FListHandle)
        return;
    FListHandle = reinterpret_cast<HWND>(message.LParam);
    if (!ListSW) {
        const bool ownerless = !SkinData->OwnerControl();
        // Without an owner control, the dialog mode is handed to the new list wrapper through a
        // flag that is set just around its creation.
        if (ownerless)
            SetDialogModeFlag(DlgMode);
        const bool hasItems = SendMessageW(CtrlHandle, CB_GETCOUNT, 0, 0) > 0;
        ListSW = TacMainWnd::Create<TacComboListWnd>(FListHandle, nullptr, SkinData->GetSkinManager(), u"EDIT",
                                                     hasItems);
        if (ownerless)
            SetDialogModeFlag(false);
        List()->SimplyBox = IsSimple();
    }
    // The reply is one above the section's index, so 5 means section 4, and an unanswered 0
    // becomes -1 and ends below.
    const LRESULT index = SendAcMessage(FListHandle, scGetSkinIndex, 0) - 1;
    skin::SkinManager* manager = SkinData->GetSkinManager();
    if (index < 0 || DlgMode || !manager || !manager->IsValidSkinIndex(int(index)))
        return;
    const SectionData& s = manager->Section(int(index));
    HDC dc = reinterpret_cast<HDC>(message.WParam);
    // A colour that is negative as a signed number leaves the DC's text colour as it was.
    if (int32_t(s.FontColor[0]) >= 0)
        SetTextColor(dc, ui::ColorToRGB(ui::Color(s.FontColor[0])));
    const uint32_t back = ui::ColorToRGB(ui::Color(s.Color));
    SetBkColor(dc, back);
    // Text background and brush share one colour, so the items' text blends with the list. The
    // brush stays ours and must outlive this message, as the list paints with it after we return.
    if (!m_list_brush)
        m_list_brush = CreateSolidBrush(back);
    message.Result = LRESULT(m_list_brush);
}

void TacComboBoxWnd::PaintOverControl(ui::Message& message)
{
    if (!ParamsChanged)
        SetSkinParams();
    UpdateGeometry();
    const bool simple = IsSimple();
    // The control must paint before the frame and button, or it would cover them.
    message.Result = CallPrevWndProc(message);
    MessageDC dc(CtrlHandle, message.WParam);
    if (!dc.Get())
        return;
    SkinData->FUpdating = SkinData->GetUpdating();
    if (SkinData->FUpdating)
        return;
    if (simple) {
        PrepareSimple();
    } else {
        // Marks the background as stale so that the cache is rebuilt for the current state before
        // the frame is taken from it.
        SkinData->BGChanged = true;
        SendAcMessage(CtrlHandle, scPrepareCache, 0);
    }
    ui::Bitmap* cache = SkinData->CacheBmp();
    if (cache && !cache->Empty())
        CopyDCFrame(dc.Get(), 0, 0, cache->Width(), cache->Height(), cache->Canvas().Handle(), 0, 0, 3);
    if (!simple)
        PaintButton(dc.Get());
}

// Unlike PaintOverControl, this does not ask the control to paint, so the text has to be drawn by
// PaintText.
void TacComboBoxWnd::PrintCombo(HDC dc)
{
    UpdateGeometry();
    SkinData->FUpdating = false;
    SkinData->BGChanged = true;
    if (!ParamsChanged)
        SetSkinParams();
    if (IsSimple())
        PrepareSimple();
    else
        SendAcMessage(CtrlHandle, scPrepareCache, 0);
    PrepareWndCache(SkinData, CtrlHandle, DlgMode);
    PaintText();
    RestoreWndCorners(SkinData, 0, this);
    if (ui::Bitmap* cache = SkinData->CacheBmp(); cache && !cache->Empty())
        BitBlt(dc, 0, 0, cache->Width(), cache->Height(), cache->Canvas().Handle(), 0, 0, SRCCOPY);
    // The button comes after the full copy, which would otherwise overwrite it.
    PaintButton(dc);
}

void TacComboBoxWnd::acWndProc(ui::Message& message)
{
    if (Destroyed || !SkinData || !SkinData->Skinned()) {
        TacEditWnd::acWndProc(message);
        return;
    }
    if (IsSkinCommand(message)) {
        TacEditWnd::acWndProc(message);
        const int code = SubCodeOf(message.WParam);
        // The base class has already handled the command, so the button is drawn with the new
        // mouse state.
        if (code == scMouseEnter || code == scMouseLeave)
            RepaintButton();
        return;
    }
    switch (message.Msg) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_LBUTTONUP:
        TacEditWnd::acWndProc(message);
        RepaintButton();
        return;
    case WM_PAINT:
        PaintOverControl(message);
        return;
    case WM_ERASEBKGND:
        // Reports the background as erased, which avoids flicker before WM_PAINT.
        message.Result = 1;
        return;
    case WM_DRAWITEM:
        message.Result = CallPrevWndProc(message);
        return;
    case WM_NCCALCSIZE:
        TacEditWnd::acWndProc(message);
        // Set after the base class has run, so that its handling cannot replace the value; it
        // matches the 3-pixel frame.
        cxLeftEdge = 3;
        return;
    case WM_CTLCOLORLISTBOX:
        AnswerListColors(message);
        return;
    case WM_PRINT:
        if (message.WParam)
            PrintCombo(reinterpret_cast<HDC>(message.WParam));
        return;
    case ui::CM_MOUSEENTER:
    case ui::CM_MOUSELEAVE:
        TacEditWnd::acWndProc(message);
        SkinData->FMouseAbove = message.Msg == ui::CM_MOUSEENTER;
        return;
    default:
        TacEditWnd::acWndProc(message);
        return;
    }
}

} // namespace skin

namespace skin {

// Ties each name to a factory for its wrapper class. The list's wrapper is not registered here,
// since AnswerListColors creates it directly.
void RegisterCompositeWrapperClasses()
{
    RegisterWrapperClass(u"TacComboBoxWnd", MakeWrapperOf<TacComboBoxWnd>);
    RegisterWrapperClass(u"TacWWComboBoxWnd", MakeWrapperOf<TacWWComboBoxWnd>);
    RegisterWrapperClass(u"TacStatusBarWnd", MakeWrapperOf<TacStatusBarWnd>);
    RegisterWrapperClass(u"TacTabControlWnd", MakeWrapperOf<TacTabControlWnd>);
    RegisterWrapperClass(u"TacPageControlWnd", MakeWrapperOf<TacPageControlWnd>);
    RegisterWrapperClass(u"TacListViewWnd", MakeWrapperOf<TacListViewWnd>);
    RegisterWrapperClass(u"TacToolBarWnd", MakeWrapperOf<TacToolBarWnd>);
}

} // namespace skin
