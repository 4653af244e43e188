// The skinned-form registry and the broadcasts to forms.
#include "skin/engine/painting/skinnedforms.h"

#include "skin/engine/data/command.h"
#include "skin/engine/data/effects.h"
#include "skin/engine/painting/formutils.h"
#include "skin/engine/base/system.h"
#include "ui/application.h"

#include <algorithm>

#include <shellapi.h>

namespace skin {

namespace {

// The form pointers are borrowed, so a form must be unregistered before it is freed. The two icons
// are owned here and destroyed by DoneSkinnedForms.
struct RegistryState {
    std::vector<ui::Form*> forms;
    ProviderWindowsSource providerWindows;
    HICON smallIcon = nullptr;
    HICON largeIcon = nullptr;
};

// Built on the first call, so a form can register at whatever point of start-up it is created.
RegistryState& State()
{
    static RegistryState state;
    return state;
}

bool AppMinimized()
{
    HWND app = ui::Application::Instance().Handle();
    // Either sign is enough: the application window is iconic, or the application object itself
    // says it is minimised.
    return (app && IsIconic(app)) || ui::Application::Instance().IsMinimized();
}

// A top-level, visible, not minimised form with a provider that uses manager.
FormSkinProvider* FrozenProvider(ui::Form* form, SkinManager* manager)
{
    // MDI children draw inside their frame, which is frozen and repainted for them.
    if (!form || IsDestroying(form) || form->Parent() || form->FormStyle() == ui::fsMDIChild || !form->Visible() || !form->HandleAllocated() ||
        IsIconic(form->Handle()))
        return nullptr;
    FormSkinProvider* provider = ProviderOf(form);
    // A null manager matches providers that have no manager, since the two pointers are simply
    // compared.
    return provider && provider->ProviderManager() == manager ? provider : nullptr;
}

// Delivers one message in three steps: the form, its child controls, then the MDI client window. A
// form without a window gets it through Perform, so that no handle is created just for a
// broadcast.
void SendToForm(ui::Form* form, ui::Message& message)
{
    if (form->HandleAllocated())
        SendMessageW(form->Handle(), message.Msg, message.WParam, message.LParam);
    else
        form->Perform(message.Msg, message.WParam, message.LParam);
    SendMsgToChildControls(form, message);
    // The client window of an MDI frame is no control of ours: it is reached by its handle.
    if (HWND client = form->ClientHandle())
        SendMessageW(client, message.Msg, message.WParam, message.LParam);
}

// The result points into the manager's own effects, so it is used at once and not kept. Null
// stands for no manager, no effects, no skin-change effect, or one that is switched off.
const TacSkinChanging* SkinChangingOf(SkinManager* manager)
{
    const TacAnimEffects* effects = manager ? manager->AnimEffects() : nullptr;
    return effects && effects->SkinChanging && effects->SkinChanging->Active ? effects->SkinChanging.get() : nullptr;
}

} // namespace

FormSkinProvider* ProviderOf(ui::Form* form)
{
    if (!form || IsDestroying(form))
        return nullptr;
    // The provider's address travels as the message result, so a form that leaves the message
    // unanswered with 0 yields null.
    LRESULT answer = form->HandleAllocated() ? SendAcMessage(form->Handle(), scGetProvider, 0)
                                             : SendAcMessageTo(form, scGetProvider, 0);
    return reinterpret_cast<FormSkinProvider*>(answer);
}

void RegisterSkinnedForm(ui::Form* form) { State().forms.push_back(form); }

// Every occurrence goes: a form registered twice would otherwise stay once and dangle after it is
// freed.
void UnregisterSkinnedForm(ui::Form* form)
{
    std::vector<ui::Form*>& forms = State().forms;
    for (size_t i = 0; i < forms.size();) {
        if (forms[i] == form) {
            // The index stays put after a removal because the form moved in from the back has not
            // been checked yet. Removing A from {A, B, A} first gives {A, B}, then {B}, and only
            // then does i advance.
            forms[i] = forms.back();
            forms.pop_back();
        } else {
            ++i;
        }
    }
}

const std::vector<ui::Form*>& SkinnedForms() { return State().forms; }

void LockSkinnedForms(SkinManager* manager)
{
    if (AppMinimized())
        return;
    // Only the default manager with an active skin-change effect raises the flag;
    // UnlockSkinnedForms lowers it for the default manager without asking about the effect.
    if (manager && manager == DefaultManager() && SkinChangingOf(manager))
        Engine().FormAnimationActive = true;
    // The loop runs over a copy because the messages sent inside it can register or unregister
    // forms, which would invalidate iterators of the live list.
    for (ui::Form* form : std::vector<ui::Form*>(State().forms)) {
        if (FormSkinProvider* provider = FrozenProvider(form, manager)) {
            provider->SetInAnimation(true);
            SendMessageW(form->Handle(), WM_SETREDRAW, 0, 0);
        }
    }
}

void UnlockSkinnedForms(SkinManager* manager, bool repaint)
{
    if (AppMinimized())
        return;
    if (manager && manager == DefaultManager())
        Engine().FormAnimationActive = false;
    for (ui::Form* form : std::vector<ui::Form*>(State().forms)) {
        FormSkinProvider* provider = FrozenProvider(form, manager);
        if (!provider)
            continue;
        HWND wnd = form->Handle();
        if (!repaint) {
            SendMessageW(wnd, WM_SETREDRAW, 1, 0);
            continue;
        }
        // The fade comes while WM_SETREDRAW still holds back the form's ordinary painting. A
        // provider that leaves the non-client area alone gets a time of 0.
        if (const TacSkinChanging* changing = SkinChangingOf(manager))
            FadeInForm(form, provider->DrawNonClientArea() ? changing->Time : 0);
        if (provider->BorderWindow() && IsZoomed(wnd)) {
            // Shown maximised again without a visible flash, the active window kept.
            SetWindowLongPtrW(wnd, GWL_STYLE, GetWindowLongPtrW(wnd, GWL_STYLE) & ~LONG_PTR(WS_VISIBLE));
            HWND active = GetActiveWindow();
            ShowWindow(wnd, SW_SHOWMAXIMIZED);
            SetWindowLongPtrW(wnd, GWL_STYLE, GetWindowLongPtrW(wnd, GWL_STYLE) | WS_VISIBLE);
            if (active)
                SetActiveWindow(active);
        }
        // Drawing has to be on again before the RedrawWindow calls below, as a window with redraw
        // off would not be repainted by them.
        SendMessageW(wnd, WM_SETREDRAW, 1, 0);
        provider->SetInAnimation(false);
        if (provider->DrawNonClientArea()) {
            provider->ApplyFormRegion();
            RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
            if (provider->BorderWindow())
                provider->UpdateExBordersPos(true, 255);
        } else {
            // RDW_FRAME is added here because no provider paints this form's caption and borders,
            // so the window must be told to redraw them itself.
            RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
        }
    }
}

void BroadcastToAppForms(ui::Message& message)
{
    ui::Application& app = ui::Application::Instance();
    // Handlers may free components during the loop, so the index is tested again on each pass. If
    // five components shrink to two while number 4 is handled, 3 and 2 are skipped and the loop
    // goes on with 1.
    for (int i = app.ComponentCount() - 1; i >= 0; --i) {
        if (i >= app.ComponentCount())
            continue;
        auto* form = dynamic_cast<ui::Form*>(app.Components(i));
        if (!form || IsDestroying(form) || IsLoading(form) || form->FormStyle() == ui::fsMDIChild)
            continue;
        // Skin-aware forms are registered ones: the next step reaches them.
        if (form->HandleAllocated() ? AskAcMessage(form->Handle(), scIsSkinAware)
                                    : SendAcMessageTo(form, scIsSkinAware, 0) == 1)
            continue;
        SendToForm(form, message);
    }
    // Comes last, so the plain forms have dealt with the message before the registered ones see
    // it.
    BroadcastToSkinnedForms(message);
}

void BroadcastToSkinnedForms(ui::Message& message)
{
    for (ui::Form* form : std::vector<ui::Form*>(State().forms)) {
        // An earlier handler may have unregistered and freed a form that is still in the copy. The
        // search compares pointers only, and it must stay ahead of IsDestroying, which is handed
        // the form itself. Forms registered during the broadcast are not in the copy and are not
        // reached.
        const std::vector<ui::Form*>& now = State().forms;
        if (!form || std::find(now.begin(), now.end(), form) == now.end() || IsDestroying(form))
            continue;
        SendToForm(form, message);
    }
    for (HWND wnd : ProviderWindows())
        if (IsWindowVisible(wnd))
            SendMessageW(wnd, message.Msg, message.WParam, message.LParam);
}

void SetProviderWindowsSource(ProviderWindowsSource source) { State().providerWindows = std::move(source); }

std::vector<HWND> ProviderWindows()
{
    // Calling an empty std::function throws, so an unset source is answered with an empty list.
    return State().providerWindows ? State().providerWindows() : std::vector<HWND>();
}

HICON AppSmallIcon() { return State().smallIcon; }
HICON AppLargeIcon() { return State().largeIcon; }

void LoadAppIcons()
{
    RegistryState& s = State();
    // One loaded icon counts as done, which keeps a second call from overwriting handles that
    // still need destroying. If both failed, the next call tries again.
    if (s.smallIcon || s.largeIcon)
        return;
    wchar_t path[MAX_PATH * 2] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
    // n counts the characters copied without the terminator; it is 0 on failure, which leaves the
    // file name empty.
    core::String file(path, path + n);
    s.smallIcon = FileIconOf(file, SHGFI_SMALLICON);
    s.largeIcon = FileIconOf(file, SHGFI_LARGEICON);
}

void DoneSkinnedForms()
{
    RegistryState& s = State();
    if (s.smallIcon)
        DestroyIcon(s.smallIcon);
    if (s.largeIcon)
        DestroyIcon(s.largeIcon);
    // Cleared handles make a second call harmless and let LoadAppIcons load again.
    s.smallIcon = s.largeIcon = nullptr;
    s.forms.clear();
    Engine().UpdatedSectionName.clear();
}

} // namespace skin
