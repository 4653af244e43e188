// The notification-area icon.
#include "client/trayicon.h"

#include "core/exception.h"
#include "core/flagscope.h"
#include "ui/application.h"
#include "ui/form.h"
#include "ui/imagelist.h"
#include "ui/menu.h"
#include "ui/timer.h"

#include <shlwapi.h>

#include <algorithm>

namespace client {

namespace {

// Keeps an icon in the Windows notification area and ties it to the application's main window.
// Setters fill one notify record, which goes through a replaceable shell object as add, modify and
// delete calls; a flag remembers whether the shell holds the icon, and modify and delete do
// nothing without it. The shell reports back to a hidden window, whose procedure turns mouse
// messages into restore, popup menu and event calls. During loading the enabled state is only
// stored, and Loaded adds the icon. The registered taskbar message makes the icon be added again
// when the taskbar is recreated.
UINT g_taskbar_created = 0;
const wchar_t kWindowClass[] = L"TTrayIconMessageWindow";

class ShellNotify final : public TrayShell {
public:
    bool Notify(DWORD message, NOTIFYICONDATAW& data) override { return Shell_NotifyIconW(message, &data) != FALSE; }
};

// Returns the major version of shell32, or 0 when the library or its version function is
// unavailable. The constructor treats 0 like any version below 5 and uses the oldest record size.
int GetShell32Version()
{
    // Only the already loaded library: the icon is no reason to load it.
    HMODULE shell = GetModuleHandleW(L"shell32.dll");
    if (!shell)
        return 0;
    auto get = reinterpret_cast<DLLGETVERSIONPROC>(reinterpret_cast<void*>(GetProcAddress(shell, "DllGetVersion")));
    if (!get)
        return 0;
    DLLVERSIONINFO info{};
    static_assert(sizeof(DLLVERSIONINFO) == 20);
    info.cbSize = sizeof(info);
    if (FAILED(get(&info)))
        return 0;
    return int(info.dwMajorVersion);
}

void CopyText(wchar_t* target, size_t capacity, core::StringView text)
{
    // Longer text is cut to leave room for the terminator, so a 128-character field takes at most
    // 127 characters. The capacity must be at least 1, or the subtraction wraps round.
    const size_t count = std::min(text.size(), capacity - 1);
    std::copy_n(reinterpret_cast<const wchar_t*>(text.data()), count, target);
    target[count] = 0;
}

} // namespace

TrayShell& SystemTrayShell()
{
    static ShellNotify shell;
    return shell;
}

namespace {
TrayShell* g_tray_shell = nullptr;
}

// Read once by each icon's constructor when it is given no shell, so a later SetTrayShell affects
// only icons made afterwards. The pointer is not owned here; null goes back to the system's shell.
TrayShell& CurrentTrayShell() { return g_tray_shell ? *g_tray_shell : SystemTrayShell(); }
void SetTrayShell(TrayShell* shell) { g_tray_shell = shell; }

UINT TaskbarCreatedMessage() { return g_taskbar_created; }

void InitTrayIconUnit()
{
    if (!g_taskbar_created)
        g_taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
}

TTrayIcon::TTrayIcon(core::Component* owner, TrayShell* shell, bool loading)
    : core::Component(owner), m_shell(shell ? *shell : CurrentTrayShell())
{
    if (loading)
        BeginLoad();
    InitTrayIconUnit();
    m_timer = std::make_unique<ui::Timer>();
    m_timer->SetEnabled(false);
    m_timer->SetInterval(1000);
    m_timer->SetOnTimer([this](core::Object*) { AnimateTimer(); });
    m_icons_link = std::make_unique<ui::ChangeLink>();
    // The icon handle is taken from the list at one moment, so a change in the list has to fetch
    // it again under the same index.
    m_icons_link->OnChange = [this] { SetIconIndex(m_icon_index); };
    m_shell_version = GetShell32Version();

    static bool registered = false;
    if (!registered) {
        WNDCLASSW cls{};
        cls.lpfnWndProc = StaticWndProc;
        cls.hInstance = GetModuleHandleW(nullptr);
        cls.lpszClassName = kWindowClass;
        // A class left over from an earlier registration is as good as a new one. After any other
        // failure the flag stays false, and the next icon tries again.
        registered = RegisterClassW(&cls) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }
    // A hidden top-level window: broadcasts such as "TaskbarCreated" never reach message-only ones.
    m_window = CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    if (!m_window)
        throw core::Exception(u"The tray icon's window cannot be made");
    // Until this is set, StaticWndProc finds no object and passes messages, including those sent
    // during creation, to the default procedure.
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

    m_data.cbSize = m_shell_version >= 5 ? sizeof(NOTIFYICONDATAW) : NOTIFYICONDATAW_V1_SIZE;
    m_data.hWnd = m_window;
    m_data.uID = kTrayIconId;
    m_data.uFlags = NIF_MESSAGE | NIF_ICON;
    m_data.uCallbackMessage = kTrayCallbackMessage;
    // Must come before SetEnabled, which outside loading adds the icon at once and needs a handle
    // to show.
    SetDefaultIcon();
    SetEnabled(true);
}

TTrayIcon::~TTrayIcon()
{
    // The shell knows the icon by window and id, so it is removed while the window still exists.
    DeleteIcon();
    auto& app = ui::App();
    // The application's events point at this object only while it lives.
    app.OnMinimize = nullptr;
    app.OnRestore = nullptr;
    if (m_window) {
        // Messages sent by DestroyWindow then go to the default procedure instead of an object
        // that is half destroyed.
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
    }
    if (m_own_icon && m_icon)
        DestroyIcon(m_icon);
}

// ---- Properties ----

bool TTrayIcon::Animate() const { return m_timer->Enabled(); }
void TTrayIcon::SetAnimate(bool value) { m_timer->SetEnabled(value); }
unsigned TTrayIcon::Interval() const { return m_timer->Interval(); }
void TTrayIcon::SetInterval(unsigned value) { m_timer->SetInterval(value); }

void TTrayIcon::SetEnabled(bool value)
{
    // After the taskbar was recreated, the value true equals the stored one but the icon still has
    // to be added, so the flag bypasses this shortcut.
    if (value == m_enabled && !m_taskbar_recreated)
        return;
    m_enabled = value;
    if (!HasState(core::csLoading))
        UpdateTrayIcon();
}

void TTrayIcon::SetHint(core::StringView value)
{
    if (value == m_hint)
        return;
    m_hint = core::String(value);
    // The tip field holds at most 127 characters, while m_hint keeps the full text for the
    // comparison above.
    CopyText(m_data.szTip, 128, value);
    if (m_hint.empty())
        m_data.uFlags &= ~NIF_TIP;
    else
        m_data.uFlags |= NIF_TIP;
    ModifyIcon();
}

void TTrayIcon::SetPopupMenu(ui::PopupMenu* menu)
{
    if (m_popup_menu)
        m_popup_menu->RemoveFreeNotification(this);
    m_popup_menu = menu;
    // Asks to be told when the menu is destroyed; Notification then clears the pointer.
    if (menu)
        menu->FreeNotification(this);
}

void TTrayIcon::SetIcons(ui::ImageList* icons)
{
    if (m_icons) {
        m_icons->UnRegisterChanges(m_icons_link.get());
        m_icons->RemoveFreeNotification(this);
    }
    m_icons = icons;
    if (icons) {
        icons->RegisterChanges(m_icons_link.get());
        icons->FreeNotification(this);
    }
    if (!HasState(core::csLoading))
        SetIconIndex(m_icon_index);
}

void TTrayIcon::SetIconIndex(int value)
{
    m_icon_index = value;
    ApplyIcon();
    ModifyIcon();
}

void TTrayIcon::Notification(core::Component* component, core::Operation operation)
{
    core::Component::Notification(component, operation);
    if (operation != core::opRemove)
        return;
    if (component == m_popup_menu)
        m_popup_menu = nullptr;
    if (component == m_icons) {
        // Cleared before the icon is chosen again, so ApplyIcon falls back to the application's
        // icon and does not touch the list being removed.
        m_icons = nullptr;
        SetIconIndex(m_icon_index);
    }
}

namespace {

// The application's icon: the program's first icon resource, else the system's.
HICON ApplicationIcon()
{
    HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    return icon ? icon : LoadIconW(nullptr, IDI_APPLICATION);
}

} // namespace

void TTrayIcon::ApplyIcon()
{
    // Only icons fetched from the image list are destroyed. Those from LoadIconW are shared and
    // belong to the system. The notify record may still hold the old handle afterwards, so callers
    // follow with ModifyIcon or UpdateTrayIcon.
    if (m_own_icon && m_icon)
        DestroyIcon(m_icon);
    m_own_icon = false;
    m_icon = nullptr;
    // An index outside the list is not an error: with 4 images, -1 and 4 both give the
    // application's icon.
    if (m_icons && m_icon_index >= 0 && m_icon_index < m_icons->Count()) {
        m_icon = m_icons->GetIcon(m_icon_index);
        m_own_icon = m_icon != nullptr;
    }
    if (!m_icon)
        m_icon = ApplicationIcon();
}

void TTrayIcon::SetDefaultIcon()
{
    if (m_own_icon && m_icon)
        DestroyIcon(m_icon);
    m_own_icon = false;
    m_icon = ApplicationIcon();
    ModifyIcon();
}

void TTrayIcon::Loaded()
{
    core::Component::Loaded();
    // The list and index may have been set in either order during loading, so the icon is chosen
    // here, before it is first added.
    ApplyIcon();
    if (m_enabled)
        UpdateTrayIcon();
    if (m_hide_on_startup) {
        ui::App().SetShowMainForm(false);
        HideApp();
    }
    ModifyIcon();
}

// ---- Shell calls ----

void TTrayIcon::UpdateTrayIcon()
{
    if (m_enabled) {
        m_data.hIcon = m_icon;
        if (m_shell.Notify(NIM_ADD, m_data))
            m_added = true;
        else
            m_enabled = false;  // refused: silently off
        ui::App().OnMinimize = [this](core::Object*) { MinimizeApp(); };
        ui::App().OnRestore = [this](core::Object*) {
            if (!m_restoring)
                RestoreApp();
        };
    } else {
        DeleteIcon();
    }
}

void TTrayIcon::ModifyIcon()
{
    // Refreshed even when the shell has no icon, so that the record is current.
    m_data.hIcon = m_icon;
    if (m_added)
        m_shell.Notify(NIM_MODIFY, m_data);
}

void TTrayIcon::DeleteIcon()
{
    if (!m_added)
        return;
    m_shell.Notify(NIM_DELETE, m_data);
    m_added = false;
}

// ---- Balloon hints ----

void TTrayIcon::ShowBalloonHint(core::StringView title, core::StringView message, TBalloonHintIcon icon, int timeoutSeconds)
{
    if (!SupportBalloonHints())
        return;
    // Takes down a balloon that is still showing before the new text is sent.
    HideBalloonHint();
    // With only this flag the call changes the balloon and leaves icon and tip alone.
    m_data.uFlags = NIF_INFO;
    CopyText(m_data.szInfo, 256, message);
    CopyText(m_data.szInfoTitle, 64, title);
    // The shell takes milliseconds, and the time is held between 10 and 30 seconds: 5 gives 10000
    // and 45 gives 30000.
    m_data.uTimeout = UINT(std::clamp(timeoutSeconds, 10, 30) * 1000);
    m_data.dwInfoFlags = DWORD(icon);
    ModifyIcon();
    // Drops NIF_INFO again; otherwise the next icon or hint change would send the balloon text
    // once more.
    m_data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
}

void TTrayIcon::HideBalloonHint()
{
    if (!SupportBalloonHints())
        return;
    m_data.uFlags |= NIF_INFO;
    // An empty text sent with NIF_INFO tells the shell to remove the balloon.
    m_data.szInfo[0] = 0;
    ModifyIcon();
}

// ---- The application ----

void TTrayIcon::HideApp()
{
    if (auto* form = ui::App().MainForm(); form && form->HandleAllocated())
        ShowWindow(form->Handle(), SW_HIDE);
}

void TTrayIcon::ShowApp()
{
    auto& app = ui::App();
    app.SetShowMainForm(true);
    auto* form = app.MainForm();
    if (!form)
        return;
    // A form started hidden, or whose window was never made, is shown through its property: the
    // window is made and OnShow runs. A visible one hidden to the tray only comes back.
    form->Show();
    // SW_SHOW would leave a minimized window minimized, so that case needs SW_RESTORE.
    ShowWindow(form->Handle(), IsIconic(form->Handle()) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(form->Handle());
}

void TTrayIcon::MinimizeApp()
{
    ui::App().Minimize();
    if (m_enabled && m_hide_on_minimize)
        HideApp();
    DoMinimizeApp();
}

void TTrayIcon::RestoreApp()
{
    // A click may ask for a restore while the popup menu is still up; it is ignored until ShowMenu
    // has finished.
    if (m_menu_up)
        return;
    // Restoring the application can raise its OnRestore event, whose handler calls this method.
    // The flag stops that second entry, and it is cleared on exceptions too, or later restores
    // from the taskbar would be ignored.
    m_restoring = true;
    try {
        ui::App().Restore();
        if (m_enabled)
            ShowApp();
        DoRestoreApp();
    } catch (...) {
        m_restoring = false;
        throw;
    }
    m_restoring = false;
}

void TTrayIcon::DoQueryEndSession(bool& canEnd)
{
    if (OnQueryEndSession)
        OnQueryEndSession(this, canEnd);
}
void TTrayIcon::DoEndSession()
{
    if (OnEndSession)
        OnEndSession(this);
}
void TTrayIcon::DoMinimizeApp()
{
    if (OnMinimizeApp)
        OnMinimizeApp(this);
}
void TTrayIcon::DoRestoreApp()
{
    if (OnRestoreApp)
        OnRestoreApp(this);
}

void TTrayIcon::ShowMenu()
{
    if (!m_popup_menu)
        return;
    POINT cursor{};
    GetCursorPos(&cursor);
    // A popup menu closes on an outside click only if its program owns the foreground window, so
    // the owner form is brought forward first.
    if (auto* form = dynamic_cast<ui::Form*>(Owner()); form && form->HandleAllocated())
        SetForegroundWindow(form->Handle());
    m_menu_up = true;
    try {
        if (PopupHook)
            PopupHook(cursor.x, cursor.y);
        else
            m_popup_menu->Popup(cursor.x, cursor.y);
    } catch (...) {
        m_menu_up = false;
        throw;
    }
    m_menu_up = false;
    // Lets the menu close properly when the user clicks elsewhere.
    PostMessageW(m_window, WM_NULL, 0, 0);
}

void TTrayIcon::MouseAction(TTrayIconClicks click, const ui::NotifyEvent& event)
{
    // The three steps are independent: one click can restore, open the menu and raise its event,
    // in this order.
    if (RestoreOn == click)
        RestoreApp();
    if (PopupMenuOn == click)
        ShowMenu();
    if (event)
        event(this);
}

void TTrayIcon::AnimateTimer()
{
    if (!m_icons || m_icons->Count() == 0)
        return;
    // Wraps to the first image after the last: with 3 images, index 2 gives 0, and -1 also gives
    // 0.
    SetIconIndex(m_icon_index + 1 >= m_icons->Count() ? 0 : m_icon_index + 1);
}

// ---- Message window ----

LRESULT CALLBACK TTrayIcon::StaticWndProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    auto* self = reinterpret_cast<TTrayIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(window, msg, wparam, lparam);
    // An exception must not leave a window procedure and cross into the system's code, so it ends
    // here.
    try {
        return self->MsgWndProc(msg, wparam, lparam);
    } catch (const std::exception& error) {
        ui::App().HandleException(error);
    } catch (...) {
    }
    return 0;
}

LRESULT TTrayIcon::MsgWndProc(UINT msg, WPARAM wparam, LPARAM lparam)
{
    LRESULT result = 0;
    switch (msg) {
    case WM_QUERYENDSESSION: {
        bool canEnd = true;
        DoQueryEndSession(canEnd);
        result = canEnd ? 1 : 0;
        break;
    }
    case WM_ENDSESSION: {
        core::FlagRestore ends(m_session_ends, wparam != 0);
        DoEndSession();
        if (wparam == 1)
            DeleteIcon();
        break;
    }
    case kTrayCallbackMessage:
        // The low word carries the mouse or balloon message.
        switch (LOWORD(lparam)) {
        case WM_LBUTTONDOWN: MouseAction(ticLeftClick, OnLButtonDown); break;
        case WM_LBUTTONUP: MouseAction(ticLeftClickUp, OnLButtonUp); break;
        case WM_LBUTTONDBLCLK: MouseAction(ticLeftDblClick, OnLButtonDblClick); break;
        case WM_RBUTTONDOWN: MouseAction(ticRightClick, OnRButtonDown); break;
        case WM_RBUTTONUP: MouseAction(ticRightClickUp, OnRButtonUp); break;
        case WM_RBUTTONDBLCLK: MouseAction(ticRightDblClick, OnRButtonDblClick); break;
        case NIN_BALLOONHIDE:
            if (OnBalloonHintHide)
                OnBalloonHintHide(this);
            break;
        case NIN_BALLOONTIMEOUT:
            if (OnBalloonHintClose)
                OnBalloonHintClose(this);
            break;
        case NIN_BALLOONUSERCLICK:
            if (OnBalloonHintClick)
                OnBalloonHintClick(this);
            break;
        }
        break;
    }
    // The number is registered at run time and cannot be a case label. The test against 0 matters
    // because WM_NULL is 0 and ShowMenu posts it to this window.
    if (msg == g_taskbar_created && g_taskbar_created != 0 && m_enabled) {
        try {
            m_taskbar_recreated = true;
            m_added = false;  // the new taskbar has no icon of ours
            SetEnabled(true);
        } catch (...) {
        }
        m_taskbar_recreated = false;
    }
    return result;
}

} // namespace client
