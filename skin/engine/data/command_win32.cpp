// The skin command message: senders and the walks over a control's children.
#include "skin/engine/data/command.h"

#include "ui/application.h"
#include "ui/form.h"

#include <algorithm>
#include <vector>

namespace skin {

namespace {

// Sends the skin command to single controls or windows and spreads messages over their children.
// The senders pack the sub-code and flag into WParam and choose between the window and the
// control's own Perform. One kind of walk follows the class library's control tree, the other the
// system's window tree. The hooks and the notify window are plain globals that stay null until a
// setter is called, so they are tested before use or handed out as they are.
UINT g_registered = 0;
SkipsSkinBroadcastHook g_skips_hook = nullptr;
SkinActivationHook g_activation_hook = nullptr;
HWND g_repaint_notify = nullptr;

std::vector<ui::Control*> ChildrenOf(ui::WinControl* control)
{
    std::vector<ui::Control*> children;
    for (int i = 0; i < control->ControlCount(); ++i)
        children.push_back(control->Controls(i));
    return children;
}

// Compares pointers without touching child, so it can be asked about a control that has since been
// freed.
bool IsChildOf(ui::WinControl* parent, ui::Control* child)
{
    for (int i = 0; i < parent->ControlCount(); ++i)
        if (parent->Controls(i) == child)
            return true;
    return false;
}

} // namespace

void InitSkinCommand()
{
    g_registered = RegisterWindowMessageW(L"SM_QUORRACMD");
}

UINT RegisteredSkinCommand() { return g_registered; }

// SendMessageW returns only after the receiver has handled the message, so its code runs before
// the caller goes on.
LRESULT SendAcMessage(HWND wnd, int subCode, LPARAM lparam, int flag)
{
    return SendMessageW(wnd, SM_SKINCMD, SkinWParam(subCode, flag), lparam);
}

// The control must not be null: a failed cast leads to Perform on it.
LRESULT SendAcMessageTo(ui::Control* control, int subCode, LPARAM lparam, int flag)
{
    if (auto* windowed = dynamic_cast<ui::WinControl*>(control)) {
        // The handle is tested first because a message is no reason to create a window.
        if (IsDestroying(windowed) || !windowed->HandleAllocated())
            return 0;
        return SendAcMessage(windowed->HandleIfAllocated(), subCode, lparam, flag);
    }
    return control->Perform(SM_SKINCMD, SkinWParam(subCode, flag), lparam);
}

LRESULT SendAcCode(ui::Control* control, int subCode) { return SendAcMessageTo(control, subCode, 0); }

// Only an answer of exactly 1 is a yes; other non-zero results count as no.
bool AskAcMessage(HWND wnd, int subCode) { return SendAcMessage(wnd, subCode, 0) == 1; }

void NotifyFormOfControl(ui::Control* control)
{
    if (!control || IsDesigning(control) || IsLoading(control))
        return;
    // The outermost form that holds the control.
    ui::Form* form = nullptr;
    // The loop does not stop at the first form, so for a form embedded in another one the outer
    // form is told.
    for (ui::Control* c = control; c; c = c->Parent())
        if (auto* f = dynamic_cast<ui::Form*>(c))
            form = f;
    // A control that is itself the outermost form has nobody to notify.
    if (form && form != control && form->HandleAllocated())
        SendAcMessage(form->HandleIfAllocated(), scControlCreated, LPARAM(control));
}

void NotifyChildControls(ui::WinControl* control)
{
    if (Engine().FormAnimationActive || !control)
        return;
    for (int i = 0; i < control->ControlCount(); ++i) {
        ui::Control* child = control->Controls(i);
        if (!child->IsWindowed() || IsDestroying(child))
            continue;
        auto* windowed = static_cast<ui::WinControl*>(child);
        if (windowed->HandleAllocated()) {
            // Children that are not showing are left out.
            if (windowed->Showing())
                SendAcMessage(windowed->HandleIfAllocated(), scUpdateDone, 0);
        } else {
            SendAcMessageTo(child, scUpdateDone, 0);
        }
    }
}

void NotifyChildWindows(HWND wnd)
{
    for (HWND child = GetTopWindow(wnd); child; child = GetWindow(child, GW_HWNDNEXT))
        if (GetWindowLongPtrW(child, GWL_STYLE) & WS_CHILD)
            SendAcMessage(child, scUpdateDone, 0);
}

void SendMsgToChildControls(ui::WinControl* control, ui::Message& message)
{
    if (!control)
        return;
    // A snapshot, so that children freed or added by a receiver do not upset the walk; each one is
    // checked to be still a child before it gets the message.
    for (ui::Control* child : ChildrenOf(control)) {
        // The membership test has to come first: IsDestroying reads the child, which may already
        // be gone.
        if (!IsChildOf(control, child) || IsDestroying(child))
            continue;
        auto* windowed = child->IsWindowed() ? static_cast<ui::WinControl*>(child) : nullptr;
        if (!windowed || !windowed->HandleAllocated()) {
            // The fields are passed on one by one and the answers are dropped, so the caller's
            // message.Result does not change.
            child->Perform(message.Msg, message.WParam, message.LParam);
        } else if (SendAcCode(windowed, scIsSkinAware) != 0) {
            // The recursion stops here, because a skin-aware control passes the message on itself
            // and its children would otherwise get it twice.
            SendMessageW(windowed->HandleIfAllocated(), message.Msg, message.WParam, message.LParam);
        } else if (!(g_skips_hook && g_skips_hook(windowed))) {
            SendMsgToChildControls(windowed, message);
        }
    }
}

void SendMsgToChildWindows(HWND wnd, ui::Message& message)
{
    struct Walk {
        HWND parent;
        ui::Message* message;
    } walk{wnd, &message};
    // The enumeration finishes before the call returns, so handing it the address of a local is
    // enough.
    EnumChildWindows(
        wnd,
        [](HWND child, LPARAM data) -> BOOL {
            auto* w = reinterpret_cast<Walk*>(data);
            // EnumChildWindows also reports grandchildren and deeper windows; this test leaves the
            // direct children.
            if (GetParent(child) == w->parent)
                SendMessageW(child, w->message->Msg, w->message->WParam, w->message->LParam);
            // TRUE keeps the enumeration going.
            return TRUE;
        },
        LPARAM(&walk));
}

void SetSkipsSkinBroadcastHook(SkipsSkinBroadcastHook hook) { g_skips_hook = hook; }
void SetSkinActivationHook(SkinActivationHook hook) { g_activation_hook = hook; }
void CallSkinActivationHook(bool active)
{
    if (g_activation_hook)
        g_activation_hook(active);
}

HWND RepaintNotifyWindow() { return g_repaint_notify; }
void SetRepaintNotifyWindow(HWND wnd) { g_repaint_notify = wnd; }

// Null answers false in these three tests, so callers need no check of their own.
bool IsDestroying(const core::Component* component) { return component && component->HasState(core::csDestroying); }
bool IsDesigning(const core::Component* component) { return component && component->HasState(core::csDesigning); }
bool IsLoading(const core::Component* component) { return component && component->HasState(core::csLoading); }

bool ControlIsReady(ui::Control* control)
{
    if (!control)
        return false;
    // The cast relies on IsWindowed having been tested first.
    if (control->IsWindowed() && !static_cast<ui::WinControl*>(control)->HandleAllocated())
        return false;
    // The handle is bound from the window's first message on, long before it can paint.
    if ((control->ControlState() & ui::csCreating) || control->HasState(core::csReading) ||
        control->HasState(core::csLoading) || IsDestroying(control))
        return false;
    // A form without a parent is therefore not ready by this test, even when its window is
    // complete.
    return control->Parent() != nullptr;
}

} // namespace skin
