// A message box from the MessageBoxW call to its first complete paint (the first moment the box and
// every child of it have nothing left to paint), skinned by the skin manager's hook against the same
// box left plain, the two taken in turns in one run; medians (target at most
// 2x). Then 50 skinned message boxes and 50 skinned popup menus, after which the dialog skinning's
// live providers, dialog wrappers and popup-menu wrappers are printed (target 0 each).
#include "bench/timing.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/manager/skinengine.h"
#include "skin/windows/dialogs/dialogskin.h"
#include "skin/windows/wrappers/mainwnd.h"
#include "skin/windows/testwriters/dialogtestmanager_win32.h"
#include "skin/windows/testwriters/windowtestskin.h"
#include "skin/windows/startup/windowskinning.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kRounds = 30;
constexpr int kLeakRounds = 50;

using Clock = std::chrono::steady_clock;

Clock::time_point g_start;
double g_elapsed = 0;
bool g_waiting = false;
int g_wrapped = 0; // boxes seen with their dialog wrapper, menus with their menu wrapper
constexpr UINT kCheck = WM_APP + 1;

// Whether the window and its descendants have nothing left to paint.
bool Painted(HWND wnd)
{
    if (GetUpdateRect(wnd, nullptr, FALSE))
        return false;
    for (HWND child = GetTopWindow(wnd); child; child = GetWindow(child, GW_HWNDNEXT))
        if (IsWindowVisible(child) && !Painted(child))
            return false;
    return true;
}

// The box or menu being measured, once it is visible and completely painted.
HWND PaintedTarget(const wchar_t* cls)
{
    HWND found = nullptr;
    for (HWND w = FindWindowExW(nullptr, nullptr, cls, nullptr); w; w = FindWindowExW(nullptr, w, cls, nullptr))
        if (GetWindowThreadProcessId(w, nullptr) == GetCurrentThreadId() && IsWindowVisible(w))
            found = w;
    return found && Painted(found) ? found : nullptr;
}

// The owner of the boxes and menus. A watcher thread keeps sending it kCheck: a sent message is
// taken at the modal loop's next look at its queue, ahead of posted messages and paints but without
// holding them back, so the first check that finds the box (or menu) completely painted comes right
// after its last paint.
LRESULT CALLBACK OwnerProc(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (msg != kCheck)
        return DefWindowProcW(wnd, msg, wparam, lparam);
    if (!g_waiting)
        return 0;
    const bool menu = wparam != 0;
    if (HWND target = PaintedTarget(menu ? L"#32768" : L"#32770")) {
        g_waiting = false;
        GdiFlush();
        g_elapsed = std::chrono::duration<double>(Clock::now() - g_start).count();
        g_wrapped += skin::GetWrapper(target) != nullptr;
        if (menu)
            EndMenu();
        else
            EndDialog(target, IDOK);
    }
    return 0;
}

// Sends the owner kCheck until stopped.
class Watcher {
public:
    explicit Watcher(HWND owner)
        : m_thread([this, owner] {
              while (m_running.load())
                  SendMessageTimeoutW(owner, kCheck, m_menu.load() ? 1 : 0, 0, SMTO_NORMAL, 1000, nullptr);
          })
    {
    }
    ~Watcher()
    {
        m_running = false;
        m_thread.join();
    }
    void WatchMenus() { m_menu = true; }

private:
    std::atomic<bool> m_running{true}, m_menu{false};
    std::thread m_thread;
};

// Ends a box or menu that was never seen painted, so that the run cannot hang.
VOID CALLBACK Rescue(HWND, UINT, UINT_PTR, DWORD)
{
    if (!g_waiting)
        return;
    g_waiting = false;
    std::printf("not seen painted within 5 s: ended\n");
    EndMenu();
    if (HWND box = FindWindowW(L"#32770", nullptr))
        EndDialog(box, IDCANCEL);
}

// Runs the modal work with the rescue timer set.
template <typename Work>
void Guarded(Work work)
{
    const UINT_PTR timer = SetTimer(nullptr, 0, 5000, Rescue);
    work();
    KillTimer(nullptr, timer);
    g_waiting = false;
}

HWND MakeOwner()
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = OwnerProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"SkinDialogBenchOwner";
    wc.hbrBackground = HBRUSH(COLOR_WINDOW + 1);
    RegisterClassW(&wc);
    HWND owner = CreateWindowExW(0, wc.lpszClassName, L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 500, 360,
                                 nullptr, nullptr, wc.hInstance, nullptr);
    UpdateWindow(owner);
    return owner;
}

// Seconds from the call to the box's first complete paint.
double OneBox(HWND owner)
{
    g_elapsed = 0;
    Guarded([owner] {
        g_waiting = true;
        g_start = Clock::now();
        MessageBoxW(owner, L"\u8fde\u63a5\u5df2\u5efa\u7acb\u3002\u662f\u5426\u73b0\u5728\u6d4b\u8bd5\u5ef6\u8fdf\uff1f",
                    L"\u52a0\u901f\u5668", MB_OKCANCEL | MB_ICONQUESTION);
    });
    return g_elapsed;
}

void OneMenu(HWND owner, HMENU menu)
{
    Guarded([owner, menu] {
        g_waiting = true;
        TrackPopupMenu(menu, TPM_RETURNCMD, 120, 120, 0, owner, nullptr);
    });
}

void PrintCounts(const char* when)
{
    const skin::DialogSkinningCounts c = skin::LiveDialogSkinningCounts();
    std::printf("%s: live providers %d, dialog wrappers %d, menu wrappers %d (target 0 each)\n", when, c.Providers,
                c.DialogWrappers, c.MenuWrappers);
}

} // namespace

int main()
{
    using namespace skin;
    InitSkinEngine();
    InitWindowSkinning();
    InitSkinCommand();
    {
        test::SkinFolder folder(testing::DialogTestSkinFiles());
        std::unique_ptr<TsSkinManager> manager = testing::LoadFolderSkin(folder);
        manager->SetSkinnedPopups(true);
        HWND owner = MakeOwner();
        auto watcher = std::make_unique<Watcher>(owner);
        const TacSkinningRules all = manager->SkinningRules();
        const TacSkinningRules plainRules = all & ~SkinningRuleBit(srStdDialogs);
        // One of each first, so that neither side pays for the first use of anything.
        manager->SetSkinningRules(plainRules);
        OneBox(owner);
        manager->SetSkinningRules(all);
        OneBox(owner);
        std::vector<double> plain, skinned;
        const uint64_t faults0 = bench::PageFaults();
        for (int i = 0; i < kRounds; ++i) {
            manager->SetSkinningRules(plainRules);
            plain.push_back(OneBox(owner));
            manager->SetSkinningRules(all);
            skinned.push_back(OneBox(owner));
        }
        const uint64_t faults = bench::PageFaults() - faults0;
        const double p = bench::Median(plain), s = bench::Median(skinned);
        std::printf("message box to its first complete paint: skinned %.2f ms, plain %.2f ms, ratio %.2f (target at "
                    "most 2); %d rounds, %.1f page faults a round pair\n",
                    s * 1e3, p * 1e3, p > 0 ? s / p : 0.0, kRounds, double(faults) / kRounds);

        g_wrapped = 0;
        for (int i = 0; i < kLeakRounds; ++i)
            OneBox(owner);
        const int boxesWrapped = g_wrapped;
        g_wrapped = 0;
        watcher->WatchMenus();
        HMENU menu = CreatePopupMenu();
        for (const wchar_t* text : {L"\u8fde\u63a5", L"\u65ad\u5f00", L"\u8bbe\u7f6e", L"\u9000\u51fa"})
            AppendMenuW(menu, MF_STRING, 1, text);
        for (int i = 0; i < kLeakRounds; ++i)
            OneMenu(owner, menu);
        DestroyMenu(menu);
        std::printf("skinned: %d of %d message boxes, %d of %d popup menus\n", boxesWrapped, kLeakRounds, g_wrapped,
                    kLeakRounds);
        PrintCounts("after 50 skinned message boxes and 50 skinned popup menus");
        watcher.reset();
        DestroyWindow(owner);
        manager.reset();
        PrintCounts("after the skin manager went");
    }
    DoneWindowSkinning();
    DoneSkinEngine();
    return 0;
}
