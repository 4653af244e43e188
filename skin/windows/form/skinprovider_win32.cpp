// The provider's life and its message stages: creation and hooking of the form, preparation from
// the skin, the skin commands it answers with or without a skin, and the form's window messages
// while skinned. Title-bar mouse handling, sizing and snapping are in skinprovider_mouse_win32.cpp.
#include "skin/windows/form/skinprovider.h"
#include "skin/windows/form/mdiform.h"

#include "skin/engine/painting/controlhooks.h"
#include "skin/engine/painting/formutils.h"
#include "skin/engine/data/skintables.h"
#include "skin/engine/base/methodchain.h"
#include "skin/engine/base/msgbox.h"
#include "skin/windows/form/borderform.h"
#include "skin/windows/form/ctrladapter.h"
#include "skin/windows/form/mdiwnd.h"
#include "skin/windows/form/mnuwnd.h"
#include "skin/windows/wrappers/scrollwnd.h"
#include "skin/windows/form/skinmenus.h"
#include "skin/windows/form/sysmenu.h"
#include "ui/application.h"
#include "ui/frame.h"
#include "ui/hintwindow.h"
#include "ui/label.h"
#include "ui/propinfo.h"

namespace skin {

namespace {
// The word is narrowed to short before it widens to int, so points left of or above the primary
// monitor keep their sign: a low word of 0xFFF6 gives -10, not 65526.
int PointX(LPARAM lp) { return short(LOWORD(DWORD(lp))); }
int PointY(LPARAM lp) { return short(HIWORD(DWORD(lp))); }
} // namespace

namespace {

// The manager is being read from its form: what it will say is not known yet.
bool ManagerLoading(SkinManager* manager)
{
    // The cast of a null manager gives null, so having no manager counts as not loading.
    auto* c = dynamic_cast<core::Component*>(manager);
    return c && (c->HasState(core::csLoading) || c->HasState(core::csReading));
}

// Starts with the owner itself and climbs the owner chain to the first form, so a provider placed
// on a frame finds the form that owns the frame. Gives null when no form is met on the way.
ui::Form* OwnerFormOf(core::Component* owner)
{
    for (core::Component* c = owner; c; c = c->Owner())
        if (auto* form = dynamic_cast<ui::Form*>(c))
            return form;
    return nullptr;
}

} // namespace

// One state shared by all providers of the program, built at the first call. It holds raw provider
// pointers, which is why the destructor clears those that name the dying object.
ProviderUnitState& ProviderState()
{
    static ProviderUnitState state;
    return state;
}

// Null and controls without a window of their own give false, so callers need no type test first.
bool HandleAllocatedOf(ui::Control* control)
{
    auto* w = dynamic_cast<ui::WinControl*>(control);
    return w && w->HandleAllocated();
}

// Binds the provider to its form and puts NewWndProc in front of the form's message method.
// Without a form, or at design time, it stops before the hook, and the provider only holds its
// settings. The hook comes after FCommonData is made, because every message handled here reads it.
TsSkinProvider::TsSkinProvider(core::Component* owner) : core::Component(owner)
{
    Form = OwnerFormOf(owner);
    if (dynamic_cast<ui::TFrame*>(owner))
        WarningBox(u"TsSkinProvider component must be used with forms only!");
    FCommonData = std::make_unique<TsCommonData>(this, true);
    FCommonData->SetSkinSection(u"FORM");
    FCommonData->COC = 224;
    // A form built while any control state bit is set starts as updating. The flag is cleared
    // later, for instance by scSkinRefresh or by an activation.
    if (Form && Form->ControlState() != 0)
        FCommonData->FUpdating = true;
    ButtonMin.HitCode = htMinButton;
    ButtonMax.HitCode = htMaxButton;
    ButtonClose.HitCode = htClose;
    ButtonHelp.HitCode = htHelp;
    m_addedTitle = std::make_unique<TacAddedTitle>(this);
    if (!Form)
        return;
    // Looks for a second provider on the same form. At design time the new one lets go of the form
    // and warns; at run time the older one is deleted, so that two hooks are not stacked on one
    // form.
    for (int i = 0; i < Form->ComponentCount(); ++i) {
        auto* other = dynamic_cast<TsSkinProvider*>(Form->Components(i));
        if (!other || other == this)
            continue;
        if (IsDesigning(this)) {
            Form = nullptr;
            WarningBox(u"Only one instance of the TsSkinProvider component is allowed!");
            return;
        }
        // The newest provider wins; the older one gives the form back first.
        if (other->Form) {
            // The delete can change the component list being walked, so the loop ends here instead
            // of going on with its index.
            delete other;
            break;
        }
    }
    if (IsDesigning(this))
        return;
    ClearButtons = true;
    FLinesCount = -1;
    // From here on each message of the form enters NewWndProc first. OldWndProc is what lay under
    // the link, and CallOld uses it to hand messages on.
    MethodLink = ChainMethod(Form, [this](ui::Message& message) { NewWndProc(message); });
    OldWndProc = MethodUnder(MethodLink);
    RegisterSkinnedForm(Form);
    FormActive = true;
}

// Takes everything down in the reverse sense of the chain: helper windows and timers first, then
// the wrappers, then the provider's own hook, and at the end the shared pointers to it.
TsSkinProvider::~TsSkinProvider()
{
    // Set before anything is released: UpdateFormScrollWrapper then makes no new wrapper, and the
    // provider of an MDI child no longer touches this one as its main provider.
    m_destroying = true;
    ProviderUnitState& state = ProviderState();
    if (state.ResizingProvider == this)
        EndBorderResize(POINT{}, false);
    HideTitleButtonHint();
    FreeButtonTimers();
    m_borderForm.reset();
    FreeCaptionForm();
    // The scroll wrapper and the adapter's wrappers are chained over the provider's own method:
    // they go first, so that the form gets exactly its previous method back.
    MDIForm.reset();
    ListSW.reset();
    Adapter.reset();
    if (Form) {
        UnregisterSkinnedForm(Form);
        // A form being freed keeps the link, which then only passes its last messages on.
        UnchainMethod(IsDestroying(Form) ? nullptr : Form, MethodLink);
        // The frame's line loses the items of this child's menu.
        if (TsSkinProvider* main = state.MainMDIProvider; IsMDIChildForm() && Form->Menu() && main && main != this &&
                                                          !main->m_destroying && main->Form &&
                                                          !IsDestroying(main->Form)) {
            // A stale background and a line count of -1 make the frame work out its menu line
            // afresh. The WM_NCPAINT is sent only if the frame has a window; without one the two
            // marks wait for the next paint.
            main->FCommonData->BGChanged = true;
            main->FLinesCount = -1;
            if (main->Form->HandleAllocated())
                SendMessageW(main->Form->HandleIfAllocated(), WM_NCPAINT, 0, 0);
        }
    }
    if (state.MainMDIProvider == this)
        state.MainMDIProvider = nullptr;
    if (state.LastMDIChildProvider == this)
        state.LastMDIChildProvider = nullptr;
    SystemMenu.reset();
}

// Covers a provider made while a skin is already active. If the form has no window yet,
// PrepareForm returns at once and the WM_NCCREATE or WM_CREATE of the form does the work later.
void TsSkinProvider::AfterConstruction()
{
    SkinManager* manager = FCommonData->GetSkinManager();
    if (manager && manager->Active() && !IsDesigning(this))
        PrepareForm();
}

// Runs after the provider's properties are read. The order matters: PrepareForm makes the system
// menu that UpdateItems needs, and it can hook the MDI client that ConnectToClient then uses.
void TsSkinProvider::Loaded()
{
    core::Component::Loaded();
    if (!FCommonData->GetSkinManager() || IsDesigning(this) || !FCommonData->Skinned(true))
        return;
    if (Form && Form->HandleAllocated())
        SetDwmTransitions(Form->Handle(), true);
    if (!Adapter)
        CreateCtrlAdapter();
    PrepareForm();
    if (SystemMenu)
        SystemMenu->UpdateItems(false);
    if (MDIForm)
        MDIForm->ConnectToClient();
    SkinManager* manager = FCommonData->GetSkinManager();
    int titleButton = manager ? manager->GetMaskIndex(manager->GetConstData().IndexGLobalInfo, u"GLOBALINFO",
                                                      u"TITLEBUTTON")
                              : -1;
    // One lookup serves the whole list; a button with UseSkinData off gets -1 instead of the index
    // found.
    for (TsTitleButton& b : FTitleButtons)
        b.BtnData.ImageIndex = b.UseSkinData ? titleButton : -1;
}

// Takes the first manager that appears and ignores later ones while one is set; a removal clears
// the link only when it concerns the manager in use. Supported window controls inserted at run
// time go straight to the adapter, if there is one.
void TsSkinProvider::Notification(core::Component* component, core::Operation operation)
{
    core::Component::Notification(component, operation);
    if (auto* manager = dynamic_cast<SkinManager*>(component)) {
        if (operation == core::opInsert && !FCommonData->FSkinManager)
            FCommonData->SetSkinManager(manager);
        else if (operation == core::opRemove && FCommonData->FSkinManager == manager)
            FCommonData->SetSkinManager(nullptr);
        return;
    }
    if (auto* w = dynamic_cast<ui::WinControl*>(component); w && operation == core::opInsert && Adapter &&
                                                             Adapter->IsControlSupported(w))
        Adapter->AddNewItem(w);
}

bool TsSkinProvider::Skinned() const { return FCommonData->Skinned(true); }

// Looks the index up on first need and keeps it until something sets it back to -1. A negative
// result is not final: the next call searches again. An empty FTitleSkin stands for the FORMTITLE
// section.
int TsSkinProvider::TitleSkinIndexOf()
{
    SkinManager* manager = FCommonData->GetSkinManager();
    if (FTitleSkinIndex < 0 && manager)
        FTitleSkinIndex = manager->GetSkinIndex(FTitleSkin.empty() ? core::StringView(u"FORMTITLE") : FTitleSkin);
    return FTitleSkinIndex;
}

// The colour told to children through scGetBgColor. A skinned form without a custom colour takes
// it from its section, HotColor while active and Color otherwise; in the other cases it is the
// form's own colour, or the button face when there is no form.
uint32_t TsSkinProvider::FormColor() const
{
    const SectionData* s = FCommonData->Section();
    if (FCommonData->Skinned() && s && !FCommonData->CustomColor())
        return FormActive ? s->HotColor : s->Color;
    return Form ? ui::ColorToRGB(Form->GetColor()) : ui::ColorToRGB(ui::clBtnFace);
}

void TsSkinProvider::ApplyGlobalColor()
{
    SkinManager* manager = FCommonData->GetSkinManager();
    if (!Form || !manager || !FUseGlobalColor || FCommonData->CustomColor())
        return;
    // While the form or the provider is still being read the colour is left alone. PrepareForm and
    // scSkinRefresh call this method again later.
    if (Form->HasState(core::csLoading) || Form->HasState(core::csReading) || HasState(core::csLoading))
        return;
    Form->SetColor(ui::Color(manager->GlobalColor()));
}

// Brings the form in line with the current skin. It may run many times: the system menu is made
// once and the ClearButtons block runs once, while indexes, masks, menus and borders are renewed
// at each call. It does nothing until the form has a window.
void TsSkinProvider::PrepareForm()
{
    SkinManager* manager = FCommonData->GetSkinManager();
    if (!manager || !Form || !Form->HandleAllocated())
        return;
    FCommonData->Loaded();
    UpdateSysMenuStyle(manager->Active());
    if (!SystemMenu) {
        SystemMenu = std::make_unique<TsSystemMenu>(this);
        SystemMenu->UpdateItems(false);
    }
    // ClearButtons is set by the constructor, so this block runs at the first preparation with an
    // active manager. If the MDI hook is missing later, scSkinLoaded sets it again.
    if (ClearButtons && manager->Active()) {
        ClearButtons = false;
        if (IsMDIFrame() && !IsDesigning(this))
            HookMDI(true);
    }
    FCommonData->UpdateIndexes();
    // TitleSkinIndexOf returns a stored index of 0 or more unchanged, so without this reset the
    // title would keep the index of the skin before.
    FTitleSkinIndex = -1;
    TitleSkinIndexOf();
    FCaptionSkinIndex = manager->GetSkinIndex(u"CAPTION");
    UpdateCaptionButtonMasks();
    // All three marks are set together, because a new skin can change the shape of the window as
    // well as the look of its caption.
    RegionChanged = CaptChanged = CaptRgnChanged = true;
    // A skinned child changes what the frame's menu line holds.
    if (TsSkinProvider* main = ProviderState().MainMDIProvider;
        IsMDIChildForm() && main && main != this && !main->m_destroying && main->Form && !IsDestroying(main->Form) &&
        FCommonData->Skinned()) {
        main->FCommonData->BGChanged = true;
        main->FLinesCount = -1;
    }
    ApplyGlobalColor();
    InitMenuItems(manager->Active());
    UpdateMenuOnce();
    // A form still being read gets no border window here; scSkinRefresh or the first WM_NCPAINT
    // asks for it once the form is visible.
    if (!Form->HasState(core::csLoading))
        UpdateExtBorders(manager->ExtendedBorders());
}

// Takes WS_SYSMENU away while the skin draws the frame and gives it back afterwards. HaveSysMenu
// remembers that the form had the bit. Example: the first skinned call clears the bit and sets
// HaveSysMenu; a second finds the bit gone but HaveSysMenu set, so it changes nothing and keeps
// the memory; the unskinned call puts the bit back and clears HaveSysMenu. A form that had no
// system menu therefore gets none.
void TsSkinProvider::UpdateSysMenuStyle(bool skinned)
{
    if (!Form || !Form->HandleAllocated())
        return;
    HWND h = Form->Handle();
    LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
    if (skinned) {
        if ((style & WS_SYSMENU) || HaveSysMenu) {
            LONG_PTR next = FDrawNonClientArea ? style & ~LONG_PTR(WS_SYSMENU) : style | WS_SYSMENU;
            // The style is written only when it differs, which spares the form the style messages
            // of a needless change.
            if (next != style)
                SetWindowLongPtrW(h, GWL_STYLE, next);
            HaveSysMenu = true;
        } else {
            HaveSysMenu = false;
        }
    } else {
        if (HaveSysMenu && !(style & WS_SYSMENU))
            SetWindowLongPtrW(h, GWL_STYLE, style | WS_SYSMENU);
        HaveSysMenu = false;
    }
}

void TsSkinProvider::UpdateFormScrollWrapper(std::unique_ptr<TacScrollWnd>& wrapper)
{
    // Only forms that scroll their client area (a published "AutoScroll" that is on) get skinned bars.
    if (!Form || !Form->HandleAllocated() || m_destroying || ui::GetOrdProperty(Form, u"AutoScroll") <= 0)
        return;
    SyncScrollWndOf(Form->HandleIfAllocated(), FCommonData.get(), wrapper);
}

// Stops painting of the form until UnlockFormPaint. Calls must be paired, with the same
// withMDIParent value, since a child also locks the frame's provider. That inner call passes
// false, so it goes one step up and no further.
void TsSkinProvider::LockFormPaint(bool withMDIParent)
{
    FCommonData->BeginUpdate();
    if (Form && Form->HandleAllocated())
        Form->Perform(WM_SETREDRAW, 0, 0);
    if (TsSkinProvider* main = ProviderState().MainMDIProvider; withMDIParent && IsMDIChildForm() && main && main != this)
        main->LockFormPaint(false);
}

// Undoes one LockFormPaint in the same order. Nothing is redrawn here, so the caller asks for the
// repaint it needs.
void TsSkinProvider::UnlockFormPaint(bool withMDIParent)
{
    FCommonData->EndUpdate();
    if (Form && Form->HandleAllocated())
        Form->Perform(WM_SETREDRAW, 1, 0);
    if (TsSkinProvider* main = ProviderState().MainMDIProvider; withMDIParent && IsMDIChildForm() && main && main != this)
        main->UnlockFormPaint(false);
}

// Repaints the frame at once, but only for a visible window whose frame the skin draws and outside
// an animation. The cached picture is marked stale first, so that the paint does not reuse it.
void TsSkinProvider::RedrawFrame()
{
    if (FInAnimation || !Form || !Form->HandleAllocated() || !IsWindowVisible(Form->Handle()) || !FDrawNonClientArea)
        return;
    FCommonData->BGChanged = true;
    // The skinned frame image is painted by the non-client painting; ask for it at once.
    RedrawWindow(Form->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW | RDW_NOCHILDREN);
}

// Hands the frame over between skin and system. Without a window only the value is kept, and
// PrepareForm applies the style later.
void TsSkinProvider::SetDrawNonClientArea(bool value)
{
    if (FDrawNonClientArea == value)
        return;
    FDrawNonClientArea = value;
    if (IsDesigning(this) || !Form || !Form->HandleAllocated())
        return;
    if (value) {
        UpdateSysMenuStyle(true);
        if (Form->Showing() && FCommonData->Skinned()) {
            FCommonData->BGChanged = true;
            RedrawWindow(Form->Handle(), nullptr, nullptr, RDW_FRAME | RDW_UPDATENOW | RDW_INVALIDATE);
        }
    } else {
        if (SetWindowThemeAvailable())
            SetWindowThemeOf(Form->Handle(), L"", L"");
        // The skinned scroll bars lie in the non-client area, so they go together with the skinned
        // frame.
        ListSW.reset();
        // Puts back the bit that UpdateSysMenuStyle removed, since the system's own caption needs
        // it for its icon and buttons.
        if (HaveSysMenu)
            SetWindowLongPtrW(Form->Handle(), GWL_STYLE, GetWindowLongPtrW(Form->Handle(), GWL_STYLE) | WS_SYSMENU);
        // Drops the window region, so that the system frame is not cut to the shape of the skinned
        // one.
        if (Form->Showing())
            SetWindowRgn(Form->Handle(), nullptr, TRUE);
    }
}

// The caption is part of the cached picture, so BGChanged must be set before WM_NCPAINT is sent;
// otherwise the old alignment could be painted again. Setting the same value once more also
// repaints.
void TsSkinProvider::SetCaptionAlignment(ui::Alignment value)
{
    FCaptionAlignment = value;
    FCommonData->BGChanged = true;
    if (Form && Form->Showing())
        SendMessageW(Form->Handle(), WM_NCPAINT, 0, 0);
}

void TsSkinProvider::SetShowAppIcon(bool value)
{
    FShowAppIcon = value;
    FCommonData->BGChanged = true;
    if (Form && Form->Showing())
        SendMessageW(Form->Handle(), WM_NCPAINT, 0, 0);
}

void TsSkinProvider::SetTitleSkin(core::StringView value)
{
    if (FTitleSkin == value)
        return;
    FTitleSkin = core::String(value);
    // Only forgets the index; the paint that follows, or the next call of TitleSkinIndexOf, looks
    // up the new name.
    FTitleSkinIndex = -1;
    FCommonData->BGChanged = true;
    if (Form && Form->Showing())
        SendMessageW(Form->Handle(), WM_NCPAINT, 0, 0);
    UpdateExBordersPos(true, 255);
}

void TsSkinProvider::SetAllowExtBorders(bool value)
{
    if (FAllowExtBorders == value)
        return;
    FAllowExtBorders = value;
    // While loading or without a window the value is only stored, and the later preparation of the
    // form deals with the borders.
    if (HasState(core::csLoading) || !Form || !Form->HandleAllocated())
        return;
    // Switched on, the border window comes only where the manager has extended borders at all.
    SkinManager* manager = FCommonData->GetSkinManager();
    UpdateExtBorders(manager && manager->ExtendedBorders());
    FCommonData->BGChanged = true;
    RedrawWindow(Form->HandleIfAllocated(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
}

// The form gets the manager's global colour only while it is skinned, the option is on and no
// custom colour is set. In the other cases it gets clBtnFace, the same colour scSkinRemoved puts
// in.
void TsSkinProvider::SetUseGlobalColor(bool value)
{
    FUseGlobalColor = value;
    SkinManager* manager = FCommonData->GetSkinManager();
    if (!Form)
        return;
    if (FCommonData->Skinned() && value && !FCommonData->CustomColor() && manager)
        Form->SetColor(ui::Color(manager->GlobalColor()));
    else
        Form->SetColor(ui::clBtnFace);
}

// Makes a new adapter and lets it take in the form's controls. It would replace an adapter already
// there, so its callers test Adapter first and call AddAllItems on an existing one instead.
void TsSkinProvider::CreateCtrlAdapter()
{
    if (IsDesigning(this) || !FCommonData->Skinned())
        return;
    Adapter = std::make_unique<TacCtrlAdapter>(this);
    Adapter->AddAllItems(nullptr);
}

// The adapter hears scSkinRemoved while it still exists, so that its wrappers can react to the
// loss of the skin before they are released.
void TsSkinProvider::ReleaseCtrlAdapter()
{
    if (IsDesigning(this) || !Adapter)
        return;
    ui::Message m{SM_SKINCMD, SkinWParam(scSkinRemoved), LPARAM(FCommonData->GetSkinManager()), 0};
    PassToAdapter(m);
    Adapter.reset();
}

// The adapter works on a copy: an answer or a change it writes does not reach the message that the
// form goes on handling.
void TsSkinProvider::PassToAdapter(ui::Message& message)
{
    if (!IsDesigning(this) && Adapter) {
        ui::Message copy = message;
        Adapter->WndProc(copy);
    }
}

// The previous method is set only when the constructor hooked a form; otherwise the message ends
// here.
void TsSkinProvider::CallOld(ui::Message& message)
{
    if (OldWndProc)
        OldWndProc(message);
}

// Gives a wheel message nobody has answered to the skinned scroll box under the mouse. It goes
// down from the form, one child window at a time, and the first skinned scroll box met takes the
// wheel, so of two nested boxes it is the outer one. A point over no window control, or over a
// disabled one, ends the search.
void TsSkinProvider::ForwardMouseWheel(ui::Message& message)
{
    ProviderUnitState& state = ProviderState();
    if (state.WheelForwarding || message.Result != 0 || !Form || !ControlHooks().ScrollBoxMouseWheel)
        return;
    // The box's own wheel handling may send the message round again; with the flag up a nested
    // call returns at once, which prevents endless forwarding between providers.
    state.WheelForwarding = true;
    struct Guard {
        bool& flag;
        // Runs on every way out, including the early return inside the search loop, so the shared
        // flag cannot stay up and block later wheel messages.
        ~Guard() { flag = false; }
    } guard{state.WheelForwarding};
    POINT screen{PointX(message.LParam), PointY(message.LParam)};
    ui::WinControl* at = Form;
    ui::Control* box = nullptr;
    while (at && !box) {
        ui::Control* hit = at->ControlAtPos(at->ScreenToClient(screen), false);
        auto* w = dynamic_cast<ui::WinControl*>(hit);
        if (!w || !w->Enabled())
            return;
        if (IsSkinnedScrollBox(w))
            box = w;
        at = w;
    }
    if (box && ControlHooks().ScrollBoxAutoMouseWheel && ControlHooks().ScrollBoxAutoMouseWheel(box))
        message.Result = ControlHooks().ScrollBoxMouseWheel(box, LOWORD(message.WParam),
                                                            short(HIWORD(message.WParam)), screen)
                             ? 1
                             : 0;
}

// Entry point for the form's messages. Skin commands first go through a stage that does not depend
// on a skin; what that stage leaves open goes to PassThroughStage or to the skinned handlers.
// Skinned() is asked after the first stage, because scSkinLoaded and scSkinRemoved can change the
// answer.
void TsSkinProvider::NewWndProc(ui::Message& message)
{
    ForgetFrameMetricsOn(message.Msg);
    if (IsSkinCommand(message)) {
        bool done = false;
        HandleSkinCommandStage1(message, done);
        if (done)
            return;
    }
    if (!Form || IsDestroying(Form) || !Skinned()) {
        PassThroughStage(message);
        return;
    }
    if (IsSkinCommand(message))
        SkinnedCommand(message);
    else
        SkinnedMessage(message);
}

// Handles the commands whose answer is the same with and without a skin. done starts as true, and
// the cases that need a second stage set it back: scSkinLoaded and the commands not listed here.
// Commands about a skin carry their manager in LParam, and own tells whether it is this form's
// manager.
void TsSkinProvider::HandleSkinCommandStage1(ui::Message& message, bool& done)
{
    SkinManager* manager = FCommonData->GetSkinManager();
    const bool own = manager && LPARAM(manager) == message.LParam;
    done = true;
    switch (SubCodeOf(message.WParam)) {
    case scSkinLoaded:
        // A form that has no system menu yet has not been prepared, so that happens first. The
        // command then goes on to the next stage in either case.
        if (Form && !IsDestroying(Form) && own && !SystemMenu)
            PrepareForm();
        done = false;
        return;
    case scSkinRemoved:
        // The skin of another manager concerns this form's children at most, so the command is
        // passed down and the form keeps its own skin.
        if (!own) {
            if (Form)
                SendMsgToChildControls(Form, message);
            return;
        }
        ListSW.reset();
        // No wrapper stays on the MDI client once the skin is gone.
        HookMDI(false);
        if (Form && Form->HandleAllocated())
            SetDwmTransitions(Form->Handle(), false);
        ReleaseCtrlAdapter();
        HandleSkinCommand(message, FCommonData.get());
        // Chained assignment: all three become -1, so nothing can use an index of the removed
        // skin.
        FLinesCount = FTitleSkinIndex = FCaptionSkinIndex = -1;
        if (Form)
            SendMsgToChildControls(Form, message);
        if (!Form || IsDestroying(Form))
            return;
        if (FCommonData->GetSkinManager()) {
            TsMenuPainter::ClearMenuInfos();
            InitMenuItems(false);
            UpdateSysMenuStyle(false);
            // The region that shaped the skinned frame is removed and the window is a plain
            // rectangle again. During a menu loop the region stays as it is.
            if (Form->HandleAllocated() && HasSkinnedBorder() && !InMenu)
                SetWindowRgn(Form->Handle(), nullptr, TRUE);
            UpdateExtBorders(false);
        }
        m_titleBG.reset();
        m_tempBmp.reset();
        // Reaches only labels that lie directly on the form; labels inside panels are not in this
        // list.
        for (int i = 0; i < Form->ControlCount(); ++i)
            if (auto* label = dynamic_cast<ui::Label*>(Form->Controls(i)))
                label->Font().SetColor(ui::clWindowText);
        if (FUseGlobalColor && !FCommonData->CustomColor())
            Form->SetColor(ui::clBtnFace);
        FCommonData->EmptyCacheBmp();
        return;
    case scIsSkinAware:
        message.Result = 1;
        return;
    case scGetBackground: {
        // A bitmap already in the answer is kept.
        if (auto* query = reinterpret_cast<TacBGQuery*>(message.LParam))
            AnswerBgQuery(*query, *FCommonData, FormActive ? 1 : 0, nullptr, POINT{OffsetX(), OffsetY()},
                          [&] { return query->Bmp ? query->Bmp : FCommonData->CacheBmp(); });
        return;
    }
    case scCtrlSkinState:
        message.Result = FCommonData->CtrlSkinState;
        return;
    case scGetApplication:
        message.Result = ApplicationAnswer();
        return;
    case scGetClientOffset:
        // Both offsets travel as 16-bit halves of one value, x low and y high: 8 and 30 give
        // 0x001E0008. Going through DWORD keeps a 64-bit result from being sign-extended.
        message.Result = LRESULT(DWORD(MAKELONG(WORD(OffsetX()), WORD(OffsetY()))));
        return;
    default:
        done = false;
        return;
    }
}

// Serves a provider without a form, a form being destroyed and a form that is not skinned.
// scSkinLoaded renews the data here and does not reach the previous handler; the remaining
// messages go on to it.
void TsSkinProvider::PassThroughStage(ui::Message& message)
{
    if (IsSkinCommand(message)) {
        switch (SubCodeOf(message.WParam)) {
        case scSkinLoaded: {
            SkinManager* manager = FCommonData->GetSkinManager();
            if (!manager || LPARAM(manager) != message.LParam || !Form || IsDestroying(Form))
                return;
            TsMenuPainter::ClearMenuInfos();
            FCommonData->UpdateIndexes();
            FTitleSkinIndex = -1;
            TitleSkinIndexOf();
            FCaptionSkinIndex = manager->GetSkinIndex(u"CAPTION");
            UpdateCaptionButtonMasks();
            UpdateSysMenuStyle(true);
            if (IsMDIFrame()) {
                // A frame whose MDI child is the active window counts as active itself, so its
                // caption takes the active look.
                ui::Form* child = Form->ActiveMDIChild();
                if (child && child->HandleAllocated() && child->HandleIfAllocated() == GetActiveWindow())
                    FormActive = true;
            }
            // A manager still being read cannot yet tell how menus are to look; scSkinRefresh
            // makes the same test and does this work later.
            if (!ManagerLoading(manager))
                InitMenuItems(true);
            FCommonData->BGChanged = true;
            FLinesCount = -1;
            ApplyGlobalColor();
            if (Form->HandleAllocated())
                SetDwmTransitions(Form->Handle(), true);
            if (Adapter)
                Adapter->AddAllItems(nullptr);
            else
                CreateCtrlAdapter();
            if (IsMDIFrame() && !MDIForm)
                HookMDI(true);
            return;
        }
        case scGetProvider:
            // The pointer is converted to FormSkinProvider before it becomes a number. The
            // receiver must cast back to exactly that type, since a base class can lie at another
            // address than the whole object.
            message.Result = reinterpret_cast<LRESULT>(static_cast<FormSkinProvider*>(this));
            return;
        default:
            break;
        }
    }
    // The previous handler comes first, so that ForwardMouseWheel sees in Result whether the wheel
    // has already been used.
    CallOld(message);
    if (message.Msg == ui::CM_MOUSEWHEEL)
        ForwardMouseWheel(message);
}

// Second stage for commands of a skinned form. None of them reaches the previous handler.
// scSkinLoaded exchanges indexes and drops cached pictures, while scSkinRefresh rebuilds adapter,
// scroll bars and menus and repaints the window.
void TsSkinProvider::SkinnedCommand(ui::Message& message)
{
    SkinManager* manager = FCommonData->GetSkinManager();
    const bool own = manager && LPARAM(manager) == message.LParam;
    // Stays null until the form has a window; the cases below that send or redraw test it first.
    HWND h = Form->HandleAllocated() ? Form->Handle() : nullptr;
    switch (SubCodeOf(message.WParam)) {
    case scSkinLoaded:
        if (!own)
            return;
        // Menu backgrounds of the old skin must not be shown by the new one.
        TsMenuPainter::ClearMenuInfos();
        FCommonData->UpdateIndexes();
        FTitleSkinIndex = -1;
        TitleSkinIndexOf();
        FCaptionSkinIndex = manager->GetSkinIndex(u"CAPTION");
        UpdateCaptionButtonMasks();
        TsMenuPainter::ClearMenuInfos();
        // With FDrawNonClientArea off this is the unskinned call, so the system frame keeps its
        // system menu under the new skin too.
        UpdateSysMenuStyle(FDrawNonClientArea);
        if (TsSkinableMenus* menus = manager->SkinableMenus())
            menus->UpdateMenus();
        FCommonData->BGChanged = true;
        FLinesCount = -1;
        // Both pictures were made from the earlier skin and must be made again before the next
        // frame paint.
        m_titleBG.reset();
        m_tempBmp.reset();
        UpdateExtBorders(manager->ExtendedBorders());
        if (h)
            SendMessageW(h, WM_NCPAINT, 0, 0);
        if (IsMDIFrame() && !MDIForm)
            HookMDI(true);
        return;
    case scSkinRefresh:
        if (!own)
            return;
        if (Adapter)
            Adapter->AddAllItems(nullptr);
        else
            CreateCtrlAdapter();
        if (FDrawNonClientArea)
            UpdateFormScrollWrapper(ListSW);
        FLinesCount = -1;
        m_titleBG.reset();
        m_tempBmp.reset();
        // The menus are left alone while the manager is being read, since its menu settings are
        // not complete.
        if (!ManagerLoading(manager)) {
            UpdateMenu();
            InitMenuItems(FCommonData->Skinned());
        }
        if (HasSkinnedBorder())
            RgnChanged = true;
        if (h && IsWindowVisible(h)) {
            FCommonData->BGChanged = true;
            UpdateExtBorders(manager->ExtendedBorders());
            if (!Engine().FormAnimationActive) {
                // A maximised child covers the client area and shares the frame's menu line, so
                // the frame only repaints its non-client part and the child is invalidated. While
                // a form animation runs nothing is redrawn here.
                ui::Form* maxChild = IsMDIFrame() && ActiveMDIChildMaximized(Form->ClientHandle())
                                         ? Form->ActiveMDIChild()
                                         : nullptr;
                if (maxChild && maxChild->HandleAllocated()) {
                    SendMessageW(h, WM_NCPAINT, 0, 0);
                    InvalidateRect(maxChild->HandleIfAllocated(), nullptr, TRUE);
                } else {
                    const UINT flags = RDW_FRAME | RDW_UPDATENOW | RDW_NOCHILDREN | RDW_ERASE | RDW_INVALIDATE;
                    RedrawWindow(h, nullptr, nullptr, flags);
                    // RDW_NOCHILDREN kept the MDI client window out of the redraw above, so it
                    // needs one of its own.
                    if (IsMDIFrame() && Form->ClientHandle())
                        RedrawWindow(Form->ClientHandle(), nullptr, nullptr, flags);
                }
            }
        }
        ApplyGlobalColor();
        if (MDIForm)
            MDIForm->ConnectToClient();
        // Cleared before the adapter passes the refresh on, so that a control asking scIsUpdating
        // meanwhile gets 0 and paints.
        FCommonData->FUpdating = false;
        PassToAdapter(message);
        UpdateExBordersPos(true, 255);
        return;
    case scGetProvider:
        message.Result = reinterpret_cast<LRESULT>(static_cast<FormSkinProvider*>(this));
        return;
    // A flag of 1 starts updating and marks the picture stale, because the form may change while
    // it is held; any other flag ends it.
    case scSetUpdating:
        FCommonData->FUpdating = FlagOf(message.WParam) == 1;
        if (FCommonData->FUpdating)
            FCommonData->BGChanged = true;
        return;
    case scSetUrgentPainting:
        HandleCommonMessage(message, FCommonData.get());
        // The flag is read after the common handler has dealt with the command; if it is set, the
        // cached picture is painted now instead of at the next paint.
        if (FCommonData->UrgentPainting)
            PaintFormCache();
        return;
    case scIsUpdating:
        // Children wait only when all three hold. During a form animation, or when the form paints
        // without a cached picture, the answer is 0 even with FUpdating set.
        message.Result =
            !Engine().FormAnimationActive && FCommonData->NeedsCachePaint() && FCommonData->FUpdating ? 1 : 0;
        return;
    case scRepaint:
        // The manager's broadcast after an activation: a modal form's border window may have been
        // pushed behind another window.
        if (Form->Modal())
            UpdateExBordersPos(false, 255);
        return;
    case scIsTextured: {
        const SectionData* s = FCommonData->Section();
        // Any share of gradient or image counts: 0 and 30 give 1, 0 and 0 give 0, and so does a
        // missing section. The answer goes into LParam too, for senders that read it there.
        message.Result = s && s->GradientPercent + s->ImagePercent > 0 ? 1 : 0;
        message.LParam = message.Result;
        return;
    }
    case scGetBgColor:
        message.Result = LRESULT(FormColor());
        return;
    case scControlCreated:
        if (Adapter && !Form->HasState(core::csLoading)) {
            auto* control = reinterpret_cast<ui::WinControl*>(message.LParam);
            // Without a control in LParam the whole form is gone through.
            Adapter->AddAllItems(control ? control : Form);
        }
        return;
    // Works as a pair with scAfterScroll: painting is switched off for the move when the
    // background depends on position, and afterwards the window and its children are redrawn
    // whole, as nothing was drawn in between. Both cases test the same condition, so the lock
    // count stays even.
    case scBeforeScroll:
        if (FCommonData->RepaintIfMoved() && h)
            SendMessageW(h, WM_SETREDRAW, 0, 0);
        return;
    case scAfterScroll:
        if (FCommonData->RepaintIfMoved() && h) {
            SendMessageW(h, WM_SETREDRAW, 1, 0);
            RedrawWindow(h, nullptr, nullptr,
                         RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_ERASE | RDW_INVALIDATE);
        }
        return;
    case scUpdateExBorders:
        UpdateExBordersPos(false, 255);
        return;
    default:
        return;
    }
}

// Window messages of a skinned form; NewWndProc has made sure that Form is there. MDIMessage may
// take a message first. After that each case decides whether the previous handler runs, and
// whether before or after the skin's own work; a case without CallOld keeps the message from it.
void TsSkinProvider::SkinnedMessage(ui::Message& message)
{
    if (MDIMessage(message))
        return;
    HWND h = Form->HandleAllocated() ? Form->HandleIfAllocated() : nullptr;
    switch (message.Msg) {
    case WM_CREATE:
        CallOld(message);
        PrepareForm();
        return;
    case WM_NCCREATE:
        CallOld(message);
        // A child is prepared at its first activation once it shows, inside its skinned frame.
        if (!IsMDIChildForm())
            PrepareForm();
        return;
    case WM_SIZE:
        SizeMessage(message);
        return;
    case WM_SIZING:
    case ui::CM_ACTIVATE:
        CallOld(message);
        UpdateExBordersPos(false, 255);
        return;
    case WM_EXITSIZEMOVE:
        CallOld(message);
        if (m_borderForm) {
            // Moving or sizing this form can leave the border windows of other skinned windows out
            // of place: the registered forms and the dialogs the manager's hook skinned (no forms,
            // so not registered) place theirs again.
            for (ui::Form* skinned : std::vector<ui::Form*>(SkinnedForms()))
                if (skinned->HandleAllocated())
                    SendAcMessage(skinned->HandleIfAllocated(), scRepaint, 0);
            for (HWND hooked : ProviderWindows())
                if (IsWindow(hooked))
                    SendAcMessage(hooked, scRepaint, 0);
            if (Form->Modal())
                UpdateExBordersPos(false, 255);
        }
        return;
    case WM_MOVE:
        FreeButtonTimers();
        CallOld(message);
        UpdateExBordersPos(false, 255);
        return;
    case WM_NCPAINT:
        // While the frame fades in, the screen shows its picture with the children in it; a child's
        // own frame is painted skinned by the redraw that ends the fade.
        if (!FDrawNonClientArea || (IsMDIChildForm() && Engine().FormAnimationActive)) {
            CallOld(message);
            return;
        }
        if (h && IsIconic(h))
            FCommonData->BGChanged = true;
        // Until the skinned frame can be painted the message ends here without the previous
        // handler, so that the plain system frame does not flash up.
        if (fAnimating || !Form->Showing() || HasState(core::csLoading) || !SystemMenu)
            return;
        if (!Adapter)
            CreateCtrlAdapter();
        // No cached picture yet means a first paint, so the border window is settled before the
        // frame is painted.
        if (SkinManager* manager = FCommonData->GetSkinManager();
            manager && (!FCommonData->CacheBmp() || FCommonData->CacheBmp()->Empty()))
            UpdateExtBorders(manager->ExtendedBorders());
        HandleNCPaint();
        message.Result = 0;
        return;
    case WM_PAINT:
        if (Form->ControlState() & ui::csPaintCopy) {
            CallOld(message);
            return;
        }
        if (m_borderForm && !fAnimating && !IsWindowVisible(BorderWindow()))
            UpdateExBordersPos(false, 255);
        // A form not showing yet goes on to the previous handler also without extended borders or
        // alpha blending: swallowed, its update region would stay invalid and the system would send
        // WM_PAINT again at once, for as long as the form is not showing.
        if (!Form->Showing()) {
            CallOld(message);
        } else if (FCommonData->NeedsCachePaint()) {
            HandlePaint(message);
            // A child made while another was maximised is maximised once it has painted.
            if (ProviderState().MaxChildCreating) {
                // Cleared before SC_MAXIMIZE is sent: maximising makes the child paint again, and
                // a flag still up would send the command a second time.
                ProviderState().MaxChildCreating = false;
                if (IsMDIChildForm())
                    SendMessageW(h, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
            }
            if (IsMDIFrame() && (message.WParam || !Engine().FormAnimationActive))
                PaintMDIFrameBand(reinterpret_cast<HDC>(message.WParam));
            message.Result = 0;
        } else {
            // Invalidated with erase before BeginPaint, so that the whole client belongs to this
            // paint and BeginPaint sends WM_ERASEBKGND, which comes back through this method.
            if (FCommonData->BGChanged && !m_destroying)
                InvalidateRect(h, nullptr, TRUE);
            // The erase inside BeginPaint paints a plain client; an update without erase (or an
            // erase answered before the skin) still needs it painted, once.
            m_clientErased = false;
            PAINTSTRUCT ps{};
            BeginPaint(h, &ps);
            if (!m_clientErased && ps.hdc)
                PaintFormClient(ps.hdc);
            m_clientErased = false;
            EndPaint(h, &ps);
            message.Result = 0;
        }
        // The form's own drawing goes over what the skin painted (with an image it is in there too).
        if (Form->OnPaint && Form->Showing() && !Engine().FormAnimationActive) {
            // A DC handed over in WParam belongs to the sender, so only one fetched here is
            // released below.
            HDC dc = message.WParam ? reinterpret_cast<HDC>(message.WParam) : GetDC(h);
            if (dc) {
                // OnPaint code may leave other pens, fonts or clipping selected; saving and
                // restoring keeps that from the owner of the DC.
                const int saved = SaveDC(dc);
                Form->PaintClientTo(dc);
                RestoreDC(dc, saved);
                if (!message.WParam)
                    ReleaseDC(h, dc);
            }
        }
        return;
    case WM_ERASEBKGND:
        EraseBackground(message);
        return;
    case WM_PRINT:
        PrintForm(message);
        return;
    case WM_ACTIVATE:
        ActivateMessage(message);
        return;
    case WM_SETREDRAW:
        // Locks nest: two switch-offs need two switch-ons before the count is 0 again. A switch-on
        // too many stays at 0, so it cannot cancel a later lock. Only a WParam of exactly 1 counts
        // as switching on.
        LockCount = message.WParam == 1 ? std::max(0, LockCount - 1) : LockCount + 1;
        CallOld(message);
        return;
    case WM_SETTEXT:
        if (!h || !Form->Showing() || !FDrawNonClientArea) {
            CallOld(message);
            return;
        }
        // The default handling of WM_SETTEXT can draw the system caption at once. With composition
        // a redraw of the frame afterwards is enough; without it PlaceCaptionForm covers the
        // caption before the call and FreeCaptionForm takes the cover away after it.
        if (DwmCompositionActive()) {
            CallOld(message);
            RedrawFrame();
        } else {
            FCommonData->BGChanged = true;
            PlaceCaptionForm(false);
            CallOld(message);
            FreeCaptionForm();
            if (Form->AlphaBlend())
                SendMessageW(h, WM_NCPAINT, 0, 0);
        }
        UpdateExBordersPos(true, 255);
        return;
    case WM_SYSCOLORCHANGE:
        CallOld(message);
        UpdateMenu();
        return;
    case WM_SHOWWINDOW:
        if (!IsMDIChildForm() && h) {
            if (message.WParam == 1 && DwmCompositionActive() && !Engine().FormAnimationActive &&
                !(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_LAYERED))
                RedrawWindow(h, nullptr, nullptr, RDW_FRAME | RDW_ALLCHILDREN | RDW_INVALIDATE);
            // An LParam of 1 is SW_PARENTCLOSING, sent when the owner window is being minimised.
            // The state noted here is read again by WM_NCACTIVATE.
            if (message.LParam == 1)
                ShowAction = IsIconic(h) ? saMinimize : IsZoomed(h) ? saMaximize : saRestore;
        }
        CallOld(message);
        return;
    case WM_SETTINGCHANGE:
        FCommonData->BGChanged = true;
        m_titleBG.reset();
        CallOld(message);
        return;
    case WM_GETMINMAXINFO:
        MinMaxInfo(message);
        return;
    case WM_MEASUREITEM:
        MenuMessage(message);
        CallOld(message);
        return;
    case WM_WINDOWPOSCHANGING:
        // SetWindowRgn sends this message as well. A change of region made by the provider itself
        // must not be snapped like a move by the user.
        if (RgnChanging)
            return;
        // Snapping comes first, so that the previous handler works with the corrected position.
        SnapWindowPos(message);
        CallOld(message);
        return;
    case WM_WINDOWPOSCHANGED: {
        CallOld(message);
        FormFrame f = Frame();
        // True when a maximised form with extended borders gains fewer than 4 pixels of caption
        // height: heights of 22 and 20 give true, as 22 is below 24, while 24 and 20 give false.
        FSysExHeight = f.Zoomed && f.ExBorders && skin::CaptionHeight(f, true) < skin::CaptionHeight(f, false) + 4;
        UpdateExBordersPos(false, 255);
        return;
    }
    case WM_NOTIFY:
        CallOld(message);
        if (reinterpret_cast<NMHDR*>(message.LParam) && reinterpret_cast<NMHDR*>(message.LParam)->code == UINT(-551) &&
            Adapter)
            Adapter->AddAllItems(nullptr);
        return;
    case WM_CONTEXTMENU:
        // The popup must be hooked before the previous handler runs, since that is what shows it.
        if (TsMenuPainter* painter = MenuPainter(); painter && Form->PopupMenu())
            painter->HookPopupMenu(Form->PopupMenu(), true);
        CallOld(message);
        return;
    case WM_SETICON:
        CallOld(message);
        RedrawFrame();
        return;
    case WM_NCHITTEST:
        HitTestMessage(message);
        return;
    case WM_NCACTIVATE:
        FormActive = message.WParam != 0;
        // Treats the activations around a maximised form brought back with its owner. With
        // ShowAction at saMaximize an activation sets FUpdating and leaves the cached picture
        // alone; a deactivation only turns ShowAction to saIgnore. From then on each change clears
        // FUpdating and marks the picture stale.
        if (message.WParam != 0 || ShowAction != saMaximize) {
            FCommonData->FUpdating = ShowAction == saMaximize;
            if (ShowAction != saMaximize)
                FCommonData->BGChanged = true;
        } else {
            ShowAction = saIgnore;
        }
        if (h && Form->Showing()) {
            const bool composition = DwmCompositionActive();
            const LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
            bool covered = false;
            if (composition) {
                // Hidden for the default handling, so that the system caption never shows.
                SetWindowLongPtrW(h, GWL_STYLE, style & ~LONG_PTR(WS_VISIBLE));
            } else if (!fAnimating && (!m_borderForm || Form->Menu())) {
                PlaceCaptionForm(false);
                covered = true;
            }
            // While the show animation prepares the form nothing of it may reach the screen.
            if (fAnimating)
                SendMessageW(h, WM_SETREDRAW, 0, 0);
            if (m_borderForm && !composition && !ShowAnimation())
                ApplyFormRgn(false);
            CallOld(message);
            if (composition)
                SetWindowLongPtrW(h, GWL_STYLE, style);
            if (fAnimating)
                SendMessageW(h, WM_SETREDRAW, 1, 0);
            if (covered)
                FreeCaptionForm();
        } else {
            CallOld(message);
        }
        // A child skinned after its window was made has no system menu yet, and nothing paints its
        // frame before it has one.
        if (IsMDIChildForm() && !SystemMenu && h && IsWindowVisible(h) && Form->Showing() &&
            !Form->HasState(core::csLoading))
            PrepareForm();
        // An MDI child's activation reaches the frame's line through WM_MDIACTIVATE and WM_SIZE;
        // repainting the frame and its client window at every caption activation as well would
        // paint them twice for each click on a child.
        if (Form->HasState(core::csLoading))
            return;
        if (h && GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_LAYERED)
            SendMessageW(h, WM_NCPAINT, 0, 0);
        if (HasSkinnedBorder()) {
            // The buttons of a maximised child in the frame's line belong to the child: while the
            // child is the active window of the frame, the line keeps them active.
            if (MDIChildButtonsShown() && (message.WParam != 0 || ActiveMDIChildActive())) {
                FormActive = true;
                FLinesCount = -1;
            } else if ((message.WParam != 0) != FormActive) {
                FormActive = message.WParam != 0;
                FLinesCount = -1;
            }
        }
        // The non-client paint itself waits until the form shows.
        if (h)
            SendMessageW(h, WM_NCPAINT, 0, 0);
        UpdateExBordersPos(true, 255);
        if (SkinManager* manager = FCommonData->GetSkinManager(); manager && !manager->Designing())
            InitMenuItems(FCommonData->Skinned());
        UpdateMenuOnce();
        if (!Adapter && FCommonData->Skinned())
            CreateCtrlAdapter();
        return;
    case 0x0093:
    case ui::CM_INVALIDATE:
    case ui::CM_CONTROLLISTCHANGING:
    case WM_REGION_PROBE:
        // While the form is skinned the previous handler does not see these messages; without a
        // skin they pass through PassThroughStage to it.
        message.Result = 0;
        return;
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONUP:
    case WM_LBUTTONUP:
    case WM_NCLBUTTONDBLCLK:
    case WM_NCRBUTTONDOWN:
    case WM_NCRBUTTONUP:
    case WM_MOUSEMOVE:
    case WM_CAPTURECHANGED:
    case WM_SYSMENU_REQUEST:
        // FrameMouse tells whether it used the message; only what it leaves goes on to the
        // previous handler.
        if (!FrameMouse(message))
            CallOld(message);
        return;
    case WM_SYSCOMMAND:
        if (!MenuMessage(message))
            SysCommand(message);
        return;
    case WM_INITMENUPOPUP:
        // A high word other than 0 marks the window menu, where the size command is greyed before
        // the menu shows. The opening of an ordinary menu clears the shared mark instead.
        if (HIWORD(message.LParam))
            EnableMenuItem(reinterpret_cast<HMENU>(message.WParam), SC_SIZE, MF_BYCOMMAND | MF_GRAYED);
        else
            SkinnedMenuOpen() = false;
        CallOld(message);
        return;
    case WM_ENTERIDLE:
        message.Result = 0;
        return;
    case WM_PARENTNOTIFY:
        CallOld(message);
        if (HasState(core::csLoading) || Form->HasState(core::csLoading))
            return;
        // The low word names the event. A new child is offered to the adapter; after creation and
        // removal alike the children get scCtrlSkinState again and the scroll bars are brought up
        // to date, because the scroll range may have changed.
        if (LOWORD(message.WParam) == WM_CREATE || LOWORD(message.WParam) == WM_DESTROY) {
            if (LOWORD(message.WParam) == WM_CREATE && Adapter)
                Adapter->AddAllItems(nullptr);
            ui::Message state{SM_SKINCMD, SkinWParam(scCtrlSkinState), 1, 0};
            SendMsgToChildControls(Form, state);
            if (ListSW && FDrawNonClientArea)
                ListSW->UpdateScrollInfo(true);
        }
        return;
    case WM_ENTERMENULOOP:
        // scSkinRemoved reads this flag and leaves the window region in place while a menu is
        // open.
        InMenu = true;
        CallOld(message);
        return;
    case WM_EXITMENULOOP:
        InMenu = false;
        CallOld(message);
        return;
    case WM_MOUSELEAVE:
    case ui::CM_MOUSELEAVE:
        SetHotCode(0, true);
        CallOld(message);
        return;
    case WM_PRINTCLIENT:
    case ui::CM_RECREATEWND:
        return;
    case ui::CM_VISIBLECHANGED:
        VisibleMessage(message);
        UpdateExBordersPos(message.WParam == 1, 255);
        // A hidden form gives up its cached picture and button timers; the picture is made again
        // when it is next needed. A form being destroyed is left to the destructor.
        if (message.WParam == 0 && !IsDestroying(Form)) {
            FCommonData->EmptyCacheBmp();
            FreeButtonTimers();
        }
        else if (message.WParam && Form->Parent())
            NotifyChildControls(Form);
        return;
    case ui::CM_ENABLEDCHANGED:
        CallOld(message);
        if (FDrawNonClientArea && h) {
            FCommonData->BGChanged = true;
            SendMessageW(h, WM_NCPAINT, 0, 0);
        }
        return;
    case ui::CM_COLORCHANGED:
        // Without a custom colour the skin section paints the form, so a change of its colour ends
        // here, including one made by ApplyGlobalColor.
        if (!FCommonData->CustomColor())
            return;
        if (!Form->HasState(core::csLoading))
            FCommonData->BGChanged = true;
        CallOld(message);
        return;
    case ui::CM_MOUSEENTER:
        CallOld(message);
        for (int i = 0; i < Form->ControlCount(); ++i) {
            ui::Control* c = Form->Controls(i);
            // LParam names the control the mouse has entered. Any other speed button that still
            // believes the mouse is above it gets the leave it missed, or it would stay
            // highlighted.
            if (LPARAM(c) != message.LParam && SpeedButtonMouseAbove(c))
                c->Perform(ui::CM_MOUSELEAVE, 0, 0);
        }
        return;
    case ui::CM_MENUCHANGED:
        // Only a visible window needs the mark; a hidden one has no menu line on screen to bring
        // up to date.
        if (h && IsWindowVisible(h))
            MenuChanged = true;
        CallOld(message);
        return;
    case ui::CM_SHOWINGCHANGED:
        CallOld(message);
        // Done after the previous handler, when the form's shown state has been carried out and
        // its controls can be taken in together with the scroll bars.
        if (Adapter)
            Adapter->AddAllItems(Form);
        UpdateFormScrollWrapper(ListSW);
        return;
    case ui::CM_CONTROLLISTCHANGE: {
        CallOld(message);
        auto* control = reinterpret_cast<ui::Control*>(message.WParam);
        if (!control)
            return;
        if (auto* w = dynamic_cast<ui::WinControl*>(control)) {
            // The adapter gets the control before the state command is sent, so that a wrapper it
            // makes is already in place when the command arrives.
            if (Adapter)
                Adapter->AddNewItem(w);
            ui::Message state{SM_SKINCMD, SkinWParam(scCtrlSkinState), 1, 0};
            SendMsgToChildControls(w, state);
        }
        // Controls with and without a window both get the command themselves; the children of a
        // window control have received it just before.
        control->Perform(SM_SKINCMD, SkinWParam(scCtrlSkinState), 1);
        return;
    }
    case ui::CM_MOUSEWHEEL:
        CallOld(message);
        ForwardMouseWheel(message);
        return;
    default:
        CallOld(message);
        return;
    }
}

} // namespace skin
