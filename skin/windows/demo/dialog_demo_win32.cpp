// Dialogs skinned by the skin manager's hook, for a person to judge: over the skinned demo form a
// message box with Chinese text, and beside it a template dialog holding one control of each class
// the dialog skinning wraps, laid out in two columns so that each shows its skinned face (it carries
// a tool bar, so it is skinned while the box is shown). The
// demo closes itself after the number of seconds given as its argument (default 10), so that a
// script can take a screenshot unattended.
#include "core/win32.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/manager/skinengine.h"
#include "skin/windows/wrappers/mainwnd.h"
#include "skin/windows/testwriters/demoform_win32.h"
#include "skin/windows/testwriters/dialogtestmanager_win32.h"
#include "skin/windows/testwriters/windowtestskin.h"
#include "skin/windows/startup/windowskinning.h"
#include "ui/application.h"
#include "ui/timer.h"

#include <commctrl.h>
#include <cwchar>
#include <string>

namespace {

using namespace skin;

HWND g_templateDialog = nullptr;
int g_seconds = 10;

INT_PTR CALLBACK TemplateProc(HWND dlg, UINT msg, WPARAM, LPARAM)
{
    if (msg != WM_INITDIALOG)
        return FALSE;
    for (const wchar_t* text : {L"\u4e0a\u6d77 1", L"\u5e7f\u5dde 2", L"\u9999\u6e2f 3"}) {
        SendDlgItemMessageW(dlg, 20, CB_ADDSTRING, 0, LPARAM(text));
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = int(SendDlgItemMessageW(dlg, 25, LVM_GETITEMCOUNT, 0, 0));
        item.pszText = const_cast<wchar_t*>(text);
        SendDlgItemMessageW(dlg, 25, LVM_INSERTITEMW, 0, LPARAM(&item));
        TVINSERTSTRUCTW node{};
        node.hInsertAfter = TVI_LAST;
        node.item.mask = TVIF_TEXT;
        node.item.pszText = const_cast<wchar_t*>(text);
        SendDlgItemMessageW(dlg, 26, TVM_INSERTITEMW, 0, LPARAM(&node));
    }
    // More nodes than the list shows: its skinned scroll bar appears.
    for (int i = 1; i <= 12; ++i)
        SendDlgItemMessageW(dlg, 19, LB_ADDSTRING, 0, LPARAM((L"\u8282\u70b9 " + std::to_wstring(i)).c_str()));
    SendDlgItemMessageW(dlg, 20, CB_SETCURSEL, 0, 0);
    TCITEMW tab{};
    tab.mask = TCIF_TEXT;
    tab.pszText = const_cast<wchar_t*>(L"\u8282\u70b9");
    SendDlgItemMessageW(dlg, 23, TCM_INSERTITEMW, 0, LPARAM(&tab));
    CheckDlgButton(dlg, 11, BST_CHECKED);
    return TRUE;
}

// Everything ends from the box's own modal loop.
VOID CALLBACK EndDemo(HWND, UINT, UINT_PTR id, DWORD)
{
    KillTimer(nullptr, id);
    if (g_templateDialog)
        DestroyWindow(g_templateDialog);
    g_templateDialog = nullptr;
    if (HWND box = FindWindowW(L"#32770", L"\u52a0\u901f\u5668"))
        EndDialog(box, IDNO);
}

// Runs inside the box's modal loop: places the box over the form and opens the template dialog.
VOID CALLBACK ShowTemplate(HWND, UINT, UINT_PTR id, DWORD)
{
    KillTimer(nullptr, id);
    if (HWND box = FindWindowW(L"#32770", L"\u52a0\u901f\u5668"))
        SetWindowPos(box, nullptr, 120, 170, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Two columns in dialog units, each control large enough to show its skinned face.
    const std::vector<testing::ItemSpec> items = {
        {L"BUTTON", BS_GROUPBOX | WS_VISIBLE, 13, L"\u534f\u8bae", 6, 4, 118, 36},
        {L"BUTTON", BS_AUTOCHECKBOX | WS_VISIBLE, 11, L"\u8bb0\u4f4f\u5bc6\u7801", 14, 15, 100, 10},
        {L"BUTTON", BS_AUTORADIOBUTTON | WS_VISIBLE, 12, L"PPTP", 14, 27, 100, 10},
        {L"STATIC", SS_LEFT | WS_VISIBLE, 16, L"\u670d\u52a1\u5668:", 6, 48, 34, 10},
        {L"EDIT", WS_VISIBLE | WS_BORDER, 14, L"\u8282\u70b9", 42, 46, 66, 12},
        {L"msctls_updown32", WS_VISIBLE, 22, L"", 110, 46, 12, 12},
        {L"LISTBOX", WS_VISIBLE | WS_BORDER | WS_VSCROLL, 19, L"", 6, 62, 118, 40},
        {L"COMBOBOX", CBS_DROPDOWNLIST | WS_VISIBLE | WS_VSCROLL, 20, L"", 6, 106, 118, 60},
        {L"ToolbarWindow32", WS_VISIBLE | CCS_NORESIZE | CCS_NOPARENTALIGN, 27, L"", 6, 124, 118, 14},
        {L"SysTabControl32", WS_VISIBLE, 23, L"", 136, 4, 118, 36},
        {L"SysListView32", WS_VISIBLE | WS_BORDER | LVS_LIST, 25, L"", 136, 46, 118, 40},
        {L"SysTreeView32", WS_VISIBLE | WS_BORDER, 26, L"", 136, 92, 118, 40},
        {L"BUTTON", BS_PUSHBUTTON | WS_VISIBLE, 10, L"\u786e\u5b9a", 136, 140, 56, 14},
        {L"SCROLLBAR", SBS_SIZEGRIP | WS_VISIBLE, 21, L"", 250, 150, 10, 10},
    };
    testing::DialogTemplate t(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE, items,
                              L"Skinned dialog");
    g_templateDialog = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), t.Get(), nullptr, TemplateProc, 0);
    SetWindowPos(g_templateDialog, nullptr, 620, 80, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SetTimer(nullptr, 0, UINT(g_seconds > 0 ? g_seconds : 10) * 1000, EndDemo);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    InitSkinEngine();
    InitWindowSkinning();
    InitSkinCommand();
    InitCommonControls();
    g_seconds = argc > 1 ? int(std::wcstol(argv[1], nullptr, 10)) : 10;
    {
        test::SkinFolder folder(testing::DialogTestSkinFiles());
        std::unique_ptr<TsSkinManager> manager = testing::LoadFolderSkin(folder);
        ui::App().SetTitle(u"Dialog skinning demo");
        auto form = testing::MakeDemoForm(520, 360);
        testing::SkinDemoForm(*form);
        form->Show();
        ui::Timer start(nullptr);
        start.SetInterval(300);
        start.SetOnTimer([&](core::Object*) {
            start.SetEnabled(false);
            SetTimer(nullptr, 0, 300, ShowTemplate);
            MessageBoxW(form->Handle(),
                        L"\u8fde\u63a5\u5df2\u5efa\u7acb\u3002\n\u662f\u5426\u73b0\u5728\u6d4b\u8bd5\u5404\u8282"
                        L"\u70b9\u7684\u5ef6\u8fdf\uff1f",
                        L"\u52a0\u901f\u5668", MB_YESNO | MB_ICONQUESTION);
            ui::App().Terminate();
        });
        ui::App().Run();
        form.reset();
        manager.reset();
    }
    DoneWindowSkinning();
    DoneSkinEngine();
    return 0;
}
