/*
 * Wraps a native dialog window, paints its title and frame with the skin and answers the title-bar
 * mouse in the system's place. Messages enter through acWndProc, which deals with destruction
 * first, steps aside while the skin manager is missing or inactive, and then tries skin commands,
 * the title-bar mouse and its own switch before the inherited handling. CurrentHT and a
 * process-wide pressed flag link hit testing, button presses and releases. BGChanged and
 * RgnChanged mark the cached image and the region as stale. While a border window exists, mouse
 * points and offsets are shifted into its larger image.
 */
#include "skin/windows/dialogs/dialogwnd.h"

#include "skin/engine/data/command.h"
#include "skin/engine/painting/formutils.h"
#include "skin/engine/painting/glow.h"
#include "skin/engine/data/skintables.h"
#include "skin/windows/dialogs/dialogskin.h"
#include "skin/windows/form/skinmenus.h"
#include "skin/windows/form/sysmenu.h"
#include "skin/windows/wrappers/sbutils.h"
#include "skin/windows/form/skinprovider.h"
#include "skin/windows/wrappers/wrapperkit.h"

#include <algorithm>

namespace skin {
namespace {

// One flag serves every dialog of the process. SetPressedHT sets it, and SetHotHT clears it as
// soon as the mouse moves to a different hit code.
bool g_pressed = false;
bool g_regionChanging = false;

// The major version is the low byte of GetVersion's low word, so Windows 6.1 (0x0106) gives 6 and
// passes.
bool WindowsVistaOrLater()
{
    // The dialog's own WM_PAINT is swallowed from Windows 6.0 on, where the client is painted at
    // WM_ERASEBKGND.
    return LOBYTE(LOWORD(GetVersion())) >= 6;
}

int ClassStyleOf(HWND wnd) { return int(GetClassLongW(wnd, GCL_STYLE)); }

} // namespace

bool& DialogButtonPressed() { return g_pressed; }
bool& DialogRegionChanging() { return g_regionChanging; }

TacDialogWnd::TacDialogWnd(HWND handle, TsCommonData* skinData, skin::SkinManager* manager)
    : TacScrollWnd(handle, skinData, manager)
{
}

TacDialogWnd::~TacDialogWnd()
{
    Unhook();
    // Running fades hold plain pointers to TempBmp and the border window (see StartBtnAnimation),
    // so they must end before either is released below.
    KillAnimations();
    TitleGlyph.reset();
    TitleBG.reset();
    TempBmp.reset();
    SystemMenu.reset();
    if (TitleFont)
        DeleteObject(TitleFont);
    ClearGlowEffects();
    UpdateExBorders(false);
    // The brushes handed out for WM_CTLCOLORDLG belong to this object, because Windows does not
    // delete a brush returned from that message.
    for (auto& [color, brush] : m_brushes)
        DeleteObject(brush);
}

void TacDialogWnd::Construct(core::StringView section, bool repaint)
{
    TacScrollWnd::Construct(section, repaint);
    RgnChanged = true;
    BorderStyle = FormBorderKind::Single;
    TempBmp = std::make_unique<ui::Bitmap>();
    FFormActive = true;
    FWMPaintForbidden = WindowsVistaOrLater();
    FCaptionSkinIndex = -1;
    SystemMenu = std::make_unique<TacSystemMenu>(nullptr);
    SystemMenu->SetWindow(CtrlHandle);
    // The callback captures this, so the menu must not outlive the wrapper. It computes the rules
    // from the window's present state: sizing needs WS_THICKFRAME and a window neither minimised
    // nor maximised, while moving is refused only when maximised.
    SystemMenu->Rules = [this] {
        DialogMenuRules r;
        r.HasSysMenu = VisibleClose();
        r.VisibleRestore = VisibleRestore();
        r.EnabledRestore = EnabledRestore();
        r.VisibleMin = VisibleMin();
        r.EnabledMin = EnabledMin();
        r.VisibleMax = VisibleMax();
        r.EnabledMax = EnabledMax();
        r.VisibleSize = (dwStyle & WS_THICKFRAME) != 0;
        r.EnabledSize = (dwStyle & WS_THICKFRAME) != 0 && !Minimized() && !Maximized();
        r.EnabledMove = !Maximized();
        return r;
    };
    SystemMenu->UpdateItems();
    // SkinCommand answers scIsUpdating from this flag, so queries get 1 until it is cleared, for
    // instance by scSetUpdating with a low word other than 1.
    SkinData->FUpdating = true;
    SetDwmTransitions(CtrlHandle, true);
    if (skin::SkinManager* m = DefaultManager(); m && m->SkinnedPopups())
        if (auto* painter = dynamic_cast<TsMenuPainter*>(m->SkinableMenus()))
            painter->HookPopupMenu(SystemMenu.get(), true);
}

void TacDialogWnd::RestoreStdParams()
{
    // The window gets back what skinning took: its system menu style and its region.
    if (!IsWindow(CtrlHandle))
        return;
    // dwStyle still holds the style as InitParams read it, before the bit was removed, so a dialog
    // that had no system menu does not gain one here.
    if (dwStyle & WS_SYSMENU)
        SetWindowLongW(CtrlHandle, GWL_STYLE, GetWindowLongW(CtrlHandle, GWL_STYLE) | WS_SYSMENU);
    SetWindowRgn(CtrlHandle, nullptr, IsWindowVisible(CtrlHandle));
}

void TacDialogWnd::InitParams()
{
    // The style has to be recorded before WS_SYSMENU is stripped at the end of this method, since
    // RestoreStdParams decides from the recorded value whether to put it back.
    dwStyle = DWORD(GetWindowLongW(CtrlHandle, GWL_STYLE));
    dwExStyle = DWORD(GetWindowLongW(CtrlHandle, GWL_EXSTYLE));
    // WS_CAPTION consists of two bits, so it is compared as a whole: a popup with WS_BORDER alone
    // has no full caption and becomes None. That test comes first and therefore wins over
    // WS_THICKFRAME. A dialog that matches no case stays Sizeable.
    BorderStyle = FormBorderKind::Sizeable;
    if ((dwStyle & WS_POPUP) && (dwStyle & WS_CAPTION) != WS_CAPTION)
        BorderStyle = FormBorderKind::None;
    else if (dwStyle & WS_THICKFRAME)
        BorderStyle = FormBorderKind::Sizeable;
    else if (dwStyle & DS_MODALFRAME)
        BorderStyle = FormBorderKind::Dialog;
    PrepareTitleGlyph();
    UpdateIconsIndexes();
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof(ncm);
    // The old font is deleted only once its replacement exists, so a failed query or creation
    // leaves the title with the font it had.
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0)) {
        if (HFONT font = CreateFontIndirectW(&ncm.lfCaptionFont)) {
            if (TitleFont)
                DeleteObject(TitleFont);
            TitleFont = font;
        }
    }
    // Without WS_SYSMENU Windows gives the caption no icon or buttons of its own, which leaves
    // that area to the skin.
    SetWindowLongW(CtrlHandle, GWL_STYLE, LONG(dwStyle & ~DWORD(WS_SYSMENU)));
}

void TacDialogWnd::UpdateIconsIndexes()
{
    if (!SkinManager)
        return;
    // An invalid index leaves the buttons' present masks untouched. This runs from InitParams and
    // again when the dialog's own manager loads a skin, as the mask indexes belong to the loaded
    // skin.
    const int global = SkinManager->GetConstData().IndexGLobalInfo;
    if (SkinManager->IsValidSkinIndex(global))
        ReadSystemButtonMasks(*SkinManager, global, StandardBorder(), ButtonClose, ButtonMax, ButtonMin, ButtonHelp);
}

// ---- Measures ----

FormFrame TacDialogWnd::Frame() const
{
    // A fresh snapshot is built on every call from the system metrics and the live window, so a
    // resize needs no invalidation. Callers that need several measures take one frame and reuse
    // it.
    FormFrame f;
    f.Sys.cxFrame = GetSystemMetrics(SM_CXFRAME);
    f.Sys.cxDlgFrame = GetSystemMetrics(SM_CXDLGFRAME);
    f.Sys.cyCaption = GetSystemMetrics(SM_CYCAPTION);
    f.Sys.cySmCaption = GetSystemMetrics(SM_CYSMCAPTION);
    f.Sys.cyMenu = GetSystemMetrics(SM_CYMENU);
    f.BorderStyle = BorderStyle;
    ReadWindowFrame(f, CtrlHandle);
    if (BorderForm && SkinManager)
        ReadExBorders(f, *SkinManager);
    return f;
}

int TacDialogWnd::CaptionHeight(bool checkSkin) const
{
    // The live style is read here, not dwStyle. A window without the full WS_CAPTION has no
    // caption height unless it is minimised. With checkSkin and a border window, a non-zero skin
    // title height replaces the system's.
    const DWORD style = DWORD(GetWindowLongW(CtrlHandle, GWL_STYLE));
    if ((style & WS_CAPTION) != WS_CAPTION && !Minimized())
        return 0;
    if (checkSkin && BorderForm)
        if (int h = ExTitleHeightOf(Frame()))
            return h;
    const bool tool = BorderStyle == FormBorderKind::ToolWindow || BorderStyle == FormBorderKind::SizeToolWin;
    return GetSystemMetrics(tool ? SM_CYSMCAPTION : SM_CYCAPTION);
}

int TacDialogWnd::HeaderHeight() const { return CaptionHeight(true) + PlainBorderWidth(Frame(), false); }
int TacDialogWnd::BorderHeight() const { return PlainBorderWidth(Frame(), true); }

int TacDialogWnd::ButtonHeight(int maskIndex) const
{
    if (!SkinManager || !SkinManager->IsValidImgIndex(maskIndex))
        return 21;
    // A mask with a bitmap of its own counts half the bitmap's height, so 42 pixels give a button
    // 21 high. 21 is also the fallback when there is no valid mask.
    const MaskData& m = SkinManager->Mask(maskIndex);
    if (m.Bmp)
        return m.Bmp->Height() / 2;
    return MaskStateHeight(m);
}

int TacDialogWnd::SysButtonWidth(const TsCaptionButton& button) const
{
    if (!SkinManager || !SkinManager->IsValidImgIndex(button.ImageIndex))
        return 21;
    // The bitmap's width is shared among its images: 63 pixels with 3 images give 21. The lower
    // bound of 1 keeps an image count of 0 from dividing by zero.
    const MaskData& m = SkinManager->Mask(button.ImageIndex);
    if (m.Bmp)
        return m.Bmp->Width() / std::max<int>(1, m.ImageCount);
    return MaskImageWidth(m);
}

int TacDialogWnd::TitleBtnsWidth() const
{
    // Without a close button the title has no buttons at all. HTProcess applies the same rule, so
    // the two must change together.
    if (!VisibleClose())
        return 0;
    int w = SysButtonWidth(ButtonClose);
    if (VisibleMax())
        w += SysButtonWidth(ButtonMax);
    if (VisibleMin())
        w += SysButtonWidth(ButtonMin);
    if (VisibleHelp())
        w += SysButtonWidth(ButtonHelp);
    return w;
}

Rect TacDialogWnd::ShadowSize() const { return BorderForm && SkinManager ? SkinManager->FormShadowSize() : Rect{}; }

int TacDialogWnd::OffsetX() const
{
    RECT w{}, c{};
    GetWindowRect(CtrlHandle, &w);
    GetClientRect(CtrlHandle, &c);
    // The left and right borders are taken as equal: a window 406 wide with a client 400 wide
    // gives 3. A border window adds its wider border and the shadow's left margin.
    int x = ((w.right - w.left) - c.right) / 2;
    if (BorderForm)
        x += ExBorderExtra(Frame()) + ShadowSize().Left;
    return x;
}

int TacDialogWnd::OffsetY() const
{
    RECT w{}, c{};
    GetWindowRect(CtrlHandle, &w);
    GetClientRect(CtrlHandle, &c);
    const FormFrame f = Frame();
    // Everything outside the client's height, less the bottom border, lies above the client: a
    // height of 300, a client of 270 and a border of 3 give 27. Without a caption nothing is
    // subtracted.
    int y = (w.bottom - w.top) - c.bottom - (CaptionHeight(true) != 0 ? SysBorderWidth(f, false) : 0);
    if (BorderForm)
        y += ShadowSize().Top + ExTitleExtra(f);
    return y;
}

RECT TacDialogWnd::IconRect() const
{
    const FormFrame f = Frame();
    const Rect s = ShadowSize();
    const int margin = SkinManager ? SkinManager->GetSkinData().BILeftMargin : 0;
    RECT r;
    r.left = SysBorderWidth(f, true) + margin + s.Left;
    // The icon is centred over the border and caption together: a border of 4, a caption of 22 and
    // an icon of 16 give (4 + 22 - 16) / 2 = 5, before the shadow's top is added.
    r.top = (PlainBorderWidth(f, true) + CaptionHeight(true) - GetSystemMetrics(SM_CYSMICON)) / 2 + s.Top;
    if (BorderForm && SkinManager && SkinManager->GetSkinData().ExDrawMode == 1)
        r.top += SkinManager->GetSkinData().ExCenterOffs;
    r.right = r.left + GetSystemMetrics(SM_CXSMICON);
    r.bottom = r.top + GetSystemMetrics(SM_CYSMICON);
    return r;
}

bool TacDialogWnd::EnabledClose() const { return VisibleClose() && !(ClassStyleOf(CtrlHandle) & CS_NOCLOSE); }

bool TacDialogWnd::EnabledMax() const
{
    // This is false for a maximised window, so callers that also accept restoring test
    // EnabledRestore beside it.
    return VisibleMax() && !Maximized() &&
           (StandardBorder() || BorderStyle == FormBorderKind::SizeToolWin);
}

TitleHitInput TacDialogWnd::TitleButtons() const
{
    // The border window does its own hit testing from this snapshot, with the button and icon
    // rectangles in image coordinates. The visibility rules are the ones HTProcess uses.
    TitleHitInput in;
    in.Rules.HaveSysMenu = VisibleClose();
    in.Rules.BorderStyle = BorderStyle;
    in.Rules.Minimized = Minimized();
    in.Rules.Maximized = Maximized();
    in.Rules.IconMinimize = VisibleMin();
    in.Rules.IconMaximize = VisibleMax();
    in.Rules.IconHelp = VisibleHelp();
    const auto toRect = [](const RECT& r) { return Rect{r.left, r.top, r.right, r.bottom}; };
    in.Close = toRect(ButtonClose.Rect);
    in.Max = toRect(ButtonMax.Rect);
    in.Min = toRect(ButtonMin.Rect);
    in.Help = toRect(ButtonHelp.Rect);
    in.IconRect = toRect(IconRect());
    return in;
}

BorderFormOwner::ShowCheck TacDialogWnd::CheckShow() const
{
    // SwitchOff means the skin wants no border window at all, while Hide means only that the
    // dialog is not visible at the moment.
    if (!SkinManager || !SkinManager->Active() || !SkinManager->ExtendedBorders())
        return ShowCheck::SwitchOff;
    return IsWindowVisible(CtrlHandle) ? ShowCheck::Show : ShowCheck::Hide;
}

// ---- Hit testing and the mouse ----

POINT TacDialogWnd::CursorToPoint(int x, int y)
{
    // WndRect is refreshed as a side effect, and NcMouse relies on that when it places the system
    // menu after HTProcess has run.
    GetWindowRect(CtrlHandle, &WndRect);
    return {x - WndRect.left, y - WndRect.top};
}

POINT TacDialogWnd::ImagePoint(POINT p) const
{
    // The image is the window itself unless a border window shows it with wider borders and shadow.
    if (!BorderForm)
        return p;
    const Rect s = ShadowSize();
    const FormFrame f = Frame();
    // With a shadow 10 wide and 4 pixels of extra border, window x 50 becomes image x 64.
    return {p.x + s.Left + ExBorderExtra(f), p.y + s.Top + ExTitleExtra(f)};
}

TsCaptionButton* TacDialogWnd::ButtonOfCode(int code)
{
    switch (code) {
    case HTMINBUTTON: return &ButtonMin;
    case HTMAXBUTTON: return &ButtonMax;
    case HTCLOSE: return &ButtonClose;
    case HTHELP: return &ButtonHelp;
    }
    // Codes without a button, such as HTCAPTION, HTSYSMENU and 0, give null, and callers use that
    // to skip the state change and repaint.
    return nullptr;
}

int TacDialogWnd::HTProcess(ui::Message& message)
{
    // Two coordinate spaces are in use: p, relative to the window, serves the vertical band, the
    // icon and the edges, while ip, in the image, is compared with the button rectangles, which
    // are stored in image coordinates.
    const POINT sp = PointOfLParam(message.LParam);
    const POINT p = CursorToPoint(sp.x, sp.y);
    const FormFrame f = Frame();
    const POINT ip = ImagePoint(p);
    const int height = ButtonHeight(ButtonClose.ImageIndex);
    const int top = (PlainBorderWidth(f, true) + CaptionHeight(true) - height) / 2;
    if (p.y >= top && p.y <= top + height) {
        const int left = SysBorderWidth(f, true);
        if (p.x >= left && p.x <= left + GetSystemMetrics(SM_CXSMICON)) {
            SetHotHT(HTSYSMENU, true);
            return HTSYSMENU;
        }
        const bool close = VisibleClose(), max = close && VisibleMax(), min = close && VisibleMin(),
                   help = close && VisibleHelp();
        const TsCaptionButton* order[4] = {};
        int n = 0;
        if (close)
            order[n++] = &ButtonClose;
        if (max)
            order[n++] = &ButtonMax;
        if (min)
            order[n++] = &ButtonMin;
        if (help)
            order[n++] = &ButtonHelp;
        // g is the 1-based place of the first button under the point, and 0 means none was hit.
        // Only x is compared, since the band above has already settled y.
        int g = 0;
        for (int i = 0; i < n && !g; ++i)
            if (ip.x >= order[i]->Rect.left && ip.x <= order[i]->Rect.right)
                g = i + 1;
        const int count = int(close) + int(max) + int(min || Minimized());
        int code = HTCAPTION;
        if (g >= 1 && g <= count + int(help)) {
            // The place alone does not name the button, because absent ones leave no gap. Place 2
            // is maximise when that is visible, otherwise minimise, otherwise help: with just
            // close and minimise, g = 2 gives HTMINBUTTON. A disabled button answers HTCAPTION, so
            // it never turns hot or pressed.
            switch (g) {
            case 1:
                code = close ? HTCLOSE : HTCAPTION;
                break;
            case 2:
                if (max)
                    code = EnabledMax() || EnabledRestore() ? HTMAXBUTTON : HTCAPTION;
                else if (min || Minimized())
                    code = EnabledMin() ? HTMINBUTTON : HTCAPTION;
                else if (help)
                    code = HTHELP;
                break;
            case 3:
                if (min || Minimized())
                    code = Minimized() || EnabledMin() ? HTMINBUTTON : HTCAPTION;
                else if (help)
                    code = HTHELP;
                break;
            case 4:
                if (help && max)
                    code = HTHELP;
                break;
            }
            SetHotHT(code, true);
            return code;
        }
    }
    // The outermost pixels of a maximised window answer HTTRANSPARENT: with WndSize.cx at 1936, an
    // x of 1933 is past the limit of 1932.
    if (Maximized() && (p.x < 2 || p.y < 2 || p.x > WndSize.cx - 4 || p.y > WndSize.cy - 4)) {
        SetHotHT(0, true);
        return HTTRANSPARENT;
    }
    // When nothing matches, the caller's own Result comes back, so it must be filled in
    // beforehand. WM_NCHITTEST puts the previous procedure's answer there, and WM_NCLBUTTONDOWN
    // puts the code it received.
    return int(message.Result);
}

void TacDialogWnd::SetHotHT(int code, bool repaint)
{
    // An unchanged code leaves everything alone, including the pressed flag, so small movements
    // over a held button do not cancel the press. A different code does cancel it, and a later
    // release then triggers no command.
    if (code == CurrentHT)
        return;
    if (TsCaptionButton* old = ButtonOfCode(CurrentHT)) {
        old->State = 0;
        if (repaint)
            RepaintButton(CurrentHT);
    }
    CurrentHT = code;
    DialogButtonPressed() = false;
    if (TsCaptionButton* b = ButtonOfCode(code)) {
        b->State = 1;
        if (repaint)
            RepaintButton(code);
    }
}

void TacDialogWnd::SetPressedHT(int code)
{
    if (code != CurrentHT)
        if (TsCaptionButton* old = ButtonOfCode(CurrentHT)) {
            old->State = 0;
            RepaintButton(CurrentHT);
        }
    CurrentHT = code;
    if (TsCaptionButton* b = ButtonOfCode(code)) {
        // State 2 is the pressed look and 1 the hot one. A maximise button that can neither
        // maximise nor restore stays at 1.
        const bool maxOk = code != HTMAXBUTTON || EnabledMax() || (Maximized() && EnabledRestore());
        b->State = maxOk ? 2 : 1;
        RepaintButton(code);
    }
    // The flag is set last and for any code, so LButtonUp can tell a release that follows a press
    // here from a stray one.
    DialogButtonPressed() = true;
}

void TacDialogWnd::DropSysMenu(int x, int y)
{
    SystemMenu->SetWindow(CtrlHandle);
    // What may be sized, moved or restored depends on the window's present state, so the items are
    // updated just before the menu opens.
    SystemMenu->UpdateItems();
    SystemMenu->Popup(x, y);
}

void TacDialogWnd::StartBtnAnimation(TsCaptionButton& button, int state, int steps, bool up)
{
    if (IsWindow(CtrlHandle))
        StartButtonFade(m_buttonTimers, {BorderForm.get(), CtrlHandle, SkinData, nullptr, TempBmp.get()}, button, state,
                        steps, up);
}

void TacDialogWnd::KillAnimations()
{
    // A fade clears its button's Timer field when it goes.
    m_buttonTimers.clear();
}

LRESULT TacDialogWnd::LButtonUp(ui::Message& message)
{
    // The flag is copied first because the SetHotHT calls below clear it.
    const bool pressed = DialogButtonPressed();
    switch (int(message.WParam)) {
    case HTMINBUTTON: {
        if (!pressed) {
            SetHotHT(0, true);
            break;
        }
        const POINT screen = PointOfLParam(message.LParam);
        const POINT p = ImagePoint(CursorToPoint(screen.x, screen.y));
        // A release outside the button goes to the previous procedure and the command is not sent.
        if (!PtInRect(&ButtonMin.Rect, p))
            return CallPrevWndProc(message);
        // The button returns to its normal look before the command is sent, since the command may
        // change the window's state or, for SC_CLOSE further down, destroy it.
        SetHotHT(0, true);
        SendMessageW(CtrlHandle, WM_SYSCOMMAND, Minimized() ? SC_RESTORE : SC_MINIMIZE, 0);
        break;
    }
    case HTMAXBUTTON:
        if (Minimized() && !EnabledMax())
            break;
        SetHotHT(0, true);
        if (pressed) {
            SendMessageW(CtrlHandle, WM_SYSCOMMAND, Maximized() ? SC_RESTORE : SC_MAXIMIZE, 0);
            SystemMenu->UpdateItems();
        }
        break;
    case HTCLOSE:
        if (pressed) {
            ButtonClose.State = 0;
            SetHotHT(0, true);
            SendMessageW(CtrlHandle, WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        break;
    case HTHELP:
        SetHotHT(0, true);
        if (pressed) {
            SendMessageW(CtrlHandle, WM_SYSCOMMAND, SC_CONTEXTHELP, 0);
            SystemMenu->UpdateItems();
            SendMessageW(CtrlHandle, WM_NCPAINT, 0, 0);
        }
        break;
    default:
        return CallPrevWndProc(message);
    }
    message.WParam = 0;
    return 0;
}

// The title-bar mouse messages; false for the ones passed to the inherited handling.
bool TacDialogWnd::NcMouse(ui::Message& message)
{
    // A code of -1 says the dialog itself found no hit, so the border window tests the same screen
    // point in its larger image.
    const auto borderHit = [&] {
        if (BorderForm && int(message.WParam) == -1)
            message.WParam = WPARAM(BorderForm->Ex_WMNCHitTest(message));
    };
    switch (message.Msg) {
    case WM_NCHITTEST: {
        message.Result = CallPrevWndProc(message);
        const int code = HTProcess(message);
        // For the caption or no hit, Result keeps the previous procedure's answer, and whichever
        // button was hot is released.
        if (code == 0 || code == HTCAPTION) {
            SetHotHT(0, true);
            return true;
        }
        message.Result = code;
        return true;
    }
    case WM_NCLBUTTONDOWN: {
        if (BorderForm && message.WParam == 19) {
            message.Result = CallPrevWndProc(message);
            return true;
        }
        borderHit();
        // The code is worked out again with the received one as fallback, so sizing edges survive
        // the test. HTBOTTOMRIGHT is left as it came.
        if (message.WParam != HTBOTTOMRIGHT) {
            ui::Message hit{WM_NCHITTEST, 0, message.LParam, LRESULT(message.WParam)};
            message.WParam = WPARAM(HTProcess(hit));
        }
        const int code = int(message.WParam);
        if (code == HTSYSMENU) {
            SetHotHT(0, true);
            DropSysMenu(WndRect.left + SysBorderWidth(Frame(), true),
                        WndRect.top + BorderHeight() + GetSystemMetrics(SM_CYSMICON));
            return true;
        }
        // The press is not passed on, because the default handling would start the system's own
        // button tracking. The command waits for the release in LButtonUp.
        if (code == HTMINBUTTON || code == HTMAXBUTTON || code == HTCLOSE || code == HTHELP ||
            (code >= htMDIClose && code <= htMDIMinimize)) {
            SetPressedHT(code);
            return true;
        }
        if (Minimized()) {
            SendMessageW(CtrlHandle, WM_SYSCOMMAND, SC_DRAGMOVE, 0);
            return true;
        }
        SetHotHT(0, true);
        // A maximised dialog cannot be dragged by its title, so the click only gives it the focus
        // when it is not the active window.
        if (Maximized() && code == HTCAPTION) {
            if (GetActiveWindow() != CtrlHandle)
                SetFocus(CtrlHandle);
            return true;
        }
        message.Result = CallPrevWndProc(message);
        return true;
    }
    case WM_NCLBUTTONUP:
    case WM_LBUTTONUP:
        // A release in the client area concerns the title only while a press is pending or a part
        // is hot. Otherwise the dialog must receive its ordinary click.
        if (message.Msg == WM_LBUTTONUP && !DialogButtonPressed() && CurrentHT == 0)
            return false;
        borderHit();
        // WM_LBUTTONUP carries key flags in WParam, not a hit code, so the current hit code takes
        // their place.
        if (message.Msg == WM_LBUTTONUP)
            message.WParam = WPARAM(CurrentHT);
        message.Result = LButtonUp(message);
        return true;
    case WM_NCLBUTTONDBLCLK:
        if (message.WParam == HTCAPTION && (EnabledMax() || EnabledRestore())) {
            // A minimised or maximised window is restored by the double click, and one in its
            // normal state is maximised.
            SendMessageW(CtrlHandle, WM_SYSCOMMAND, Maximized() || Minimized() ? SC_RESTORE : SC_MAXIMIZE, 0);
            SystemMenu->UpdateItems();
        } else if (message.WParam == HTSYSMENU) {
            SendMessageW(CtrlHandle, WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        message.Result = 0;
        return true;
    case WM_NCRBUTTONDOWN:
        // The press is swallowed because the menu opens on release.
        if (message.WParam == HTCAPTION || message.WParam == HTSYSMENU)
            return true;
        return false;
    case WM_NCRBUTTONUP: {
        borderHit();
        if (message.WParam == HTCAPTION || message.WParam == HTSYSMENU) {
            SetHotHT(0, true);
            const POINT p = PointOfLParam(message.LParam);
            DropSysMenu(p.x, p.y);
        }
        return true;
    }
    }
    return false;
}

// ---- Messages ----

void TacDialogWnd::PlaceBorder(bool repaint)
{
    if (BorderForm && IsWindowVisible(CtrlHandle))
        BorderForm->UpdateExBordersPos(repaint, 255);
}

void TacDialogWnd::SkinCommand(ui::Message& message)
{
    // LParam names the manager whose skin was loaded. The border window is re-evaluated for any
    // manager, but indexes, buttons and children are refreshed only for the dialog's own.
    const bool own = message.LParam == LPARAM(SkinManager);
    // Cases that break go on to the inherited handling after their own work, while those that
    // return are answered completely here.
    switch (SubCodeOf(message.WParam)) {
    case scSkinLoaded:
        UpdateExBorders(SkinManager && SkinManager->ExtendedBorders());
        if (own) {
            SkinData->UpdateIndexes();
            SkinData->BGChanged = true;
            FCaptionSkinIndex = SkinManager->GetSkinIndex(u"CAPTION");
            UpdateIconsIndexes();
            SendToChildWindows(CtrlHandle, message);
        }
        return;
    case scSkinRefresh:
        // The indexes come first, as the border window and the redraw that follow depend on them.
        SkinData->UpdateIndexes();
        UpdateExBorders(SkinManager && SkinManager->ExtendedBorders());
        Redraw(RDW_INVALIDATE | RDW_FRAME);
        PlaceBorder(true);
        return;
    case scSetUpdating:
        SkinData->FUpdating = LOWORD(DWORD(message.LParam)) == 1;
        if (SkinData->FUpdating)
            SkinData->BGChanged = true;
        break;
    case scIsUpdating:
        message.Result = SkinData->FUpdating ? 1 : 0;
        return;
    case scRepaint:
        if (BorderForm)
            BorderForm->UpdateExBordersPos(false, 255);
        break;
    case scIsTextured:
        if (const SectionData* s = SkinData->Section())
            message.Result = s->GradientPercent + s->ImagePercent > 0 ? 1 : 0;
        return;
    case scGetBgColor:
        message.Result = LRESULT(SkinData->GetBgColor(0, CtrlHandle));
        return;
    case scInitDialogControls:
        if (Provider)
            Provider->InitHwndControls(CtrlHandle);
        break;
    case scGetBackground: {
        if (auto* query = reinterpret_cast<TacBGQuery*>(message.LParam))
            AnswerBgQuery(*query, *SkinData, 0, CtrlHandle, POINT{OffsetX(), OffsetY()}, [this] {
                // The image is repainted only when it is missing or stale, so many children asking
                // in turn share one painting.
                if (!SkinData->CacheBmp() || SkinData->BGChanged)
                    PaintAll();
                return SkinData->CacheBmp();
            });
        return;
    }
    case scGetClientOffset:
        message.Result = MAKELONG(OffsetX(), OffsetY());
        return;
    }
    TacScrollWnd::acWndProc(message);
}

void TacDialogWnd::InheritedAfter(ui::Message& message)
{
    switch (message.Msg) {
    case WM_MOVE:
    case WM_SIZING:
        PlaceBorder(false);
        break;
    case WM_WINDOWPOSCHANGING:
        if (BorderForm) {
            const auto* wp = reinterpret_cast<const WINDOWPOS*>(message.LParam);
            // The border window is a separate popup, so it has to be taken away when the dialog is
            // about to hide.
            if (wp && (wp->flags & SWP_HIDEWINDOW))
                UpdateExBorders(false);
            else
                PlaceBorder(false);
        }
        break;
    // Windows uses the low four bits of the command internally, so they are masked off: 0xF032
    // counts as SC_MAXIMIZE, 0xF030.
    case WM_SYSCOMMAND:
        if ((message.WParam & 0xFFF0) == SC_DRAGMOVE) {
            UpdateWindow(CtrlHandle);
            PlaceBorder(false);
        } else if ((message.WParam & 0xFFF0) == SC_MAXIMIZE || (message.WParam & 0xFFF0) == SC_RESTORE) {
            // SetHotHT resets only the button that CurrentHT names. Naming maximise first forces
            // that button back to its normal state and repaints it.
            if (VisibleMax())
                CurrentHT = HTMAXBUTTON;
            SetHotHT(0, true);
        }
        break;
    }
}

void TacDialogWnd::acWndProc(ui::Message& message)
{
    if (message.Msg == WM_DESTROY || message.Msg == WM_NCDESTROY) {
        // The wrapper itself lives on until the provider is freed: its fades go with the window.
        KillAnimations();
        // The message is delivered before the wrapper is detached, while the saved window
        // procedure is still in place.
        message.Result = CallPrevWndProc(message);
        if (!Destroyed && (OldProc || OldWndProc))
            DetachWrapper(CtrlHandle, false, this);
        return;
    }
    if (!SkinManager || !SkinManager->Active()) {
        TacScrollWnd::acWndProc(message);
        return;
    }
    if (IsSkinCommand(message)) {
        SkinCommand(message);
        return;
    }
    if (NcMouse(message))
        return;
    const bool visible = IsWindowVisible(CtrlHandle) != FALSE;
    switch (message.Msg) {
    case WM_SIZE:
        // Both marks are set before the previous procedure runs, so any painting it causes already
        // rebuilds the image and region.
        SkinData->BGChanged = true;
        RgnChanged = true;
        message.Result = CallPrevWndProc(message);
        PlaceBorder(true);
        Redraw(RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_FRAME);
        return;
    case WM_SETFOCUS:
        message.Result = CallPrevWndProc(message);
        if (HWND active = GetActiveWindow())
            RedrawWindow(active, nullptr, nullptr,
                         RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
        return;
    case WM_ENABLE:
        if (!visible)
            break;
        message.Result = CallPrevWndProc(message);
        SkinData->BGChanged = true;
        SendMessageW(CtrlHandle, WM_NCPAINT, 0, 0);
        return;
    case WM_SETTEXT:
        if (!visible)
            break;
        message.Result = CallPrevWndProc(message);
        // The text is read after the previous procedure has stored it; earlier it would still be
        // the old title.
        Caption = WindowTextOf(CtrlHandle);
        SkinData->BGChanged = true;
        if (BorderForm)
            BorderForm->UpdateExBordersPos(false, 255);
        else
            SendMessageW(CtrlHandle, WM_NCPAINT, 0, 0);
        return;
    case WM_PAINT:
        if (FWMPaintForbidden) {
            // Windows keeps sending WM_PAINT until the update region is validated, so the message
            // is answered with an empty paint scope instead of being ignored.
            PaintScope paint(CtrlHandle);
            message.Result = 0;
            return;
        }
        message.Result = CallPrevWndProc(message);
        return;
    case WM_ERASEBKGND:
        UpdateGeometry();
        // The child controls are set up once, at the first erase and before the first painting.
        if (!Initialized) {
            Initialized = true;
            if (Provider)
                Provider->InitHwndControls(CtrlHandle);
        }
        Ac_WMPaint(reinterpret_cast<HDC>(message.WParam));
        message.Result = 1;
        return;
    case WM_SHOWWINDOW:
        if (DwmCompositionActive()) {
            // The layered style is on only while the previous procedure handles the message. Each
            // write reads the style again, so other changes made meanwhile are kept.
            SetWindowLongW(CtrlHandle, GWL_EXSTYLE, GetWindowLongW(CtrlHandle, GWL_EXSTYLE) | WS_EX_LAYERED);
            message.Result = CallPrevWndProc(message);
            SetWindowLongW(CtrlHandle, GWL_EXSTYLE, GetWindowLongW(CtrlHandle, GWL_EXSTYLE) & ~WS_EX_LAYERED);
            return;
        }
        break;
    case WM_DRAWITEM:
        if (auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(message.LParam); di && di->CtlType == ODT_STATIC)
            SetBkMode(di->hDC, TRANSPARENT);
        break;
    case WM_WINDOWPOSCHANGED:
        SkinData->BGChanged = true;
        RgnChanged = true;
        message.Result = CallPrevWndProc(message);
        PlaceBorder(false);
        return;
    case WM_GETDLGCODE:
        message.Result = 0;
        return;
    case WM_NCPAINT:
        if (!visible)
            break;
        UpdateGeometry();
        Caption = WindowTextOf(CtrlHandle);
        // The first frame painting after the dialog appears also brings up its border window.
        // Under composition the dialog's region is applied before that window is drawn.
        if (BorderForm && !IsWindowVisible(BorderForm->Handle())) {
            if (DwmCompositionActive()) {
                ApplyDialogRgn(false);
                BorderForm->UpdateExBordersPos(true, 255);
                SetFocus(CtrlHandle);
            } else {
                BorderForm->UpdateExBordersPos(false, 255);
            }
        }
        Ac_WMNCPaint();
        message.Result = 1;
        return;
    case WM_NCACTIVATE:
        if (!visible)
            break;
        // The default handling of WM_NCACTIVATE draws the standard title bar, so redrawing is off
        // around the call and the skinned frame is drawn afterwards.
        SendMessageW(CtrlHandle, WM_SETREDRAW, 0, 0);
        message.Result = CallPrevWndProc(message);
        FFormActive = message.WParam != 0;
        SendMessageW(CtrlHandle, WM_SETREDRAW, 1, 0);
        SkinData->BGChanged = true;
        Redraw(RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_FRAME);
        if (BorderForm)
            BorderForm->UpdateExBordersPos(false, 255);
        // A non-zero answer lets the change of activation go ahead.
        message.Result = 1;
        return;
    case WM_CTLCOLORDLG: {
        const uint32_t color = SkinManager->GlobalColor();
        // One brush is kept for each colour and reused, so repeated messages create no new GDI
        // objects. COLORREF needs a zero top byte, hence the mask.
        HBRUSH& brush = m_brushes[color];
        if (!brush)
            brush = CreateSolidBrush(COLORREF(color & 0xFFFFFF));
        message.Result = LRESULT(brush);
        return;
    }
    case WM_MOUSEMOVE:
        if (IsWindowEnabled(CtrlHandle))
            SkinManager->SetActiveControl(nullptr);
        break;
    case WM_MOUSELEAVE:
    case WM_NCMOUSELEAVE:
        SetHotHT(0, true);
        break;
    case DM_SETDEFID:
        TacScrollWnd::acWndProc(message);
        if (Provider)
            Provider->InitHwndControls(CtrlHandle);
        return;
    case 0x052E:
        message.Result = CallPrevWndProc(message);
        if (Provider)
            Provider->InitHwndControls(CtrlHandle);
        Redraw(RDW_INVALIDATE | RDW_UPDATENOW | RDW_FRAME);
        return;
    case 0xB00B:
        TacScrollWnd::acWndProc(message);
        if (message.WParam == 0)
            KillAnimations();
        return;
    }
    TacScrollWnd::acWndProc(message);
    // Only messages that reached the inherited handling come here, so the border window follows
    // the state that handling has left.
    InheritedAfter(message);
}

} // namespace skin
