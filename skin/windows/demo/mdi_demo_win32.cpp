// A skinned MDI frame of the window test skin with a main menu and three children, the active one
// maximised with an icon of its own and a merged menu: the frame's menu line shows the child's icon
// first and its minimise, restore and close buttons last. The demo closes itself after the number
// of seconds given as its argument (default 10), so that a script can take a screenshot unattended.
#include "core/win32.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/manager/skinengine.h"
#include "skin/windows/wrappers/mainwnd.h"
#include "skin/windows/form/skinprovider.h"
#include "skin/windows/testwriters/windowtestmanager_win32.h"
#include "skin/windows/startup/windowskinning.h"
#include "ui/application.h"
#include "ui/form.h"
#include "ui/menu.h"
#include "ui/timer.h"

#include <cwchar>

namespace {

using namespace skin;

void AddTop(ui::Form* owner, ui::MainMenu* menu, core::StringView caption, int group)
{
    auto* item = new ui::MenuItem(owner);
    item->SetCaption(caption);
    item->SetGroupIndex(group);
    menu->Items()->Add(item);
    auto* inner = new ui::MenuItem(owner);
    inner->SetCaption(u"Item");
    item->Add(inner);
}

// A 16 x 16 icon: a blue square with an orange centre.
HICON MakeIcon()
{
    HDC screen = GetDC(nullptr);
    HBITMAP image = CreateCompatibleBitmap(screen, 16, 16);
    HBITMAP mask = CreateBitmap(16, 16, 1, 1, nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(dc, mask);
    PatBlt(dc, 0, 0, 16, 16, BLACKNESS);
    SelectObject(dc, image);
    HBRUSH blue = CreateSolidBrush(RGB(40, 80, 200)), orange = CreateSolidBrush(RGB(250, 150, 30));
    RECT all{0, 0, 16, 16}, centre{4, 4, 12, 12};
    FillRect(dc, &all, blue);
    FillRect(dc, &centre, orange);
    DeleteObject(blue);
    DeleteObject(orange);
    SelectObject(dc, old);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    ICONINFO info{TRUE, 0, 0, mask, image};
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(mask);
    DeleteObject(image);
    return icon;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    InitSkinEngine();
    InitWindowSkinning();
    const int seconds = argc > 1 ? int(std::wcstol(argv[1], nullptr, 10)) : 10;
    HICON icon = MakeIcon();
    {
        testing::WindowTestMenuManager manager;
        SetDefaultManager(&manager);
        ui::App().SetTitle(u"Skinned MDI");
        auto* frame = ui::App().CreateForm<ui::Form>();
        frame->SetFormStyle(ui::fsMDIForm);
        frame->SetCaption(u"Skinned MDI");
        frame->SetBounds(80, 60, 560, 400);
        auto* menu = new ui::MainMenu(frame);
        AddTop(frame, menu, u"&File", 0);
        AddTop(frame, menu, u"&Window", 9);
        frame->SetMenu(menu);
        frame->HandleNeeded();
        (new TsSkinProvider(frame))->AfterConstruction();
        frame->Show();
        for (int i = 0; i < 3; ++i) {
            auto* child = new ui::Form(frame);
            child->SetFormStyle(ui::fsMDIChild);
            child->SetCaption(u"Document " + core::IntToStr(i + 1));
            child->SetBounds(i * 40, i * 30, 260, 180);
            child->SetIcon(icon);
            auto* childMenu = new ui::MainMenu(child);
            AddTop(child, childMenu, u"&Edit", 1);
            AddTop(child, childMenu, u"&View", 2);
            child->SetMenu(childMenu);
            child->HandleNeeded();
            (new TsSkinProvider(child))->AfterConstruction();
            child->Show();
        }
        SendMessageW(frame->ClientHandle(), WM_MDIMAXIMIZE, WPARAM(frame->ActiveMDIChild()->Handle()), 0);
        auto* close = new ui::Timer(frame);
        close->SetInterval(UINT(seconds > 0 ? seconds : 1) * 1000);
        close->SetOnTimer([frame](core::Object*) { frame->Close(); });
        ui::App().Run();
        SetDefaultManager(nullptr);
    }
    DestroyIcon(icon);
    DoneWindowSkinning();
    DoneSkinEngine();
    return 0;
}
