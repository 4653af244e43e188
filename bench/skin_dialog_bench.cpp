// A message box from the MessageBoxW call to its first complete paint (the first moment its modal
// loop finds nothing left to do, when it tells the owner it is idle), skinned by the skin manager's
// hook against the same box left plain, the two taken in turns in one run; medians (target at most
// 2x). Then 50 skinned message boxes and 50 skinned popup menus, after which the dialog skinning's
// live providers, dialog wrappers and popup-menu wrappers are printed (target 0 each).
#include "bench/timing.h"
#include "skin/engine/graphutils.h"
#include "skin/windows/dialogskin.h"
#include "skin/windows/mainwnd.h"
#include "skin/windows/testwriters/dialogtestmanager_win32.h"
#include "skin/windows/testwriters/windowtestskin.h"

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRounds = 30;
constexpr int kLeakRounds = 50;

using Clock = std::chrono::steady_clock;

Clock::time_point g_start;
double g_elapsed = 0;
bool g_waiting = false;

// The owner of the boxes and menus: their modal loops report here when they go idle, and the
// measured box or menu is ended there.
LRESULT CALLBACK OwnerProc(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (msg == WM_ENTERIDLE && g_waiting) {
        g_waiting = false;
        GdiFlush();
        g_elapsed = std::chrono::duration<double>(Clock::now() - g_start).count();
        if (wparam == MSGF_DIALOGBOX)
            EndDialog(reinterpret_cast<HWND>(lparam), IDOK);
        else
            EndMenu();
        return 0;
    }
    return DefWindowProcW(wnd, msg, wparam, lparam);
}

// Ends a box or menu whose loop never reported idle, so that the run cannot hang.
VOID CALLBACK Rescue(HWND, UINT, UINT_PTR, DWORD)
{
    if (!g_waiting)
        return;
    g_waiting = false;
    std::printf("no idle report within 5 s: ended\n");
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

// Seconds from the call to the box's first idle moment.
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

        for (int i = 0; i < kLeakRounds; ++i)
            OneBox(owner);
        HMENU menu = CreatePopupMenu();
        for (const wchar_t* text : {L"\u8fde\u63a5", L"\u65ad\u5f00", L"\u8bbe\u7f6e", L"\u9000\u51fa"})
            AppendMenuW(menu, MF_STRING, 1, text);
        for (int i = 0; i < kLeakRounds; ++i)
            OneMenu(owner, menu);
        DestroyMenu(menu);
        PrintCounts("after 50 skinned message boxes and 50 skinned popup menus");
        DestroyWindow(owner);
        manager.reset();
        PrintCounts("after the skin manager went");
    }
    DoneWindowSkinning();
    DoneSkinEngine();
    return 0;
}
