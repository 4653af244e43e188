// The wrapper root: attachment, detachment, the common messages and the start-up bindings.
#include "skin/windows/wrappers/mainwnd.h"

#include "core/exception.h"
#include "skin/engine/base/methodchain.h"
#include "skin/engine/painting/formutils.h"
#include "skin/engine/painting/glow.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/windows/wrappers/sbutils.h"
#include "skin/windows/wrappers/scrollwnd.h"
#include "skin/windows/wrappers/combownd.h"
#include "skin/windows/wrappers/editwnd.h"
#include "skin/windows/wrappers/tabwnd.h"
#include "skin/windows/wrappers/wrapperkit.h"
#include "ui/control.h"

#include <map>
#include <unordered_map>

namespace skin {

namespace {

// Ties wrapper objects to windows: messages of a wrapped window are routed to its wrapper, and
// detaching undoes this. Where a control or a provider's form can be chained, AttachWrapper adds a
// link to its window method; any other window gets WrapperWndProc as its procedure. Both ways end
// in acWndProc, which answers skin commands and hands the rest to CallPrevWndProc. The window
// property named here leads from a handle back to the wrapper, and PassThroughs serves windows
// whose wrapper has left. InitWindowWrappers fills the bound functions and the class registry,
// DoneWindowWrappers empties them.
constexpr wchar_t kWrapperProp[] = L"ACSBSC";

struct Libraries {
    HMODULE user32 = nullptr;
    HMODULE comctl32 = nullptr;
};
Libraries g_libraries;
bool g_dialog_mode = false;
bool g_adapter_removing = false;

// The map is built at the first call, so a registration works however early it runs.
std::map<core::String, WrapperFactory>& Factories()
{
    static std::map<core::String, WrapperFactory> factories;
    return factories;
}

// Raw windows whose wrapper let go while another subclass sat on top of it: the subclassing
// procedure stays in their chain and passes everything to the procedure it replaced until
// WM_NCDESTROY.
std::unordered_map<HWND, WNDPROC>& PassThroughs()
{
    static std::unordered_map<HWND, WNDPROC> windows;
    return windows;
}

// Tries three receivers in turn: the attached wrapper, the procedure kept in PassThroughs, and the
// system default. NewWndProcInstance is set for subclassed windows only, so a wrapper chained into
// a control's method, which also sets the property, is never entered from here.
LRESULT CALLBACK WrapperWndProc(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    TacMainWnd* w = GetWrapper(wnd);
    if (w && w->NewWndProcInstance && w->CtrlHandle == wnd) {
        ui::Message m{msg, wparam, lparam, 0};
        try {
            // An exception must not unwind through the system code that called this procedure.
            // After one, the result set so far is returned, 0 when there was none.
            w->acWndProc(m);
        } catch (...) {
            core::HandleException();
        }
        return m.Result;
    }
    auto it = PassThroughs().find(wnd);
    if (it == PassThroughs().end())
        return DefWindowProcW(wnd, msg, wparam, lparam);
    // Copied first because the erase below invalidates the iterator. The entry goes with the
    // window's last message, as Windows may give the same handle value to a new window.
    WNDPROC previous = it->second;
    if (msg == WM_NCDESTROY)
        PassThroughs().erase(it);
    return CallWindowProcW(previous, wnd, msg, wparam, lparam);
}

// Null when the library did not load or lacks the function, so callers test the pointer before a
// call.
template <class Fn> Fn Bind(HMODULE module, const char* name)
{
    return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// A provider's skin state chains into the provider's form.
ui::Control* ProviderFormOf(core::Object* owner)
{
    auto* component = dynamic_cast<core::Component*>(owner);
    if (!component || component->ClassName() != core::String(u"TsSkinProvider"))
        return nullptr;
    return dynamic_cast<ui::Control*>(component->Owner());
}

bool ControlDestroying(ui::Control* control) { return control && IsDestroying(control); }

} // namespace

WindowSkinningFunctions& WindowSkinningApi()
{
    static WindowSkinningFunctions functions;
    return functions;
}

void InitWindowWrappers()
{
    // Each load raises the library's reference count, which DoneWindowWrappers lowers again. A
    // failed load leaves a null handle and thereby null functions.
    g_libraries.user32 = LoadLibraryW(L"user32.dll");
    g_libraries.comctl32 = LoadLibraryW(L"comctl32.dll");
    WindowSkinningFunctions& api = WindowSkinningApi();
    api.GetScrollBarInfo = Bind<decltype(api.GetScrollBarInfo)>(g_libraries.user32, "GetScrollBarInfo");
    api.InitializeFlatSB = Bind<decltype(api.InitializeFlatSB)>(g_libraries.comctl32, "InitializeFlatSB");
    api.UninitializeFlatSB = Bind<decltype(api.UninitializeFlatSB)>(g_libraries.comctl32, "UninitializeFlatSB");
    RegisterWrapperClass(u"TacMainWnd", MakeWrapperOf<TacMainWnd>);
    RegisterWrapperClass(u"TacScrollWnd", MakeWrapperOf<TacScrollWnd>);
    RegisterWrapperClass(u"TacEditWnd", MakeWrapperOf<TacEditWnd>);
    RegisterWrapperClass(u"TacComboListWnd", MakeWrapperOf<TacComboListWnd>);
    RegisterSimpleWrapperClasses();
    RegisterCompositeWrapperClasses();
}

void DoneWindowWrappers()
{
    // The pointers are dropped before their libraries are freed, so none is left pointing into an
    // unloaded module.
    WindowSkinningApi() = {};
    Factories().clear();
    if (g_libraries.comctl32)
        FreeLibrary(g_libraries.comctl32);
    if (g_libraries.user32)
        FreeLibrary(g_libraries.user32);
    g_libraries = {};
}

bool DialogModeFlag() { return g_dialog_mode; }
void SetDialogModeFlag(bool value) { g_dialog_mode = value; }
bool AdapterRemovingAll() { return g_adapter_removing; }
void SetAdapterRemovingAll(bool value) { g_adapter_removing = value; }

// A name registered again replaces the earlier factory.
void RegisterWrapperClass(core::StringView name, WrapperFactory factory) { Factories()[core::String(name)] = factory; }

WrapperFactory FindWrapperClass(core::StringView name)
{
    auto it = Factories().find(core::String(name));
    return it == Factories().end() ? nullptr : it->second;
}

// ---- TacMainWnd ----

TacMainWnd::TacMainWnd(HWND handle, TsCommonData* skinData, skin::SkinManager* manager)
    : CtrlHandle(handle), SkinManager(manager)
{
    // Without a handle SkinData stays null; Create then skips Construct as well, and Unhook has
    // nothing to do.
    if (!handle)
        return;
    // Skin data handed in stay the caller's, and a manager passed explicitly wins over theirs.
    if (skinData) {
        SkinData = skinData;
        if (!SkinManager)
            SkinManager = skinData->GetSkinManager();
    } else {
        // SkinData is only a plain pointer to the state owned by m_own_data. That member dies
        // after the destructor's body, so Unhook can still use it.
        OwnSkinData = true;
        m_own_data = std::make_unique<TsCommonData>(nullptr, true);
        SkinData = m_own_data.get();
        // Without a manager of its own the wrapper works with the default one.
        if (!SkinManager)
            SkinManager = DefaultManager();
        else
            SkinData->SetSkinManager(SkinManager);
    }
}

void TacMainWnd::LeaveThemes(core::StringView section)
{
    if (section != core::StringView(u"DIALOG"))
        SetWindowThemeOf(CtrlHandle, L" ", L" ");
}

// Called by Create after the constructor has finished, so the virtual calls here reach the
// overrides of the wrapper's own class.
void TacMainWnd::Construct(core::StringView section, bool repaint)
{
    LeaveThemes(section);
    // A section the skin data already name is kept. A derived class that insists on its own has to
    // set it before or after this call.
    if (SkinData->SkinSection().empty())
        SkinData->SetSkinSection(section);
    DlgMode = DialogModeFlag();
    SaveStdParams();
    ParamsChanged = false;
    Caption = WindowTextOf(CtrlHandle);
    AttachWrapper(this, CtrlHandle);
    if (ui::Control* owner = SkinData->OwnerControl())
        owner->SetControlStyle(owner->ControlStyle() | ui::csOpaque);
    (void)repaint;
}

// AttachWrapper chains into this control and GiveBackWindowProc unchains from it. The answer is
// worked out afresh each time, so the owner of the skin data must not change while the wrapper is
// attached.
ui::Control* TacMainWnd::ChainedControl() const
{
    if (!SkinData)
        return nullptr;
    if (ui::Control* form = ProviderFormOf(SkinData->OwnerObject()))
        return form;
    return SkinData->OwnerControl();
}

void TacMainWnd::GiveBackWindowProc()
{
    // OldWndProc tells a chained control from a subclassed window. Neither it nor OldProc is
    // cleared here, so CallPrevWndProc still works for a message that is being handled during the
    // detachment.
    if (OldWndProc) {
        // Under a method chained later ours stays as a pass-through.
        UnchainMethod(ChainedControl(), MethodLink);
    } else if (OldProc && CtrlHandle) {
        // Only while ours is the installed procedure; under another subclass ours stays in the
        // chain as a pass-through.
        if (reinterpret_cast<WNDPROC>(GetWindowLongPtrW(CtrlHandle, GWLP_WNDPROC)) == WrapperWndProc)
            SetWindowLongPtrW(CtrlHandle, GWLP_WNDPROC, LONG_PTR(OldProc));
        else if (IsWindow(CtrlHandle))
            PassThroughs()[CtrlHandle] = OldProc;
        NewWndProcInstance = nullptr;
    }
    // Once this is null WrapperWndProc passes the wrapper by, even while the window property still
    // names it.
    NewWndProcInstance = nullptr;
}

// Runs its steps once: Destroyed is set first, so the base destructor's call after a derived one
// returns at once, as does a call after DetachWrapper. Derived destructors call it themselves
// because in the base destructor RestoreStdParams would no longer reach their override.
void TacMainWnd::Unhook()
{
    if (Destroyed || !CtrlHandle)
        return;
    Destroyed = true;
    ui::Control* control = SkinData ? SkinData->OwnerControl() : nullptr;
    // While the control adapter empties its list the windows are being torn down anyway; a control
    // being destroyed or a window gone is left alone then. Every other window gets its own back.
    if (AdapterRemovingAll() && !Engine().SkinRemoving && (ControlDestroying(control) || !IsWindow(CtrlHandle)))
        return;
    SetWindowThemeOf(CtrlHandle, nullptr, nullptr);
    GiveBackWindowProc();
    // The property may by now name a wrapper attached later to the same window; that one must keep
    // it.
    if (IsWindow(CtrlHandle) && GetPropW(CtrlHandle, kWrapperProp) == HANDLE(this))
        RemovePropW(CtrlHandle, kWrapperProp);
    RestoreStdParams();
}

TacMainWnd::~TacMainWnd()
{
    Unhook();
    // A link left in the chain never reaches a freed wrapper.
    if (MethodLink)
        MethodLink->Active = false;
    SkinManager = nullptr;
}

// The lparam is a reference so that a change made by a chained method reaches the caller. A raw
// procedure gets it by value and cannot change it.
LRESULT TacMainWnd::CallPrevWndProc(HWND handle, UINT msg, WPARAM wparam, LPARAM& lparam)
{
    if (OldWndProc) {
        ui::Message m{msg, wparam, lparam, 0};
        OldWndProc(m);
        lparam = m.LParam;
        return m.Result;
    }
    if (OldProc)
        return CallWindowProcW(OldProc, handle, msg, wparam, lparam);
    return 0;
}

LRESULT TacMainWnd::CallPrevWndProc(ui::Message& message)
{
    return CallPrevWndProc(CtrlHandle, message.Msg, message.WParam, message.LParam);
}

void TacMainWnd::UpdateGeometry() { UpdateWndGeometry(CtrlHandle, ParentWnd, WndRect, WndPos, WndSize, ParentRect); }

void TacMainWnd::ParentBackground(TCacheInfo& ci) { GetParentCacheOfWnd(CtrlHandle, ci); }

// The geometry comes first because the cache is sized from WndSize, and PaintItemCache goes on to
// use WndPos.
ui::Bitmap* TacMainWnd::CacheOverParent(TCacheInfo& parentBg)
{
    UpdateGeometry();
    ParentBackground(parentBg);
    return SizedCache(SkinData, WndSize.cx, WndSize.cy);
}

ui::Bitmap* TacMainWnd::PaintItemCache(TCacheInfo& parentBg, int state, bool updateCorners)
{
    ui::Bitmap* cache = CacheOverParent(parentBg);
    if (cache)
        PaintControlItem(SkinData, parentBg, true, state, Rect{0, 0, WndSize.cx, WndSize.cy}, WndPos, cache,
                         updateCorners);
    return cache;
}

void TacMainWnd::acWndProc(ui::Message& message)
{
    switch (message.Msg) {
    case WM_DESTROY:
    case WM_NCDESTROY:
        // The glow goes while the window still exists. The earlier handler then sees the message
        // before the wrapper lets go; a second destroy message finds Destroyed set, and
        // DetachWrapper does nothing.
        if (SkinData && SkinData->GlowID > -1)
            RemoveGlowEffect(SkinData->GlowID, SkinData);
        message.Result = CallPrevWndProc(message);
        if (OldProc || OldWndProc)
            DetachWrapper(CtrlHandle, false, this);
        return;
    case WM_UPDATEUISTATE:
        return;
    case WM_SIZE:
        if (SkinData)
            SkinData->BGChanged = true;
        break;
    case WM_SETTEXT:
        // The window stores the text first and Caption is read back, so it holds what the window
        // really took.
        message.Result = CallPrevWndProc(message);
        Caption = WindowTextOf(CtrlHandle);
        return;
    case WM_MOUSEMOVE:
        BecomeActiveControl();
        break;
    case WM_PRINT:
        // The print DC travels on in the wparam of the WM_PAINT.
        message.Result = SendMessageW(CtrlHandle, WM_PAINT, message.WParam, message.LParam);
        return;
    }
    // Past this point there are only skin commands, and only while the wrapper's manager is
    // active.
    if (!SkinData || !SkinManager || !SkinManager->Active() || !IsSkinCommand(message)) {
        message.Result = CallPrevWndProc(message);
        return;
    }
    // Load, removal and refresh carry the manager they come from in the lparam. Those of another
    // manager are merely passed on.
    const bool own = message.LParam == LPARAM(SkinManager);
    switch (SubCodeOf(message.WParam)) {
    case scSkinLoaded:
    case scSkinRemoved:
        ApplySkinChange(message, own);
        break;
    case scSkinRefresh:
        ApplySkinChange(message, own);
        if (own) {
            SkinData->FUpdating = false;
            SendMessageW(CtrlHandle, WM_PAINT, 0, 0);
            return;
        }
        break;
    case scUpdateDone:
        // The flag is cleared so that GetUpdating can work out the state anew; the window and its
        // children are redrawn only when that says the update is over.
        if (SkinData->FUpdating) {
            SkinData->FUpdating = false;
            SkinData->FUpdating = SkinData->GetUpdating();
            if (!SkinData->FUpdating)
                RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
            return;
        }
        break;
    case scIsSkinAware:
        message.Result = 1;
        return;
    case scIsUpdating:
        message.Result = SkinData->FUpdating ? 1 : 0;
        return;
    case scIsTextured:
        if (SkinData->OwnerControl()) {
            HandleSkinCommand(message, SkinData);
            return;
        }
        break;
    case scGetBgColor:
        // The window below is asked first, and 0 counts as no answer.
        message.Result = CallPrevWndProc(message);
        if (message.Result == 0)
            message.Result = LRESULT(SkinData->GetBgColor(0, CtrlHandle));
        return;
    case scPrepareCache:
        if (SkinData->BGChanged)
            PrepareWndCache(SkinData, CtrlHandle, DlgMode);
        break;
    case scGetBackground:
        // The lparam points to the sender's query, which is filled in place.
        if (message.LParam)
            SkinData->GetBgInfo(*reinterpret_cast<TacBGQuery*>(message.LParam), 0, CtrlHandle);
        return;
    case scGetApplication:
        message.Result = ApplicationAnswer();
        return;
    }
    message.Result = CallPrevWndProc(message);
}

void TacMainWnd::BecomeActiveControl()
{
    // Mouse moves arrive in a stream, so the test for the already active control keeps this to one
    // change for each entry.
    if (skin::SkinManager* m = DefaultManager();
        m && !m->Designing() && IsWindowEnabled(CtrlHandle) && m->ActiveControl() != CtrlHandle)
        m->SetActiveControl(CtrlHandle);
}

void TacMainWnd::ApplySkinChange(ui::Message& message, bool own)
{
    if (!own)
        return;
    const int subCode = SubCodeOf(message.WParam);
    if (subCode == scSkinRemoved) {
        RestoreStdParams();
        return;
    }
    SkinData->UpdateIndexes();
    SkinData->BGChanged = true;
    if (subCode == scSkinLoaded)
        BroadcastToChildren(SkinData->OwnerControl(), CtrlHandle, message);
}

// ---- Attachment ----

void AttachWrapper(TacMainWnd* wrapper, HWND handle)
{
    if (!wrapper || !handle || !IsWindow(handle))
        return;
    wrapper->DontRepaint = false;
    wrapper->CtrlHandle = handle;
    // Set before the procedure is swapped, because WrapperWndProc finds the wrapper through it
    // from the first message on.
    SetPropW(handle, kWrapperProp, HANDLE(wrapper));
    if (ui::Control* control = wrapper->ChainedControl()) {
        // Attached again, the wrapper is reached through its new link only: the old one leaves.
        UnchainMethod(control, wrapper->MethodLink);
        // The link holds a plain pointer to the wrapper. The destructor switches a remaining link
        // off, so the pointer is not used after that.
        wrapper->MethodLink = ChainMethod(control, [wrapper](ui::Message& m) { wrapper->acWndProc(m); });
        wrapper->OldWndProc = MethodUnder(wrapper->MethodLink);
    } else {
        wrapper->OldProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(handle, GWLP_WNDPROC));
        wrapper->NewWndProcInstance = reinterpret_cast<void*>(WrapperWndProc);
        PassThroughs().erase(handle);
        SetWindowLongPtrW(handle, GWLP_WNDPROC, LONG_PTR(WrapperWndProc));
    }
}

// The order matters: the window has its own procedure and parameters back before its frame is
// refreshed, so it draws itself unskinned. Destroyed is set last and makes the later Unhook of the
// destructor do nothing.
void DetachWrapper(HWND handle, bool frameChanged, TacMainWnd* wrapper)
{
    if (!wrapper || wrapper->Destroyed)
        return;
    wrapper->GiveBackWindowProc();
    if (handle && IsWindow(handle) && GetPropW(handle, kWrapperProp) == HANDLE(wrapper))
        RemovePropW(handle, kWrapperProp);
    wrapper->RestoreStdParams();
    if (handle && IsWindowVisible(handle))
        RefreshWndFrame(handle, frameChanged);
    wrapper->Destroyed = true;
}

void RefreshWndFrame(HWND handle, bool frameChanged)
{
    // With size, position and order all left alone, the call only makes the window calculate its
    // frame again. In the other branch the wparam 1 asks for the entire frame.
    if (frameChanged)
        SetWindowPos(handle, nullptr, 0, 0, 0, 0,
                     SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    else
        SendMessageW(handle, WM_NCPAINT, 1, 0);
}

TacMainWnd* GetWrapper(HWND handle)
{
    return handle ? static_cast<TacMainWnd*>(GetPropW(handle, kWrapperProp)) : nullptr;
}

void UpdateWndGeometry(HWND handle, HWND& parentWnd, RECT& wndRect, POINT& wndPos, SIZE& wndSize, RECT& parentRect)
{
    GetWindowRect(handle, &wndRect);
    parentWnd = GetParent(handle);
    if (parentWnd)
        GetWindowRect(parentWnd, &parentRect);
    // A window at (110, 220, 310, 260) on the screen is 200 by 40. If its parent's client area
    // starts at (100, 200), wndPos becomes (10, 20). Without a parent wndPos stays in screen
    // coordinates and parentRect keeps its old value.
    wndSize = {wndRect.right - wndRect.left, wndRect.bottom - wndRect.top};
    wndPos = {wndRect.left, wndRect.top};
    if (parentWnd)
        ScreenToClient(parentWnd, &wndPos);
}

} // namespace skin
