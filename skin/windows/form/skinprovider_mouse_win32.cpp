// The provider's frame: its measures read from the window, the caption-button masks and places, the
// hit test with hot and pressed buttons and their hints, the title-bar mouse, the system commands,
// the system menu's drop, the maximised size, screen snapping and the border resize mode's outline.
#include "skin/windows/form/skinprovider.h"

#include "skin/engine/painting/formutils.h"
#include "skin/engine/data/skintables.h"
#include "skin/windows/form/borderform.h"
#include "skin/windows/form/skinmenus.h"
#include "skin/windows/form/sysmenu.h"
#include "ui/application.h"
#include "ui/hintwindow.h"

namespace skin {

namespace {
// The word is sign-extended through short because screen coordinates go negative left of or above
// the primary monitor: a low word of 0xFFF6 reads as -10, not 65526.
int PointX(LPARAM lp) { return short(LOWORD(DWORD(lp))); }
int PointY(LPARAM lp) { return short(HIWORD(DWORD(lp))); }
} // namespace

namespace {

Rect ToRect(const RECT& r) { return Rect{r.left, r.top, r.right, r.bottom}; }
RECT ToRECT(const Rect& r) { return RECT{r.Left, r.Top, r.Right, r.Bottom}; }

// The style is carried over by number, so both enumerations must list the styles in the same
// order; the assertion below pins SizeToolWin.
FormBorderKind KindOf(ui::FormBorderStyle style) { return FormBorderKind(int(style)); }
static_assert(int(FormBorderKind::SizeToolWin) == int(ui::bsSizeToolWin));

// Turns a mask index into the plain measures the layout functions take. Without a manager or with
// an invalid index the result keeps its default values, so callers may pass -1 for an image the
// skin lacks.
ButtonMaskInfo MaskInfoOf(SkinManager* manager, int index)
{
    ButtonMaskInfo info;
    if (!manager || !manager->IsValidImgIndex(index))
        return info;
    const MaskData& m = manager->Mask(index);
    info.Valid = true;
    info.OwnBitmap = m.Bmp != nullptr;
    // The bitmap measures are filled in just for a mask with a bitmap of its own. A 20 by 18 cell
    // with 3 images gives 60 by 36, the height counting two cells. The image count is held at 1 or
    // more so that the width cannot become zero through it.
    if (m.Bmp) {
        MaskSizeResult size = manager->MaskSize(index);
        info.BitmapWidth = size.cx * std::max<int>(1, m.ImageCount);
        info.BitmapHeight = size.cy * 2;
    }
    info.ImageWidth = MaskImageWidth(m);
    info.StateHeight = MaskStateHeight(m);
    info.ImageCount = std::max<int>(1, m.ImageCount);
    return info;
}

// The nearest monitor is taken, so a window lying wholly off the screen still gets a work area.
// The result is in screen coordinates and leaves out the taskbar.
Rect WorkAreaOf(HWND wnd)
{
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    GetMonitorInfoW(MonitorFromWindow(wnd, MONITOR_DEFAULTTONEAREST), &mi);
    return ToRect(mi.rcWork);
}

bool PointIn(const RECT& r, POINT p) { return PtInRect(&r, p) != FALSE; }

} // namespace

// Fills the shared metrics on the first call and hands out a reference to them from then on, until
// ForgetFrameMetricsOn clears the flag. A later refill overwrites the same object, so a caller
// that needs a stable set copies it, as Frame() does.
const SystemFrameMetrics& CachedFrameMetrics()
{
    // Asking for the caption and menu heights costs tens of microseconds each (they are worked
    // out from the non-client fonts), and one paint measures the frame dozens of times.
    ProviderUnitState& state = ProviderState();
    if (!state.FrameMetricsValid) {
        SystemFrameMetrics& m = state.FrameMetrics;
        m.cxFrame = GetSystemMetrics(SM_CXFRAME);
        m.cxDlgFrame = GetSystemMetrics(SM_CXDLGFRAME);
        m.cyCaption = GetSystemMetrics(SM_CYCAPTION);
        m.cySmCaption = GetSystemMetrics(SM_CYSMCAPTION);
        m.cyMenu = GetSystemMetrics(SM_CYMENU);
        state.FrameMetricsValid = true;
    }
    return state.FrameMetrics;
}

// Just drops the flag for messages that can follow a change of system metrics; the next
// CachedFrameMetrics() call reads them again. A metric added to the cache must be one that changes
// with these messages, or its message belongs in this list.
void ForgetFrameMetricsOn(UINT msg)
{
    switch (msg) {
    case WM_SETTINGCHANGE:
    case WM_SYSCOLORCHANGE:
    case WM_DISPLAYCHANGE:
    case WM_THEMECHANGED:
    case WM_DPICHANGED:
        ProviderState().FrameMetricsValid = false;
        break;
    default:
        break;
    }
}

// Takes a fresh snapshot of the form's measures on each call, so a copy held across a command that
// resizes the form is out of date. Without a form only the system metrics are filled in.
FormFrame TsSkinProvider::Frame() const
{
    FormFrame f;
    f.Sys = CachedFrameMetrics();
    if (!Form)
        return f;
    f.BorderStyle = KindOf(Form->BorderStyle());
    f.FormBorderWidth = Form->BorderWidth();
    f.HasMenu = Form->Menu() != nullptr;
    // A count of -1 means the rows have not been worked out, and one row is assumed.
    // MenuLinesCount() cannot be asked here, because it calls Frame() itself while counting.
    f.MenuLines = FLinesCount > 0 ? FLinesCount : 1;
    f.SysExHeight = FSysExHeight;
    if (SkinManager* manager = FCommonData->GetSkinManager(); m_borderForm && manager)
        ReadExBorders(f, *manager);
    // HandleIfAllocated is used so that measuring does not itself ask for a window to be made.
    // Before there is one, the sizes come from the form's properties and the fields read from the
    // window keep their defaults, MDIChild among them.
    HWND h = Form->HandleIfAllocated();
    if (!h) {
        f.WindowWidth = Form->Width();
        f.WindowHeight = Form->Height();
        f.ClientWidth = Form->ClientWidth();
        f.ClientHeight = Form->ClientHeight();
        return f;
    }
    ReadWindowFrame(f, h);
    f.MDIChild = (GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_MDICHILD) != 0;
    return f;
}

// Gathers the border style, window state and border icons; FormButtonRules then derives from them
// what is visible and enabled. The minimised and maximised flags are those of this moment, so the
// rules are asked for again after a command that changes the state.
FormButtonRules TsSkinProvider::ButtonRules() const
{
    FormButtonRules r;
    r.HaveSysMenu = HaveSysMenu;
    if (!Form)
        return r;
    FormFrame f = Frame();
    r.BorderStyle = f.BorderStyle;
    r.MDIChild = f.MDIChild;
    r.Minimized = f.Iconic;
    r.Maximized = f.Zoomed;
    ui::BorderIcons icons = Form->GetBorderIcons();
    r.IconMinimize = (icons & ui::biMinimize) != 0;
    r.IconMaximize = (icons & ui::biMaximize) != 0;
    r.IconHelp = (icons & ui::biHelp) != 0;
    return r;
}

// Dialogs, tool windows and borderless forms get no icon, nor does a window without a system menu,
// for which GetSystemMenu returns null.
bool TsSkinProvider::AppIconShown() const
{
    if (!Form || !FShowAppIcon || !Form->HandleAllocated())
        return false;
    ui::FormBorderStyle s = Form->BorderStyle();
    return (s == ui::bsSingle || s == ui::bsSizeable) && GetSystemMenu(Form->HandleIfAllocated(), FALSE) != nullptr;
}

// A nonzero size set in FTitleIcon wins over the one derived from the caption height, separately
// for width and height. With the icon hidden both go in as 0. The rectangle's height also serves
// to place the dropped system menu below the icon.
Rect TsSkinProvider::TitleIconRect() const
{
    FormFrame f = Frame();
    int w = 0, h = 0;
    if (AppIconShown()) {
        w = FTitleIcon.Width ? FTitleIcon.Width : IconSizeFor(skin::CaptionHeight(f, true));
        h = FTitleIcon.Height ? FTitleIcon.Height : IconSizeFor(skin::CaptionHeight(f, true));
    }
    SkinManager* manager = FCommonData->GetSkinManager();
    int left = manager ? manager->GetSkinData().BILeftMargin : 0;
    return skin::TitleIconRect(f, w, h, left);
}

bool TsSkinProvider::GripShowing() const
{
    FormFrame f = Frame();
    return FGripMode == gmRightBottom && !f.Zoomed && f.ThickFrame;
}

// Without a window the origin stays at 0,0.
POINT TsSkinProvider::FormScreenOrigin() const
{
    // An MDI child's window rectangle is in screen coordinates as well, so it needs no origin
    // worked back from its client area and the frame's measures (which leave out the form's own
    // BorderWidth and would shift every hit test by it).
    RECT r{};
    if (Form && Form->HandleAllocated())
        GetWindowRect(Form->HandleIfAllocated(), &r);
    return POINT{r.left, r.top};
}

void TsSkinProvider::UpdateCaptionButtonMasks()
{
    SkinManager* manager = FCommonData->GetSkinManager();
    if (!manager)
        return;
    const int global = manager->GetConstData().IndexGLobalInfo;
    // When the skin has no GLOBALINFO section the buttons keep the indices they had.
    if (global < 0 && manager->GetSkinIndex(u"GLOBALINFO") < 0)
        return;
    // The result also steers the MDI buttons: when true, UpdateMDIButtonMasks takes the BICON
    // masks for them, otherwise the SICON ones.
    const bool closeMissing = ReadSystemButtonMasks(*manager, global, IsStandardCaption(Frame()), ButtonClose,
                                                    ButtonMax, ButtonMin, ButtonHelp);
    UserBtnIndex = manager->GetMaskIndex(global, u"GLOBALINFO", u"TITLEBUTTON");
    UpdateMDIButtonMasks(closeMissing);
}

// Collects visibility and width for each button, lets LayoutCaptionButtons work out the boxes,
// then writes rectangles and states back. HitInput calls it for every hit test, so it must not
// disturb a hot or pressed button.
void TsSkinProvider::UpdateButtonRects()
{
    FormFrame f = Frame();
    SkinManager* manager = FCommonData->GetSkinManager();
    const TsSkinData empty;
    const TsSkinData& sd = manager ? manager->GetSkinData() : empty;
    ButtonPlacing p{sd.BISpacing, sd.BIVAlign, sd.BIRightMargin, sd.BILeftMargin};
    FormButtonRules rules = ButtonRules();
    // A maximised form's max button and a minimised form's min button show the restore image.
    const int global = manager ? manager->GetConstData().IndexGLobalInfo : -1;
    const int norm = manager ? TitleMaskIndex(*manager, *FCommonData, u"BICONNORM") : -1;
    // A maximised form uses the restore image. Otherwise BICONMAX is wanted, and a skin without it
    // falls back to the image already chosen for ButtonMax.
    int maxMask = f.Zoomed ? norm : (manager ? manager->GetMaskIndex(global, u"GLOBALINFO", u"BICONMAX") : -1);
    if (!f.Zoomed && manager && !manager->IsValidImgIndex(maxMask))
        maxMask = ButtonMax.ImageIndex;
    const int minMask = f.Iconic ? norm : ButtonMin.ImageIndex;
    CaptionButtonSlot sys[4];
    TsCaptionButton* buttons[4] = {&ButtonClose, &ButtonMax, &ButtonMin, &ButtonHelp};
    const int masks[4] = {ButtonClose.ImageIndex, maxMask, minMask, ButtonHelp.ImageIndex};
    // The close button is always given a slot here; whether the row shows at all goes to the
    // layout separately as rules.VisibleClose(). The help button needs both its border icon and an
    // image in the skin.
    const bool visible[4] = {true, rules.VisibleMax(), rules.VisibleMin(),
                             rules.IconHelp && manager && manager->IsValidImgIndex(ButtonHelp.ImageIndex)};
    for (int i = 0; i < 4; ++i) {
        sys[i].Visible = visible[i];
        sys[i].Width = CaptionButtonWidth(MaskInfoOf(manager, masks[i]));
    }
    const int height = CaptionButtonHeight(MaskInfoOf(manager, ButtonClose.ImageIndex));
    std::vector<CaptionButtonSlot> user(FTitleButtons.size());
    for (size_t i = 0; i < FTitleButtons.size(); ++i) {
        user[i].Visible = FTitleButtons[i].Visible();
        // An explicit GlyphWidth comes first, then the width of the glyph itself, and 0 for a
        // button without either.
        user[i].Width = ExtraButtonWidth(FTitleButtons[i].GlyphWidth ? FTitleButtons[i].GlyphWidth
                                                 : FTitleButtons[i].HasGlyph() ? FTitleButtons[i].Glyph()->Width() : 0, MaskInfoOf(manager, UserBtnIndex));
    }
    LayoutCaptionButtons(f, p, height, ButtonMin.HaveAlignment, rules.VisibleClose(), sys, user);
    for (int i = 0; i < 4; ++i) {
        buttons[i]->Rect = ToRECT(sys[i].Box);
        // A state of -1 marks a button that is not shown, and SetHotCode and SetPressedCode leave
        // such a button alone. One that comes back starts at 0, while states 1 (hot) and 2
        // (pressed) are kept.
        if (!visible[i] || !rules.VisibleClose())
            buttons[i]->State = -1;
        else if (buttons[i]->State < 0)
            buttons[i]->State = 0;
    }
    for (size_t i = 0; i < FTitleButtons.size(); ++i) {
        FTitleButtons[i].BtnData.Rect = ToRECT(user[i].Box);
        // The code carries the button's index: the third button gets htUserButton + 2, and
        // ButtonOfCode subtracts htUserButton to find it again. Adding or removing buttons
        // therefore renumbers those behind.
        FTitleButtons[i].BtnData.HitCode = htUserButton + int(i);
    }
}

// Brings the button rectangles up to date, then gives the point and the boxes to the hit test
// relative to the window's corner. With the window at 200,100 a screen point of 215,110 becomes
// 15,10. The MDI rectangles are not worked out here: they are those PaintMDIButtons set when it
// last painted.
TitleHitInput TsSkinProvider::HitInput(POINT screen)
{
    UpdateButtonRects();
    POINT origin = FormScreenOrigin();
    FormFrame f = Frame();
    TitleHitInput in;
    in.P = GridPoint{screen.x - origin.x, screen.y - origin.y};
    in.Rules = ButtonRules();
    in.Close = ToRect(ButtonClose.Rect);
    in.Max = ToRect(ButtonMax.Rect);
    in.Min = ToRect(ButtonMin.Rect);
    in.Help = ToRect(ButtonHelp.Rect);
    for (const TsTitleButton& b : FTitleButtons) {
        TitleHitInput::User u;
        u.Box = ToRect(b.BtnData.Rect);
        u.Visible = b.Visible();
        u.Enabled = b.Enabled;
        in.UserButtons.push_back(u);
    }
    in.IconRect = TitleIconRect();
    in.GripShowing = GripShowing();
    in.MDIButtons = MDIChildButtonsShown();
    in.MDIClose = ToRect(MDIClose.Rect);
    in.MDIRestore = ToRect(MDIMax.Rect);
    in.MDIMinimize = ToRect(MDIMin.Rect);
    SkinManager* manager = FCommonData->GetSkinManager();
    int grip = manager ? manager->GetMaskIndex(manager->GetConstData().IndexGLobalInfo, u"GLOBALINFO", u"GRIPIMAGE")
                       : -1;
    if (manager && manager->IsValidImgIndex(grip)) {
        in.GripMaskValid = true;
        const MaskData& m = manager->Mask(grip);
        in.Grip = GripPosition(f, skin::CaptionWidth(f), f.WindowHeight, MaskImageWidth(m), MaskStateHeight(m));
    }
    return in;
}

// Besides returning the code, this moves the hot state to whatever lies under the point, so a call
// can repaint buttons. Codes that match none of the branches, the caption among them, leave the
// hot state to the caller.
int TsSkinProvider::TitleHitTest(POINT screen)
{
    const TitleHitInput in = HitInput(screen);
    const FormFrame f = Frame();
    int code = skin::TitleHitTest(f, in);
    // A sizing edge sets -1, which cools the old button without naming a new one. The bottom-right
    // corner keeps its own code instead, although no button belongs to it.
    if (code == htClose || code == htMaxButton || code == htMinButton || code == htHelp || code >= htMDIClose)
        SetHotCode(code, true);
    else if (IsSizingCode(code) && code != htBottomRight)
        SetHotCode(-1, true);
    else if (code == htClient || code == htMenu || code == htBottomRight)
        SetHotCode(code == htClient ? 0 : code, true);
    return code;
}

// Returns null for codes without a button, and for a user code whose index is past the end of the
// list, so callers test the result. The pointer leads into the provider or its button list and is
// meant for immediate use.
TsCaptionButton* TsSkinProvider::ButtonOfCode(int code)
{
    switch (code) {
    case htMinButton: return &ButtonMin;
    case htMaxButton: return &ButtonMax;
    case htClose: return &ButtonClose;
    case htHelp: return &ButtonHelp;
    case htMDIClose: return &MDIClose;
    case htMDIRestore: return &MDIMax;
    case htMDIMinimize: return &MDIMin;
    default:
        if (code >= htUserButton && size_t(code - htUserButton) < FTitleButtons.size())
            return &FTitleButtons[size_t(code - htUserButton)].BtnData;
        return nullptr;
    }
}

// Cools the button of the old code and warms that of the new one, so that one code at a time is
// hot. With repaint false just the states change, for callers whose next command repaints anyway.
void TsSkinProvider::SetHotCode(int code, bool repaint)
{
    // An unchanged code returns before anything is touched. This keeps a pressed button in state
    // 2, and the press pending, while the mouse moves about on it.
    if (!FDrawNonClientArea || code == CurrentHT || (CurrentHT == -1 && code == 0))
        return;
    const int previous = CurrentHT;
    if (CurrentHT > 0) {
        if (TsCaptionButton* old = ButtonOfCode(CurrentHT); old && old->State > 0) {
            old->State = 0;
            if (repaint)
                RedrawCaptionButton(previous);
        }
        if (CurrentHT >= htUserButton)
            HideTitleButtonHint();
    }
    CurrentHT = code;
    if (TsCaptionButton* b = ButtonOfCode(code)) {
        if (b->State >= 0) {
            b->State = 1;
            if (repaint)
                RedrawCaptionButton(code);
        }
        if (code >= htUserButton)
            ShowTitleButtonHint(size_t(code - htUserButton));
    }
    // Reached only when the code really changed, so leaving a pressed button cancels the press.
    // Press close, slide to minimise and release: close goes back to 0, minimise turns hot, and
    // FrameMouse finds no pending press to carry out.
    ProviderState().CaptionBtnPressed = false;
}

// Arms a button: its state becomes 2 and CaptionBtnPressed is set, and the command itself waits
// for the release in FrameMouse. A refused restore or maximise leaves CurrentHT at 0 and arms
// nothing.
void TsSkinProvider::SetPressedCode(int code)
{
    if (CurrentHT != 0 && CurrentHT != code)
        if (TsCaptionButton* old = ButtonOfCode(CurrentHT); old && old->State > 0)
            old->State = 0;
    FormButtonRules r = ButtonRules();
    // The maximised child's restore button presses only when the frame itself may maximise.
    if ((code == htMaxButton && !(r.EnabledMax() || (r.Maximized && r.EnabledRestore()))) ||
        (code == htMDIRestore && !r.EnabledMax())) {
        CurrentHT = 0;
        return;
    }
    CurrentHT = code;
    if (TsCaptionButton* b = ButtonOfCode(code); b && b->State >= 0) {
        b->State = 2;
        RedrawCaptionButton(code);
    }
    if (code >= htUserButton)
        HideTitleButtonHint();
    ProviderState().CaptionBtnPressed = true;
}

// Closes the previous hint first, so that there is one at a time. An empty text or an index
// outside the list shows none.
void TsSkinProvider::ShowTitleButtonHint(size_t index)
{
    HideTitleButtonHint();
    if (index >= FTitleButtons.size() || FTitleButtons[index].Hint.empty() || !Form)
        return;
    const core::String& text = FTitleButtons[index].Hint;
    m_hint = ui::HintWindow::Make();
    m_hint->SetColor(ui::clInfoBk);
    RECT r = m_hint->CalcHintRect(800, text, nullptr);
    POINT cursor{};
    GetCursorPos(&cursor);
    const int w = r.right - r.left, h = r.bottom - r.top + 4;
    Rect work = WorkAreaOf(Form->Handle());
    // Keeps the hint inside the right and bottom edges of the work area. With the right edge at
    // 1920, a hint 200 wide and the cursor at 1800, the smaller of 1808 and 1720 is taken.
    int x = std::min(int(cursor.x) + 8, work.Right - w);
    int y = std::min(int(cursor.y) + 16, work.Bottom - h);
    RECT place{x, y, x + w, y + h};
    BOOL animation = FALSE, fade = FALSE;
    SystemParametersInfoW(SPI_GETTOOLTIPANIMATION, 0, &animation, 0);
    SystemParametersInfoW(SPI_GETTOOLTIPFADE, 0, &fade, 0);
    m_hint->ActivateHint(place, text);
    // ActivateHint has already shown the window, and AnimateWindow can blend in only a hidden one,
    // hence the SW_HIDE. The call returns after its 200 ms, so the fade is limited to short texts
    // and to systems with both tooltip effects switched on.
    if (text.size() < 100 && animation && fade && m_hint->HandleAllocated()) {
        HWND hint = m_hint->Handle();
        ShowWindow(hint, SW_HIDE);
        AnimateWindow(hint, 200, AW_BLEND);
    }
    // Shown without activation, so that the hint does not take the focus from the form.
    if (m_hint->HandleAllocated())
        ShowWindow(m_hint->Handle(), SW_SHOWNOACTIVATE);
}

void TsSkinProvider::HideTitleButtonHint() { m_hint.reset(); }

void TsSkinProvider::RefreshSysMenu()
{
    if (SystemMenu)
        SystemMenu->UpdateItems(false);
}

// Sent, not posted: the command has been carried out when this returns, and callers rely on that
// when they set their repaint flags afterwards. After SC_CLOSE the form may be gone.
void TsSkinProvider::PerformSysCommand(WPARAM command)
{
    if (Form && Form->HandleAllocated())
        SendMessageW(Form->Handle(), WM_SYSCOMMAND, command, 0);
}

void TsSkinProvider::HitTestMessage(ui::Message& message)
{
    if (CaptionHeight(true) == 0 || !FDrawNonClientArea) {
        CallOld(message);
        return;
    }
    POINT p{PointX(message.LParam), PointY(message.LParam)};
    int code = TitleHitTest(p);
    // For these areas the old window procedure supplies the answer, and no caption button may stay
    // hot. The other codes are answered directly, so that the system sees the skin's buttons and
    // edges where they are drawn.
    if (code == htNoWhere || code == htClient || code == htCaption || code == htMenu) {
        CallOld(message);
        SetHotCode(0, true);
        return;
    }
    message.Result = code;
}

// Handles the mouse on the skinned frame: a press arms a button or starts a drag, the release runs
// the command. Where it returns true the message was dealt with here, by CallOld or not at all on
// purpose; where it returns false it has not been passed to CallOld.
bool TsSkinProvider::FrameMouse(ui::Message& message)
{
    ProviderUnitState& state = ProviderState();
    HWND h = Form->Handle();
    // The border window hands on its title clicks without a code: the code is its own hit test.
    const bool fromBorder = m_borderForm && int(message.WParam) == -1 &&
                            (message.Msg == WM_NCLBUTTONDOWN || message.Msg == WM_NCLBUTTONUP ||
                             message.Msg == WM_NCRBUTTONUP);
    // The code is written back into the message, so that CallOld further down also receives a real
    // hit code in place of -1.
    if (fromBorder)
        message.WParam = WPARAM(m_borderForm->Ex_WMNCHitTest(message));
    const int code = int(message.WParam);
    POINT screen{PointX(message.LParam), PointY(message.LParam)};
    // These two messages carry client coordinates, while the non-client ones are already in screen
    // coordinates.
    if (message.Msg == WM_MOUSEMOVE || message.Msg == WM_LBUTTONUP)
        ClientToScreen(h, &screen);
    if (message.Msg == WM_SYSMENU_REQUEST) {
        POINT cursor{};
        GetCursorPos(&cursor);
        DropSysMenu(cursor.x, cursor.y);
        return true;
    }
    if (message.Msg == WM_CAPTURECHANGED) {
        // Losing the capture ends an outline drag without moving or sizing the form.
        if (state.ResizingProvider == this)
            EndBorderResize(screen, false);
        return false;
    }
    if (message.Msg == WM_MOUSEMOVE) {
        CallOld(message);
        if (SkinManager* manager = DefaultManager())
            manager->SetActiveControl(nullptr);
        if (state.ResizingProvider == this)
            TrackBorderResize(screen);
        return true;
    }
    const FormButtonRules rules = ButtonRules();
    const POINT origin = FormScreenOrigin();
    const POINT local{screen.x - origin.x, screen.y - origin.y};
    // The buttons lie in the form image, which the border window shows from its top-left.
    POINT imagePoint = local;
    // Without a border window both points are the same. With the border's left edge at 190 and the
    // form's at 200, a click at 230 is 30 in the form but 40 in the image, and the release is
    // tested against the latter.
    if (RECT br{}; m_borderForm && GetWindowRect(m_borderForm->Handle(), &br))
        imagePoint = POINT{screen.x - br.left, screen.y - br.top};
    if (!FDrawNonClientArea) {
        if (message.Msg == WM_NCLBUTTONDOWN && code == HTSYSMENU) {
            DropSysMenu(origin.x + skin::SysBorderWidth(Frame(), false),
                        origin.y + BorderHeight(true) + RectHeight(TitleIconRect()));
            return true;
        }
        return false;
    }
    switch (message.Msg) {
    case WM_NCLBUTTONDOWN:
        if (code == HTSYSMENU) {
            SetHotCode(0, true);
            SkinManager* manager = FCommonData->GetSkinManager();
            if (!manager || !manager->SkinnedPopups()) {
                // A second click closes the form (double click): wait for it before dropping the menu.
                const DWORD start = GetTickCount();
                // The messages pumped here can include the double click, whose branch below sets
                // FUpdating as a signal and closes the form. The loop then stops early, the flag
                // is cleared and no menu drops. Without a second click the menu appears after
                // about 200 ms.
                while (GetTickCount() - start < 200 && !FCommonData->FUpdating) {
                    ui::Application::Instance().ProcessMessages();
                    Sleep(1);
                }
                if (FCommonData->FUpdating) {
                    FCommonData->FUpdating = false;
                    return true;
                }
            }
            DropSysMenu(origin.x + skin::SysBorderWidth(Frame(), false),
                        origin.y + BorderHeight(true) + RectHeight(TitleIconRect()) + PlainBorderWidth(Frame(), false));
            return true;
        }
        if (code == HTMENU)
            return false;
        if (code >= htMDIClose && code <= htMDIMinimize) {
            // The maximised child's buttons press only for what its system menu allows.
            const TsSkinProvider* last = state.LastMDIChildProvider;
            // Without a known child provider there are no rules to ask, and the press is accepted.
            // A refused press is still swallowed.
            if (!last || ((code != htMDIMinimize || last->ButtonRules().EnabledMin()) &&
                          (code != htMDIRestore || last->ButtonRules().EnabledRestore())))
                SetPressedCode(code);
            return true;
        }
        if (code == HTMINBUTTON || code == HTMAXBUTTON || code == HTCLOSE || code == HTHELP ||
            code >= htUserButton) {
            // The message does not go on to the system, whose own handling would start a modal
            // loop tracking the standard caption buttons. The command follows on release.
            SetPressedCode(code);
            if (code >= htUserButton && size_t(code - htUserButton) < FTitleButtons.size()) {
                TsTitleButton& b = FTitleButtons[size_t(code - htUserButton)];
                b.DoMouseDown(screen);
            }
            return true;
        }
        if (IsIconic(h)) {
            PerformSysCommand(SC_DRAGMOVE);
            return true;
        }
        SetHotCode(0, true);
        // A click on a maximised form's title only activates it, so it cannot be dragged out of
        // place from there.
        if (IsZoomed(h) && local.y <= PlainBorderWidth(Frame(), true) + CaptionHeight(true)) {
            if (GetActiveWindow() != h)
                SetActiveWindow(h);
            return true;
        }
        // In the standard mode the system's move or size loop runs inside CallOld, so the border
        // window is put in place after the drag has ended.
        if (FResizeMode == rmStandard || code == HTMENU) {
            CallOld(message);
            if (m_borderForm && !GetWindow(h, GW_OWNER))
                UpdateExBordersPos(false, 255);
            return true;
        }
        if (code == HTCAPTION || IsSizingCode(code)) {
            // BeginBorderResize reads both fields to start the track, so they are set before the
            // call. The caption moves, and an edge or corner sizes with its own code.
            state.Track.HitCode = IsSizingCode(code) ? code : 0;
            state.Track.Moving = !IsSizingCode(code);
            BeginBorderResize(screen);
            return true;
        }
        return false;
    case WM_NCLBUTTONUP:
    case WM_LBUTTONUP: {
        if (state.ResizingProvider == this) {
            EndBorderResize(screen, true);
            return true;
        }
        // WM_LBUTTONUP has key flags in its WParam, not a hit code, so the armed button stands in
        // for it, or 0 when none is armed.
        int up = message.Msg == WM_NCLBUTTONUP ? code : (state.CaptionBtnPressed ? CurrentHT : 0);
        const bool pending = state.CaptionBtnPressed && up == CurrentHT;
        TsCaptionButton* button = ButtonOfCode(up);
        if (!button)
            return false;
        const bool inside = PointIn(button->Rect, imagePoint);
        state.CaptionBtnPressed = false;
        // A command needs press and release on the same button. Anything else just cools the
        // button, and for minimise and maximise the message is reported as not handled.
        if (!pending || !inside) {
            SetHotCode(0, true);
            return up != HTMINBUTTON && up != HTMAXBUTTON;
        }
        switch (up) {
        case HTMINBUTTON:
            SetHotCode(0, true);
            // The main form is always sent SC_MINIMIZE; any other form that is already minimised
            // is restored by the same button.
            if (ui::Application::Instance().MainForm() == Form)
                PerformSysCommand(SC_MINIMIZE);
            else
                PerformSysCommand(IsIconic(h) ? SC_RESTORE : SC_MINIMIZE);
            FCommonData->BGChanged = true;
            RegionChanged = true;
            break;
        case HTMAXBUTTON:
            if (!(rules.EnabledMax() || (IsZoomed(h) && rules.EnabledRestore())))
                break;
            if (IsMDIChildForm()) {
                // The frame stays frozen until the child's command has rebuilt its line.
                if (TsSkinProvider* main = state.MainMDIProvider; main && main != this)
                    main->FCommonData->BeginUpdate();
                // With no last child, MDIChildButtonsShown() is false and the frame's line shows
                // no child buttons. MDISysCommand sets the provider again if the command maximises
                // the child.
                state.LastMDIChildProvider = nullptr;
            }
            SetHotCode(0, true);
            PerformSysCommand(IsZoomed(h) ? SC_RESTORE : SC_MAXIMIZE);
            RefreshSysMenu();
            break;
        case HTCLOSE:
            // State and code are reset before the command, because closing may destroy the form
            // and nothing of it should be touched afterwards.
            ButtonClose.State = 0;
            CurrentHT = 0;
            PerformSysCommand(SC_CLOSE);
            break;
        case HTHELP:
            PerformSysCommand(SC_CONTEXTHELP);
            SetHotCode(0, true);
            RefreshSysMenu();
            SendMessageW(h, WM_NCPAINT, 0, 0);
            break;
        case htMDIClose:
        case htMDIRestore:
        case htMDIMinimize:
            MDIButtonClick(up);
            break;
        default: {
            // The index is in range: the other codes have their own cases, and ButtonOfCode has
            // returned a button for this one.
            TsTitleButton& b = FTitleButtons[size_t(up - htUserButton)];
            b.DoMouseUp(screen);
            SetHotCode(0, true);
            break;
        }
        }
        return true;
    }
    case WM_NCLBUTTONDBLCLK:
        // The first click of the pair may have begun an outline drag; it ends without moving the
        // form.
        if (state.ResizingProvider == this)
            EndBorderResize(screen, false);
        if (code == HTCAPTION) {
            if ((rules.VisibleClose() && (rules.EnabledMax() || rules.EnabledRestore())) ||
                (!HasSkinnedBorder() && IsIconic(h))) {
                PerformSysCommand(IsZoomed(h) || IsIconic(h) ? SC_RESTORE : SC_MAXIMIZE);
                RefreshSysMenu();
            }
        } else if (code == HTSYSMENU) {
            SkinManager* manager = FCommonData->GetSkinManager();
            // Tells the waiting loop of the first click that a double click came. With skinned
            // popups that loop does not run, so no signal is needed.
            if (!manager || !manager->SkinnedPopups())
                FCommonData->FUpdating = true;
            Form->Close();
        }
        return true;
    case WM_NCRBUTTONDOWN:
        // Swallowed on the caption and the icon, since the menu opens when the button is released.
        return code == HTCAPTION || code == HTSYSMENU;
    case WM_NCRBUTTONUP:
        if (!HasSkinnedBorder())
            return false;
        {
            const int hit = fromBorder ? code : TitleHitTest(screen);
            if (hit == HTCAPTION || hit == HTSYSMENU) {
                SetHotCode(0, true);
                DropSysMenu(screen.x, screen.y);
            }
        }
        return true;
    default:
        return false;
    }
}

// Runs a system command and repairs the skin's state afterwards. Outline moves and MDI windows
// leave early; MDISysCommand calls CallOld itself, so the command must not be passed on twice.
void TsSkinProvider::SysCommand(ui::Message& message)
{
    // The system uses the low four bits of the command itself: 0xF012 masks to 0xF010, SC_MOVE.
    // SC_DRAGMOVE has to be compared with the unmasked value for that reason.
    const WPARAM command = message.WParam & 0xFFF0;
    HWND h = Form->Handle();
    if (message.WParam == SC_DRAGMOVE)
        RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    if (FResizeMode == rmBorder && ProviderState().ResizingProvider != this &&
        (command == SC_MOVE || command == SC_SIZE) && message.WParam != SC_DRAGMOVE) {
        // The outline follows the mouse from here; the system's own move or size loop never runs.
        POINT cursor{};
        GetCursorPos(&cursor);
        ProviderState().Track.Moving = command == SC_MOVE;
        ProviderState().Track.HitCode = 0;
        BeginBorderResize(cursor);
        return;
    }
    if (command == SC_RESTORE)
        SetDwmTransitions(h, true);
    if (IsMDIChildForm() || IsMDIFrame()) {
        MDISysCommand(message);
        return;
    }
    CallOld(message);
    switch (command) {
    case SC_MINIMIZE:
        FCommonData->EmptyCacheBmp();
        break;
    case SC_MAXIMIZE:
    case SC_RESTORE:
        // SetHotCode(0) returns at once when nothing is hot. Naming the maximise button as hot
        // first makes it reset and repaint that button, whose place and image have just changed.
        if (ButtonMax.State >= 0 && ButtonRules().VisibleMax())
            CurrentHT = htMaxButton;
        SetHotCode(0, true);
        if (command == SC_RESTORE) {
            FCommonData->BGChanged = true;
            RegionChanged = true;
            if (HasSkinnedBorder())
                RedrawWindow(h, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
            else
                SetWindowRgn(h, nullptr, TRUE);
        }
        break;
    case SC_KEYMENU:
        // 32 is the space character, so this is Alt+Space, which drops the menu at the title icon.
        if (message.LParam == 32 && HasSkinnedBorder() && ButtonRules().VisibleClose()) {
            POINT origin = FormScreenOrigin();
            DropSysMenu(origin.x + skin::SysBorderWidth(Frame(), false),
                        origin.y + BorderHeight(true) + RectHeight(TitleIconRect()) + PlainBorderWidth(Frame(), false));
        }
        break;
    default:
        break;
    }
}

// Shows the skinned menu when popups are skinned and one exists, otherwise the window's own with
// its items enabled by the button rules. The position is in screen coordinates.
void TsSkinProvider::DropSysMenu(int x, int y)
{
    if (!Form || !Form->HandleAllocated())
        return;
    HWND h = Form->Handle();
    SkinManager* manager = FCommonData->GetSkinManager();
    if (manager && manager->SkinnedPopups() && SystemMenu) {
        SystemMenu->UpdateItems(SystemMenu->ExtItemsCount > 0);
        if (FMakeSkinMenu)
            SystemMenu->MakeSkinItems();
        // The menu is the provider's, not the form's: the hooking of the form's menus misses it,
        // and items made again just now are new to the painter.
        if (TsMenuPainter* painter = MenuPainter())
            painter->HookPopupMenu(SystemMenu.get(), true);
        SystemMenu->SetWindow(h);
        SystemMenu->Popup(x, y);
        return;
    }
    HMENU menu = GetSystemMenu(h, FALSE);
    if (!menu)
        return;
    const FormButtonRules r = ButtonRules();
    LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
    // The system greys the items by the visible state; hide the window from it while setting them.
    SetWindowLongPtrW(h, GWL_STYLE, style & ~LONG_PTR(WS_VISIBLE));
    auto enable = [&](UINT command, bool on) {
        EnableMenuItem(menu, command, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED | MF_DISABLED));
    };
    enable(SC_RESTORE, r.VisibleRestore() && r.EnabledRestore());
    enable(SC_MOVE, r.EnabledMove() && !r.Minimized);
    enable(SC_SIZE, r.VisibleSize() && r.EnabledSize() && !r.Minimized && !r.Maximized);
    enable(SC_MINIMIZE, r.VisibleMin() && r.EnabledMin());
    enable(SC_MAXIMIZE, r.VisibleMax() && r.EnabledMax());
    enable(SC_CLOSE, r.VisibleClose());
    // The style is read afresh and only the earlier visible bit is put back, so a window that was
    // hidden before stays hidden.
    SetWindowLongPtrW(h, GWL_STYLE, GetWindowLongPtrW(h, GWL_STYLE) | (style & WS_VISIBLE));
    // TPM_RETURNCMD gives the chosen command, or 0 when the menu is dismissed. It is posted, so
    // the mouse handling that opened the menu finishes before the command runs.
    UINT chosen = UINT(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, 0, h, nullptr));
    if (chosen)
        PostMessageW(h, WM_SYSCOMMAND, chosen, 0);
}

void TsSkinProvider::MinMaxInfo(ui::Message& message)
{
    FormFrame f = Frame();
    auto* info = reinterpret_cast<MINMAXINFO*>(message.LParam);
    // Only a free-standing form is fitted to the work area; an MDI child or a form inside a parent
    // keeps the system's limits.
    if (FDrawNonClientArea && !f.MDIChild && !Form->Parent() && info) {
        MaxInfo m = MaximizedSize(f, true, WorkAreaOf(Form->Handle()));
        // Written before the form sees them, so that its size constraints have the last word.
        info->ptMaxPosition.y = m.MaxPositionY;
        info->ptMaxSize.x = m.MaxWidth;
        info->ptMaxSize.y = m.MaxHeight;
        message.Result = 0;
        CallOld(message);
        return;
    }
    CallOld(message);
}

// Changes the proposed position in place before the window moves. Maximised windows, calls that do
// not move and a target of exactly 0,0 are left as they are.
void TsSkinProvider::SnapWindowPos(ui::Message& message)
{
    auto* pos = reinterpret_cast<WINDOWPOS*>(message.LParam);
    if (!FScreenSnap || !pos || (pos->flags & SWP_NOMOVE) || IsZoomed(Form->Handle()) || (pos->x == 0 && pos->y == 0))
        return;
    RECT r{};
    GetWindowRect(Form->Handle(), &r);
    // With SWP_NOSIZE the size fields of the request mean nothing, so the present size is used.
    const int w = (pos->flags & SWP_NOSIZE) ? r.right - r.left : pos->cx;
    const int hgt = (pos->flags & SWP_NOSIZE) ? r.bottom - r.top : pos->cy;
    GridPoint p = SnapPosition(Frame(), pos->x, pos->y, w, hgt, WorkAreaOf(Form->Handle()), FSnapBuffer);
    pos->x = p.X;
    pos->y = p.Y;
}

// Starts an outline drag; the caller has set Track.Moving and Track.HitCode. The track and the
// desktop context are shared by all providers, so a second drag is refused while one runs.
void TsSkinProvider::BeginBorderResize(POINT screen)
{
    ProviderUnitState& state = ProviderState();
    if (FResizeMode != rmBorder || state.ResizingProvider)
        return;
    HWND h = Form->Handle();
    RECT r{};
    GetWindowRect(h, &r);
    const ui::SizeConstraints& c = Form->Constraints();
    BorderTrackBegin(state.Track, state.Track.Moving, state.Track.HitCode, ToRect(r), c.MinWidth, c.MinHeight,
                     GridPoint{screen.x, screen.y});
    state.BorderResizing = true;
    state.ResizingProvider = this;
    state.DesktopWnd = GetDesktopWindow();
    // This context allows drawing even while window updates are locked; the plain desktop context
    // is the fallback. If neither is available the drag still works, without an outline.
    state.DesktopDC = GetDCEx(state.DesktopWnd, nullptr, DCX_CACHE | DCX_LOCKWINDOWUPDATE);
    if (!state.DesktopDC)
        state.DesktopDC = GetWindowDC(state.DesktopWnd);
    state.SavedDC = state.DesktopDC ? SaveDC(state.DesktopDC) : 0;
    // R2_NOT inverts the screen, so drawing the same outline twice removes it. Begin draws it
    // once, each move erases and redraws, and the end erases; an extra or missing call would leave
    // lines on the desktop.
    if (state.DesktopDC)
        SetROP2(state.DesktopDC, R2_NOT);
    SetCapture(h);
    DrawResizeFrame();
}

void TsSkinProvider::TrackBorderResize(POINT screen)
{
    ProviderUnitState& state = ProviderState();
    // The old outline must be erased before BorderTrackMove changes the rectangle it was drawn
    // from.
    DrawResizeFrame();
    BorderTrackMove(state.Track, GridPoint{screen.x, screen.y});
    DrawResizeFrame();
}

void TsSkinProvider::DrawResizeFrame()
{
    ProviderUnitState& state = ProviderState();
    if (!state.DesktopDC)
        return;
    const BorderTrack& t = state.Track;
    // Moving keeps the size the form had; sizing shows the tracked rectangle.
    const Rect r = t.Moving ? Rect{t.Track.Left, t.Track.Top, t.Track.Left + RectWidth(t.Form),
                                   t.Track.Top + RectHeight(t.Form)}
                            : t.Track;
    // Right and bottom lie just outside the rectangle, hence the -1. A 200 by 150 form moved to
    // 120,110 is outlined from 120,110 to 319,259, and the fifth point closes the line.
    POINT pts[5] = {{r.Left, r.Top}, {r.Right - 1, r.Top}, {r.Right - 1, r.Bottom - 1}, {r.Left, r.Bottom - 1},
                    {r.Left, r.Top}};
    Polyline(state.DesktopDC, pts, 5);
}

void TsSkinProvider::EndBorderResize(POINT, bool apply)
{
    ProviderUnitState& state = ProviderState();
    if (state.ResizingProvider != this)
        return;
    // Cleared first: releasing the capture sends WM_CAPTURECHANGED back here.
    state.ResizingProvider = nullptr;
    state.BorderResizing = false;
    if (GetCapture() == Form->HandleIfAllocated())
        ReleaseCapture();
    // Erases the last outline, which needs the unchanged track and the context still in R2_NOT, so
    // it comes before RestoreDC and before the form moves.
    DrawResizeFrame();
    if (state.DesktopDC) {
        RestoreDC(state.DesktopDC, state.SavedDC);
        ReleaseDC(state.DesktopWnd, state.DesktopDC);
    }
    state.DesktopDC = nullptr;
    Rect r;
    // The form moves once, here, and only when the drag was completed and the track reports a
    // result.
    if (apply && Form->HandleAllocated() && BorderTrackResult(state.Track, r))
        MoveWindow(Form->Handle(), r.Left, r.Top, RectWidth(r), RectHeight(r), TRUE);
    state.Track.FirstMove = false;
}

} // namespace skin
