// A form released while a loop runs inside one of its tree's messages (the system's OLE drag, the
// class library's drag, a popup menu, a hint fading in under a mouse move): a timer of the system
// releases it from inside the loop, with the real mouse and keyboard driving it. The form goes
// once the tree's message returned, and nothing touches the tree after it went.
#include "treeview/custom_tree_control.h"
#include "treeview/test/kept_tree.h"
#include "treeview/test/treeform_win32.h"
#include "treeview/tree_hint.h"
#include "ui/menu.h"

#include "core/testing/waits.h"

#include <functional>
#include <utility>

namespace treeview::test {
namespace {

constexpr int RowHeight = 20;

using KeptTree = Kept<TVirtualStringTree>;

// What the timer does inside the loop: releases the form, then lets the loop end.
struct InLoop {
    static inline std::function<void()> act;
    static inline UINT_PTR timer = 0;
    static void CALLBACK Fire(HWND, UINT, UINT_PTR id, DWORD)
    {
        KillTimer(nullptr, id);
        timer = 0;
        if (auto run = std::move(act))
            run();
    }
    static void Start() { timer = SetTimer(nullptr, 0, 30, &Fire); }
};

using ui::test::MouseInput;

enum LoopKind { OLEDrag, ClassLibraryDrag, PopupMenu, HintFade };

class ModalRelease : public ui::test::UiTest {
protected:
    ModalRelease()
    {
        faults = 0;
        counter = AddVectoredExceptionHandler(1, [](EXCEPTION_POINTERS* e) -> LONG {
            if (e->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION)
                ++faults;
            return EXCEPTION_CONTINUE_SEARCH;
        });
    }
    ~ModalRelease() override
    {
        RemoveVectoredExceptionHandler(counter);
        MouseInput(POINT{0, 0}, 0);
    }
    void MakeDoomed()
    {
        doomedForm = new ui::Form();
        doomedForm->SetClientSize(300, 120);
        doomed = new KeptTree(doomedForm);
        doomed->SetParent(doomedForm);
        doomed->SetBounds(0, 0, 300, 120);
        doomed->SetDefaultNodeHeight(RowHeight);
        doomed->OnGetText = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, TVSTTextType, core::String& text) {
            text = core::String(40, u'长');   // wider than the tree: a tooltip shows the clipped cell
        };
        doomed->SetRootNodeCount(3);
    }
    // Whatever the loop left queued, and the release that waited for the tree's message.
    void Settle()
    {
        testwait::Deadline deadline(std::chrono::milliseconds(200));
        while (KeptTree::kept.empty() && !deadline.Passed()) {
            Pump();
            Sleep(10);
        }
    }
    void Clean()
    {
        if (InLoop::timer)
            KillTimer(nullptr, InLoop::timer);
        InLoop::timer = 0;
        InLoop::act = nullptr;
        if (KeptTree::kept.empty())
            delete doomedForm;
        KeptTree::FreeKept();
        MouseInput(POINT{0, 0}, 0);
        Pump();
    }
    POINT Screen(int x, int y)
    {
        POINT p{x, y};
        ClientToScreen(doomed->Handle(), &p);
        return p;
    }

    ui::Form* doomedForm = nullptr;
    KeptTree* doomed = nullptr;
    PVOID counter = nullptr;
    static inline int faults = 0;
};

void ReleaseForm(ui::Form* form, bool close)
{
    if (!close) {
        form->Release();
        return;
    }
    form->OnClose = [](core::Object*, ui::CloseAction& action) { action = ui::caFree; };
    form->Close();
}

TEST_F(ModalRelease, AFormReleasedInsideALoopOfItsTreesMessageGoesOnceTheMessageReturned)
{
    struct Case {
        const char* name;
        LoopKind loop;
        bool close;   // a close whose handler frees the form, else Release
    } cases[] = {
        {"the system's drag loop", OLEDrag, false},
        {"the system's drag loop, closed", OLEDrag, true},
        {"the class library's drag loop", ClassLibraryDrag, false},
        {"the class library's drag loop, closed", ClassLibraryDrag, true},
        {"a popup menu", PopupMenu, false},
        {"a popup menu, closed", PopupMenu, true},
        {"a hint fading in under a mouse move", HintFade, false},
        {"a hint fading in under a mouse move, closed", HintFade, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeDoomed();
        ui::Form* form = doomedForm;
        const bool close = c.close;
        bool ran = false;
        auto release = [&ran, form, close] {
            ran = true;
            ReleaseForm(form, close);
        };
        POINT away{};   // where a drag ends, once the form shows
        bool armed = false;   // the hint's road, from the test's own move on
        switch (c.loop) {
        case OLEDrag:
        case ClassLibraryDrag:
            doomed->SetDragType(c.loop == OLEDrag ? dtOLE : dtVCL);
            doomed->OnDragAllowed = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, bool& allowed) { allowed = true; };
            doomed->OnStartDrag = [release, &away](ui::Control*, ui::DragObject*&) {
                InLoop::act = [release, &away] {
                    release();
                    MouseInput(away, 0);
                    MouseInput(away, MOUSEEVENTF_LEFTUP);
                };
                InLoop::Start();
            };
            break;
        case PopupMenu: {
            auto* menu = new TPopupMenu(form);
            auto* item = new ui::MenuItem(menu);
            item->SetCaption(u"项");
            menu->Items()->Add(item);
            menu->OnPopup = [release](core::Object*) {
                InLoop::act = [release] {
                    release();
                    EndMenu();
                };
                InLoop::Start();
            };
            doomed->OnGetPopupMenu = [menu](TBaseVirtualTree*, PVirtualNode, TColumnIndex, int, int, bool&,
                                            TPopupMenu*& chosen) { chosen = menu; };
            break;
        }
        case HintFade:
            doomed->SetShowHint(true);
            doomed->SetHintMode(hmTooltip);
            doomed->SetHintAnimation(hatFade);
            doomed->SetAnimationDuration(200);
            TVirtualTreeHintWindow::SetAnimationStopped(false);
            doomed->OnGetHint = [release, &armed](TBaseVirtualTree*, PVirtualNode, TColumnIndex,
                                                  TVTTooltipLineBreakStyle&, core::String& hint) {
                hint = core::String(40, u'长');
                if (std::exchange(armed, false)) {
                    InLoop::act = release;
                    InLoop::Start();
                }
            };
            // The application lets the queue through while it handles the move: the hint the
            // move asked for fades in there.
            doomed->OnMouseMove = [](core::Object*, ui::ShiftState, int, int) {
                static bool inside = false;
                if (!std::exchange(inside, true)) {
                    ui::App().ProcessMessages();
                    inside = false;
                }
            };
            break;
        }
        form->Show();
        Pump();
        ui::App().SetMouseControl(nullptr);
        const TRect label = doomed->GetDisplayRect(doomed->GetFirst(), NoColumn, true);
        const POINT row = Screen(label.Left + 3, RowHeight / 2);
        away = Screen(150, 3 * RowHeight);
        switch (c.loop) {
        case OLEDrag:
        case ClassLibraryDrag:
            MouseInput(row, 0);
            Pump();
            MouseInput(row, MOUSEEVENTF_LEFTDOWN);
            MouseInput(POINT{row.x + 16, row.y + 6}, 0);
            break;
        case PopupMenu:
            MouseInput(row, 0);
            Pump();
            MouseInput(row, MOUSEEVENTF_RIGHTDOWN);
            MouseInput(row, MOUSEEVENTF_RIGHTUP);
            break;
        case HintFade:
            armed = true;
            MouseInput(row, 0);
            break;
        }
        Settle();
        EXPECT_TRUE(ran) << "the timer fired inside the loop";
        EXPECT_EQ(faults, 0) << "a freed control was called";
        ASSERT_EQ(KeptTree::kept.size(), 1u) << "the form went once the loop was over";
        EXPECT_TRUE(KeptTree::Untouched(KeptTree::kept.front())) << "the freed tree was touched";
        Clean();
    }
}


// The application calls the tree from code of its own that no window method of the form runs (a
// timer of its own, a notification), and the handler that call raises releases the form and lets
// the queue through (a message box, ProcessMessages): the tree's code is on the stack, so the form
// must wait for it. Sequence: the form shown; the test deletes the first row; OnFreeNode releases
// the form (Release or a freeing close) and pumps; CM_RELEASE finds no window method running and
// frees the form and the tree inside DeleteNode, which then goes on with the freed tree.
TEST_F(ModalRelease, AFormReleasedFromAHandlerOfTheApplicationsOwnCallWaitsForTheCall)
{
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed" : "released");
        MakeDoomed();
        ui::Form* form = doomedForm;
        form->Show();
        Pump();
        bool ran = false;
        size_t freedInside = 0;
        doomed->OnFreeNode = [&, form, close](TBaseVirtualTree*, PVirtualNode) {
            if (std::exchange(ran, true))
                return;
            ReleaseForm(form, close);
            for (int i = 0; i < 5; ++i)
                ui::App().ProcessMessages();
            freedInside = KeptTree::kept.size();
        };
        doomed->DeleteNode(doomed->GetFirstNoInit());
        EXPECT_TRUE(ran);
        EXPECT_EQ(freedInside, 0u) << "the form went while the tree's DeleteNode ran";
        Settle();
        EXPECT_EQ(faults, 0) << "a freed control was called";
        ASSERT_EQ(KeptTree::kept.size(), 1u) << "the form went once the call returned";
        EXPECT_TRUE(KeptTree::Untouched(KeptTree::kept.front())) << "the freed tree was touched";
        Clean();
    }
}

} // namespace
} // namespace treeview::test
