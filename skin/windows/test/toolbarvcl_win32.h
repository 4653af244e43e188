// The class library's tool bar on a form, with three buttons, wrapped by its skinning wrapper over
// the window test skin, for the wrapper's tests.
#pragma once

#include "core/stringlist.h"
#include "skin/engine/manager/skinengine.h"
#include "skin/windows/startup/windowskinning.h"
#include "skin/windows/testwriters/windowtestmanager_win32.h"
#include "skin/windows/wrappers/toolbarvclwnd.h"
#include "ui/test/uitest.h"
#include "ui/toolbar.h"

#include <memory>
#include <vector>

namespace skin::testing {

// Logs which buttons the wrapper repaints on its own.
class LoggingToolBarWnd : public TacToolBarVCLWnd {
public:
    using TacToolBarVCLWnd::TacToolBarVCLWnd;
    // The index is logged before the inherited repaint runs, so the log keeps the order of the
    // calls. A test clears it before each step it measures.
    void RepaintButton(int index) override
    {
        repainted.push_back(index);
        TacToolBarVCLWnd::RepaintButton(index);
    }
    std::vector<int> repainted;
};

// The window test skin with class lists a test fills.
class ListsManager : public WindowTestSkinManager {
public:
    // Types outside 0 to 17 get null, so the lookup never runs past the 18 lists. A list that no
    // test filled comes back empty, not null.
    const core::StringList* ThirdList(int type) const override { return type >= 0 && type < 18 ? &lists[type] : nullptr; }
    core::StringList lists[18];
};

class ToolBarVCLWndTest : public ui::test::UiTest {
protected:
    // The engine and the default manager are set up before any control exists. The wrapper comes
    // last because it needs the bar's window handle and a raw pointer to data, which stays owned
    // by the fixture.
    ToolBarVCLWndTest()
    {
        InitSkinEngine();
        InitWindowSkinning();
        InitSkinCommand();
        SetDefaultManager(&manager);
        form = std::make_unique<ui::Form>(nullptr);
        form->SetBounds(60, 60, 400, 200);
        bar = new ui::ToolBar(form.get());
        bar->SetParent(form.get());
        bar->SetFlat(false);
        bar->SetButtonSize(40, 30);
        for (int i = 0; i < 3; ++i)
            bar->AddButton(u"", ui::tbsButton);
        form->Show();
        // The form spans 60 to 460 across and 60 to 260 down, so this point lies off it and the
        // real cursor does not make a button hot.
        SetCursorPos(1000, 700);
        data = std::make_unique<TsCommonData>(bar, true);
        wrapper = TacMainWnd::Create<LoggingToolBarWnd>(bar->Handle(), data.get(), nullptr, u"");
        wrapper->SkinData->UpdateIndexes();
    }
    // Taken down in reverse: the wrapper goes while its data and the bar's window still exist, and
    // the manager is unset only after the form is gone.
    ~ToolBarVCLWndTest() override
    {
        wrapper.reset();
        data.reset();
        form.reset();
        SetDefaultManager(nullptr);
        DoneWindowSkinning();
        DoneSkinEngine();
    }
    // Reads the button's centre from the bar's window, so the bar must have been painted before
    // the call.
    uint32_t Pixel(int index)
    {
        const RECT r = bar->Buttons(index)->BoundsRect();
        HDC dc = GetDC(bar->Handle());
        const COLORREF c = GetPixel(dc, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        ReleaseDC(bar->Handle(), dc);
        return c;
    }
    // The message is sent, not posted, so the wrapper has handled it on return. The real cursor
    // does not move.
    void MoveTo(int index)
    {
        const RECT r = bar->Buttons(index)->BoundsRect();
        SendMessageW(bar->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    }

    ListsManager manager;
    std::unique_ptr<ui::Form> form;
    ui::ToolBar* bar = nullptr;
    std::unique_ptr<TsCommonData> data;
    std::unique_ptr<LoggingToolBarWnd> wrapper;
};

} // namespace skin::testing
