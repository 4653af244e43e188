/*
 * Decides which windows of the GUI thread get skinned, and keeps the providers made for them. The
 * hook procedure is the entry: window creation leads to the popup-menu wrapper, activation to
 * SkinActivatedWnd, and destruction to a sweep of finished dialogs. An activated form gets a
 * provider that it owns itself. A standard dialog gets an ownerless one, whose InitSkin builds the
 * frame wrapper first and then walks the child windows, choosing a wrapper for each by class name
 * and style bits. Both kinds share one list, where a leaving provider only has its slot nulled, so
 * code reading the list must expect null entries.
 */
#include "skin/windows/dialogs/dialogskin.h"

#include "core/exception.h"
#include "skin/engine/data/command.h"
#include "skin/engine/painting/formutils.h"
#include "skin/engine/manager/skinablemenus.h"
#include "skin/engine/painting/skinnedforms.h"
#include "skin/windows/dialogs/dialogwnd.h"
#include "skin/windows/form/mnuwnd.h"
#include "skin/windows/form/skinprovider.h"
#include "skin/windows/wrappers/spinwnd.h"
#include "ui/wincontrol.h"

#include <cwctype>

namespace skin {
namespace {

struct DialogUnit {
    std::vector<TacProvider*> providers;
    POINT position{-1, -1};
};

// The state is built on the first call, so callers do not depend on the order in which static
// objects of other units are initialised.
DialogUnit& Unit()
{
    static DialogUnit unit;
    return unit;
}

bool SkinAware(HWND wnd) { return AskAcMessage(wnd, scIsSkinAware); }

// An invalid handle yields thread id 0, which matches no running thread, so the answer is then
// false.
bool OwnThread(HWND wnd) { return GetWindowThreadProcessId(wnd, nullptr) == GetCurrentThreadId(); }

// Window class names ignore case, so they are lowered here and compared with lower-case literals.
core::String LowerClassName(HWND wnd)
{
    core::String name = WndClassName(wnd);
    for (char16_t& c : name)
        c = char16_t(std::towlower(wchar_t(c)));
    return name;
}

// Raises the wrappers' dialog-mode flag for the scope of one creation.
class DialogModeScope {
public:
    DialogModeScope() { SetDialogModeFlag(true); }
    // Clearing in the destructor covers every way out of AddControl, its early returns and
    // exceptions included.
    ~DialogModeScope() { SetDialogModeFlag(false); }
    DialogModeScope(const DialogModeScope&) = delete;
    DialogModeScope& operator=(const DialogModeScope&) = delete;
};

// Nulling instead of erasing keeps the vector's size and iterators valid, so a provider may be
// deleted while FreeDestroyedProviders is looping over the list.
void SetSlotToNull(TacProvider* provider)
{
    for (TacProvider*& p : Unit().providers)
        if (p == provider)
            p = nullptr;
}

void WrapPopupMenu(HWND wnd)
{
    SkinManager* manager = DefaultManager();
    if (!wnd || !manager || WndClassName(wnd) != u"#32768" || DwmCompositionActive() || !manager->SkinnedPopups() ||
        SkinAware(wnd))
        return;
    // The wrapper frees itself when its window goes.
    std::unique_ptr<TacMnuWnd> w = TacMainWnd::Create<TacMnuWnd>(wnd, nullptr, manager, u"MAINMENU", false);
    w->CtrlHandle = wnd;
    // From here the array holds a raw pointer; the unique_ptr only guarded the wrapper until this
    // hand-over.
    TacMnuArray().push_back(w.release());
}

} // namespace

std::vector<TacProvider*>& ProviderList() { return Unit().providers; }
POINT& DialogPosition() { return Unit().position; }

// ---- Small routines ----

core::String WndClassName(HWND wnd)
{
    wchar_t buffer[128] = {};
    // A null window or a failed call gives an empty string, and a longer class name is cut to 127
    // characters plus the terminator.
    const int n = wnd ? GetClassNameW(wnd, buffer, 128) : 0;
    return core::String(reinterpret_cast<const char16_t*>(buffer), size_t(n > 0 ? n : 0));
}

// The window must not be null: GetTopWindow(null) returns the topmost top-level window, and the
// loop would then send to windows outside any parent.
void SendToChildWindows(HWND wnd, const ui::Message& message)
{
    for (HWND child = GetTopWindow(wnd); child; child = GetWindow(child, GW_HWNDNEXT))
        SendMessageW(child, message.Msg, message.WParam, message.LParam);
}

// Searches depth first and stops at the first match. The name passed in must be lower case,
// because only the window's side is lowered.
bool HasChildOfClass(HWND wnd, core::StringView className)
{
    for (HWND child = GetTopWindow(wnd); child; child = GetWindow(child, GW_HWNDNEXT))
        if (LowerClassName(child) == className || HasChildOfClass(child, className))
            return true;
    return false;
}

int VisibleDialogsCount()
{
    int n = 0;
    for (TacProvider* p : Unit().providers)
        n += p && p->ListSW && IsWindowVisible(p->ListSW->CtrlHandle);
    return n;
}

// Matches on CtrlHandle, which InitSkin sets and InitForm does not, so form providers are not
// found by their window. Pass a real handle, since a null one would match a form provider.
TacProvider* FindDialogProvider(HWND wnd)
{
    for (TacProvider* p : Unit().providers)
        if (p && p->CtrlHandle == wnd)
            return p;
    return nullptr;
}

// The class library has no MDI forms yet; the form of the window itself is the only match.
ui::Form* FindFormOfHandle(HWND wnd) { return dynamic_cast<ui::Form*>(ui::WinControl::FindControl(wnd)); }

// ---- The hook ----

LRESULT CALLBACK CBTHookProc(int code, WPARAM wparam, LPARAM lparam)
{
    // The rest of the hook chain runs first and its result is returned unchanged, so this
    // procedure itself never blocks a creation, activation or destruction.
    const LRESULT result = CallNextHookEx(DialogHookHandle(), code, wparam, lparam);
    try {
        HWND wnd = reinterpret_cast<HWND>(wparam);
        switch (code) {
        case HCBT_CREATEWND:
            if (wnd && OwnThread(wnd))
                WrapPopupMenu(wnd);
            break;
        case HCBT_DESTROYWND:
            // The window in wparam still exists at this point. The sweep frees dialogs whose
            // wrappers are already marked Destroyed, whichever window is going now.
            FreeDestroyedProviders();
            break;
        case HCBT_ACTIVATE:
            if (wnd && IsWindow(wnd) && OwnThread(wnd))
                SkinActivatedWnd(wnd);
            break;
        }
    } catch (...) {
        // An exception must not unwind through the system code that called the hook, so it ends
        // here.
        core::HandleException();
    }
    return result;
}

// True means the window was chosen for skinning, even if InitSkin then failed and the provider was
// deleted. A window that is already skin-aware or has a dialog provider is refused, so repeated
// activation does not add a second one.
bool SkinActivatedWnd(HWND wnd)
{
    SkinManager* manager = DefaultManager();
    if (!manager || SkinAware(wnd) || FindDialogProvider(wnd))
        return false;
    const TacSkinningRules rules = manager->SkinningRules();
    if (ui::Form* form = FindFormOfHandle(wnd)) {
        if (form->Tag() == -98)
            return false;
        // Forms share the class library's window classes: the form's own class name stands where
        // its window class would name it.
        const core::String cls = form->ClassName();
        if (cls == u"TApplication" || cls == u"TQRStandardPreview" || cls == u"TfcPopup")
            return false;
        const bool messageForm = cls == u"TMessageForm";
        // Message forms follow the dialog rule although they are forms: with only srStdForms set,
        // a TMessageForm stays plain while other forms are skinned.
        if (!(rules & SkinningRuleBit(messageForm ? srStdDialogs : srStdForms)))
            return false;
        auto* provider = new TacProvider(form); // owned by the form
        Unit().providers.push_back(provider);
        provider->InitForm(form);
        if (messageForm && provider->sp)
            provider->sp->SetMakeSkinMenu(false);
        // The children of an MDI frame are activated inside its client window, never through the
        // hook: they get their providers with the frame's.
        if (form->FormStyle() == ui::fsMDIForm)
            for (int i = 0; i < form->MDIChildCount(); ++i) {
                ui::Form* child = form->MDIChildren(i);
                if (!child || SkinAware(child->Handle()))
                    continue;
                auto* childProvider = new TacProvider(child); // owned by the child
                Unit().providers.push_back(childProvider);
                childProvider->InitForm(child);
            }
        return true;
    }
    if (WndClassName(wnd) != u"#32770" || !(rules & SkinningRuleBit(srStdDialogs)))
        return false;
    // A second dialog over a skinned one is skinned only when it carries a tool bar (a file dialog).
    if (VisibleDialogsCount() > 0 && !HasChildOfClass(wnd, u"toolbarwindow32"))
        return false;
    auto* provider = new TacProvider(nullptr);
    Unit().providers.push_back(provider);
    // InitSkin can fail only in its walk over the child windows. With no owner to free it, the
    // provider has to be deleted here.
    if (!provider->InitSkin(wnd))
        delete provider;
    return true;
}

// Can be called repeatedly: with an active manager a live wrapper is kept and one marked Destroyed
// is replaced. Otherwise the wrapper is freed before the flat scroll bars are initialised again.
// Both flat scroll bar functions are optional, hence the null tests.
void SyncDialogWnd(HWND wnd, std::unique_ptr<TacDialogWnd>& dialogWnd)
{
    SkinManager* manager = DefaultManager();
    const WindowSkinningFunctions& api = WindowSkinningApi();
    if (manager && manager->Active()) {
        if (api.UninitializeFlatSB)
            api.UninitializeFlatSB(wnd);
        if (dialogWnd && dialogWnd->Destroyed)
            dialogWnd.reset();
        if (!dialogWnd) {
            dialogWnd = TacMainWnd::Create<TacDialogWnd>(wnd, nullptr, manager, u"DIALOG", false);
            dialogWnd->CtrlHandle = wnd;
        }
    } else {
        dialogWnd.reset();
        if (api.InitializeFlatSB)
            api.InitializeFlatSB(wnd);
    }
}

void FreeDestroyedProviders()
{
    // The Destroyed flag stays set: the freed wrapper then leaves the dead window alone.
    for (TacProvider*& p : Unit().providers)
        if (p && p->ListSW && p->ListSW->Destroyed) {
            TacProvider* dead = p;
            // The slot is emptied before the delete, so a nested sweep started by the destruction
            // cannot reach the same provider again.
            p = nullptr;
            delete dead;
        }
}

void ReleaseProviders()
{
    std::vector<TacProvider*> list;
    // Swapping first lets the destructors run SetSlotToNull on the now empty unit list, not on the
    // vector being walked. Form providers are dropped from the list but stay alive, since their
    // forms own them.
    list.swap(Unit().providers);
    for (TacProvider* p : list)
        if (p && !p->Owner())
            delete p;
}

// ---- TacProvider ----

TacProvider::TacProvider(core::Component* owner) : core::Component(owner) {}

TacProvider::~TacProvider()
{
    SetSlotToNull(this);
    if (sp)
        return; // the form frees its skin provider
    // Child wrappers go before the frame wrapper of the dialog that contains them.
    acSkinnedCtrls.clear();
    ListSW.reset();
}

void TacProvider::InitForm(ui::Form* form)
{
    sp = new TsSkinProvider(form);
    sp->Form = form;
    // C++ does not run this step by itself after the constructor, and Form has to be assigned
    // before it.
    sp->AfterConstruction();
    if (DwmCompositionActive()) {
        if (!sp->Adapter)
            sp->Loaded();
        // HandleIfAllocated keeps this from creating a window just to repaint it. Setting
        // WS_VISIBLE in the style bits shows nothing by itself, so the full redraw, frame and
        // children included, follows.
        if (HWND h = form->HandleIfAllocated()) {
            SetWindowLongW(h, GWL_STYLE, GetWindowLongW(h, GWL_STYLE) | WS_VISIBLE);
            RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
        }
    }
    sp->SetMakeSkinMenu(false);
}

// The handle is stored first, so an activation arriving during the later steps finds this provider
// in the list. Returns true without skinning when a wrapper already exists or no active manager is
// there.
bool TacProvider::InitSkin(HWND handle)
{
    CtrlHandle = handle;
    acSkinnedCtrls.clear();
    SkinManager* manager = DefaultManager();
    if (ListSW || !manager || !manager->Active())
        return true;
    BiDiLeft = (GetWindowLongW(handle, GWL_EXSTYLE) & WS_EX_LEFTSCROLLBAR) != 0;
    const core::String cls = WndClassName(handle);
    if (cls == u"#32770" || cls == u"TMessageForm") {
        // The frame wrapper must exist before the child walk, because AddControl takes the manager
        // from it and clears its paint flag.
        SyncDialogWnd(CtrlHandle, ListSW);
        if (ListSW)
            ListSW->Provider = this;
    }
    const POINT at = DialogPosition();
    // One coordinate other than -1 is enough to move the dialog: (-1, 200) places it at x = -1, y
    // = 200. The zero size is ignored through SWP_NOSIZE. Without SWP_NOZORDER, the null second
    // argument means HWND_TOP, so the dialog also goes to the top of the Z order.
    if (at.x != -1 || at.y != -1)
        SetWindowPos(CtrlHandle, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOREDRAW | SWP_NOOWNERZORDER);
    if (!InitHwndControls(CtrlHandle)) {
        SetSlotToNull(this);
        return false;
    }
    if (ListSW)
        ListSW->InitParams();
    SendAcMessage(CtrlHandle, scSkinLoaded, LPARAM(manager));
    return true;
}

bool TacProvider::InitHwndControls(HWND hwnd)
{
    for (HWND child = GetTopWindow(hwnd); child; child = GetWindow(child, GW_HWNDNEXT)) {
        // Descendants are handled before the child itself, so inner controls are wrapped ahead of
        // their containers.
        if (!InitHwndControls(child))
            return false;
        if ((GetWindowLongW(child, GWL_STYLE) & WS_CHILD) && !AddControl(child))
            return false;
    }
    return true;
}

TacMainWnd* TacProvider::FindCtrlInList(HWND hwnd) const
{
    for (const std::unique_ptr<TacMainWnd>& w : acSkinnedCtrls)
        if (w && w->CtrlHandle == hwnd)
            return w.get();
    return nullptr;
}

// Picks a wrapper name and skin section from the class and style, then creates the wrapper through
// the registered factory. True means the walk may go on, not that something was wrapped: unknown
// classes, unregistered wrapper names and windows already skin-aware also give true.
bool TacProvider::AddControl(HWND handle)
{
    if (SkinAware(handle))
        return true;
    DialogModeScope dialogMode;
    const core::String cls = LowerClassName(handle);
    const DWORD style = DWORD(GetWindowLongW(handle, GWL_STYLE));
    SkinManager* manager = ListSW && ListSW->SkinData ? ListSW->SkinData->GetSkinManager() : DefaultManager();
    const auto paintAllowed = [this] {
        if (ListSW)
            ListSW->FWMPaintForbidden = false;
    };
    const char16_t* wrapper = nullptr;
    const char16_t* section = u"CHECKBOX";
    // When false, the UpdateGeometry call is skipped; the wrapper is still stored in the list.
    bool record = true;
    if (cls == u"static") {
        // Tests on the low style bits. SS_ICON (3) passes the first and SS_BITMAP (14) the second,
        // so both get the icon wrapper. Plain text (0) gets the static wrapper. SS_OWNERDRAW (13),
        // SS_GRAYRECT (5) and SS_WHITERECT (6) stay unwrapped.
        if ((style & 3) == 3 || (style & 14) == 14)
            wrapper = u"TacIconWnd";
        else if (!((style & 13) == 13 || (style & 31) == 5 || (style & 31) == 6))
            wrapper = u"TacStaticWnd";
    } else if (cls == u"#32770") {
        wrapper = u"TacTransPanelWnd";
    } else if (cls == u"tpanel" || cls == u"tsilentpaintpanel") {
        wrapper = u"TacDlgPanelWnd", section = u"PANEL", record = false;
    } else if (cls == u"button") {
        // The group box (7) must be tested first, as it would also pass the next test. Check and
        // radio types 2 to 6 have a bit of 6 set; BS_AUTORADIOBUTTON (9) has none and needs its
        // own test. Push buttons (0 and 1) fall through to the last branch.
        if ((style & 7) == 7)
            wrapper = u"TacGroupBoxWnd", section = u"GROUPBOX";
        else if ((style & 6) != 0 || (style & 9) == 9)
            wrapper = u"TacCheckBoxWnd";
        else
            wrapper = u"TacBtnWnd", section = u"BUTTON";
    } else if (cls == u"combobox" || cls == u"comboboxex32") {
        wrapper = u"TacComboBoxWnd", section = u"COMBOBOX";
        paintAllowed();
    } else if (cls == u"combolbox") {
        wrapper = u"TacEditWnd", section = u"COMBOBOX";
        paintAllowed();
    } else if (cls == u"scrollbar") {
        wrapper = u"TacSizerWnd";
    } else if (cls == u"systabcontrol32") {
        // Tab controls with TCS_OWNERDRAWFIXED (0x2000) draw their own tabs and are left
        // unwrapped.
        if (!(style & 0x2000))
            wrapper = u"TacTabControlWnd", section = u"PAGECONTROL";
    } else if (cls == u"syslistview32") {
        wrapper = u"TacListViewWnd", section = u"EDIT";
    } else if (cls == u"msctls_updown32") {
        wrapper = u"TacSpinWnd", section = u"SPEEDBUTTON_SMALL";
    } else if (cls == u"listbox") {
        wrapper = u"TacEditWnd", section = u"EDIT";
    } else if (cls == u"link window" || cls == u"syslink") {
        wrapper = u"TacLinkWnd";
    } else if (cls == u"toolbarwindow32") {
        wrapper = u"TacToolBarWnd", section = (style & 0x200) ? u"BAR" : u"CHECKBOX";
    } else if (cls == u"edit") {
        // The paint flag is cleared for a hidden edit too, although only a visible one is wrapped.
        paintAllowed();
        if (IsWindowVisible(handle))
            wrapper = u"TacEditWnd", section = u"EDIT";
    } else if (cls == u"systreeview32") {
        wrapper = u"TacTreeViewWnd", section = u"EDIT";
    } else if (cls.find(u"shbrowseforfolder") != core::String::npos) {
        wrapper = u"TacTransPanelWnd";
    }
    if (!wrapper)
        return true;
    WrapperFactory make = FindWrapperClass(wrapper);
    if (!make)
        return true;
    std::unique_ptr<TacMainWnd> w = make(handle, nullptr, manager, section, true);
    if (!w)
        return true;
    if (auto* spin = dynamic_cast<TacSpinWnd*>(w.get()))
        spin->lOffset = 2;
    if (record)
        w->UpdateGeometry();
    // The provider owns the wrapper from here and frees it in its destructor or at the next
    // InitSkin.
    acSkinnedCtrls.push_back(std::move(w));
    return true;
}

// ---- Registration ----

void InitDialogSkinning()
{
    SetDialogSkinningHooks({CBTHookProc, ClearMnuArray, ReleaseProviders, SkinActivatedWnd});
    SetProviderWindowsSource([] {
        std::vector<HWND> out;
        // The handles are collected anew on each call, and wrappers marked Destroyed are left out
        // because their windows are gone.
        for (TacProvider* p : Unit().providers)
            if (p && p->ListSW && !p->ListSW->Destroyed)
                out.push_back(p->ListSW->CtrlHandle);
        return out;
    });
}

void DoneDialogSkinning()
{
    // The manager's callbacks are withdrawn before the lists are emptied, so it cannot call back
    // into state that is being torn down.
    SetDialogSkinningHooks({});
    SetProviderWindowsSource(nullptr);
    ClearMnuArray();
    ReleaseProviders();
    Unit().providers.shrink_to_fit();
    TacMnuArray().shrink_to_fit();
}

// Counts only what is listed: null slots are skipped, and a form provider still alive after
// ReleaseProviders no longer appears.
DialogSkinningCounts LiveDialogSkinningCounts()
{
    DialogSkinningCounts c;
    for (TacProvider* p : Unit().providers)
        if (p) {
            ++c.Providers;
            c.DialogWrappers += p->ListSW != nullptr;
        }
    for (TacMnuWnd* m : TacMnuArray())
        c.MenuWrappers += m != nullptr;
    return c;
}

} // namespace skin
