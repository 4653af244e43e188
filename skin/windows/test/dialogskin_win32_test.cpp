// Dialog skinning on real windows: message boxes and template dialogs created while a skin manager
// has its hook installed get a skinned frame and their controls' wrappers, and are given back when
// the skin goes; popup-menu windows are wrapped while skinned popups are on. Every modal loop is
// inspected and ended from a timer callback.
#include "core/path.h"
#include "core/stream.h"
#include "skin/engine/data/command.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/manager/skinablemenus.h"
#include "skin/engine/manager/skinengine.h"
#include "skin/engine/manager/tsskinmanager.h"
#include "skin/windows/wrappers/btnwnd.h"
#include "skin/windows/wrappers/combownd.h"
#include "skin/windows/dialogs/dialogskin.h"
#include "skin/windows/dialogs/dialogwnd.h"
#include "skin/windows/wrappers/editwnd.h"
#include "skin/windows/wrappers/listviewwnd.h"
#include "skin/windows/form/mnuwnd.h"
#include "skin/windows/wrappers/panelwnd.h"
#include "skin/windows/form/skinprovider.h"
#include "skin/windows/wrappers/spinwnd.h"
#include "skin/windows/wrappers/staticwnd.h"
#include "skin/windows/form/sysmenu.h"
#include "skin/windows/wrappers/tabwnd.h"
#include "skin/windows/wrappers/toolbarwnd.h"
#include "skin/windows/wrappers/treewnd.h"
#include "skin/windows/testwriters/dialogtestmanager_win32.h"
#include "skin/windows/testwriters/windowtestskin.h"
#include "skin/windows/startup/windowskinning.h"
#include "ui/form.h"
#include "ui/menu.h"
#include "ui/test/uitest.h"

#include <commctrl.h>
#include <algorithm>
#include <functional>
#include <typeindex>

namespace skin {
namespace {

using namespace skin::testing;

// Returns TRUE for WM_INITDIALOG, which lets the system set the default focus, and FALSE for
// everything else, so the dialog manager keeps its default handling. Nothing here ends a dialog,
// so the tests close theirs with DestroyWindow.
INT_PTR CALLBACK PlainDialogProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

// ---- Timer-driven modal loops ----
std::function<void()> g_onTimer;
// Zero means that no timer is pending. WhileModal relies on this to tell whether the tick has
// already happened.
UINT_PTR g_timer = 0;

// Makes a repeating thread timer fire once. The timer is killed and its id cleared before the
// callback runs, because the callback may start a nested modal loop in which the timer would tick
// again. The callback is moved into a local first, so it can store a new g_onTimer and g_timer
// while it runs, as the system menu test does.
void CALLBACK TimerTick(HWND, UINT, UINT_PTR, DWORD)
{
    KillTimer(nullptr, g_timer);
    g_timer = 0;
    if (auto f = std::move(g_onTimer))
        f();
}

// Runs check from the modal loop that body starts.
void WhileModal(const std::function<void()>& check, const std::function<void()>& body)
{
    // The timer has to be armed before body is called, since body blocks in its own modal loop and
    // that loop is what dispatches the tick.
    g_onTimer = check;
    g_timer = SetTimer(nullptr, 0, 100, TimerTick);
    body();
    // When body returns before the tick, the timer must not survive: a later message pump would
    // run a callback that refers to locals of a finished test.
    if (g_timer)
        KillTimer(nullptr, g_timer);
    g_onTimer = nullptr;
}

// Finds the first visible top-level dialog of this thread, or null when there is none. The tests
// use it to reach a message box whose handle MessageBoxW never hands out.
HWND ThreadDialog()
{
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM p) {
            // Longer class names are cut to 15 characters, which does no harm because they still
            // differ from the six characters of "#32770".
            wchar_t cls[16] = {};
            GetClassNameW(w, cls, 16);
            if (wcscmp(cls, L"#32770") == 0 && IsWindowVisible(w)) {
                *reinterpret_cast<HWND*>(p) = w;
                // FALSE stops the enumeration at the first match, so a later dialog cannot
                // overwrite the result.
                return FALSE;
            }
            return TRUE;
        },
        LPARAM(&found));
    return found;
}

// Windows that were asked to take a new place (WM_WINDOWPOSCHANGING), in order.
std::vector<HWND> g_placed;

// Runs for messages sent to windows of the hooked thread, before their window procedure sees them.
// It records and passes on, so the placing itself is not changed.
LRESULT CALLBACK RecordPlacing(int code, WPARAM wparam, LPARAM lparam)
{
    const auto* m = reinterpret_cast<const CWPSTRUCT*>(lparam);
    if (code == HC_ACTION && m->message == WM_WINDOWPOSCHANGING)
        g_placed.push_back(m->hwnd);
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

// Loads a test skin before each test and takes it down afterwards. Tests may reset or replace the
// manager themselves; the destructor copes with an empty one.
class DialogSkinTest : public ui::test::UiTest {
protected:
    DialogSkinTest()
    {
        InitSkinEngine();
        InitWindowSkinning();
        InitSkinCommand();
        manager = LoadFolderSkin(folder);
    }
    ~DialogSkinTest() override
    {
        // The manager goes first, while the engine and window skinning are still up. Only then can
        // the provider count be expected to be zero, and the rest is shut down after it.
        manager.reset();
        EXPECT_EQ(LiveDialogSkinningCounts().Providers, 0);
        SetDefaultManager(nullptr);
        DoneWindowSkinning();
        DoneSkinEngine();
    }
    // Gives null both for a window without a wrapper and for one whose wrapper is of another type,
    // so a null result means "not skinned as a dialog".
    TacDialogWnd* DialogWrapper(HWND wnd) { return dynamic_cast<TacDialogWnd*>(GetWrapper(wnd)); }
    // Turns a point relative to the window's outer corner, frame included, into the packed screen
    // point that non-client mouse messages carry. For a window at (50, 50), the offset (100, 10)
    // becomes (150, 60).
    static LPARAM ScreenPoint(HWND wnd, int x, int y)
    {
        RECT r{};
        GetWindowRect(wnd, &r);
        return MAKELPARAM(r.left + x, r.top + y);
    }
    static POINT Centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
    // Creates a dialog that runs without a modal loop and pumps the messages waiting after
    // creation, so that skinning is settled when the handle is returned. The caller has to destroy
    // the window.
    HWND Modeless(DWORD style, const std::vector<ItemSpec>& items)
    {
        DialogTemplate t(style, items);
        HWND h = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), t.Get(), nullptr, PlainDialogProc, 0);
        Pump();
        return h;
    }

    test::SkinFolder folder{DialogTestSkinFiles()};
    std::unique_ptr<TsSkinManager> manager;
};

// The check runs inside the message box's own loop and must end the box on each path, or
// MessageBoxW would not return. Its findings are kept in locals and compared once the box is gone.
TEST_F(DialogSkinTest, MessageBoxIsSkinnedClosesThroughItsButtonAndIsGivenBack)
{
    ASSERT_TRUE(manager->HookInstalled());
    ASSERT_NE(DialogHookHandle(), nullptr);
    HWND box = nullptr;
    bool wrapped = false, aware = false, sysMenuOut = false;
    // The starting values match none of the expected results, so a check that never ran makes the
    // test fail. For closeOnly, -1 differs from both 0 and 1.
    int closeOnly = -1, hitClose = 0, hitIcon = 0, hitTitle = 0;
    std::vector<int> pressed;
    const auto check = [&] {
        box = ThreadDialog();
        TacDialogWnd* w = DialogWrapper(box);
        wrapped = w != nullptr;
        if (!w) {
            EndDialog(box, IDCANCEL);
            return;
        }
        aware = AskAcMessage(box, scIsSkinAware);
        sysMenuOut = !(GetWindowLongW(box, GWL_STYLE) & WS_SYSMENU);
        // A wParam of 1 asks for the whole frame to be painted. This is done before the button and
        // icon rectangles are read.
        SendMessageW(box, WM_NCPAINT, 1, 0);
        closeOnly = w->VisibleClose() && !w->VisibleMax() && !w->VisibleMin() && !w->VisibleHelp();
        const POINT c = Centre(w->ButtonClose.Rect);
        hitClose = int(SendMessageW(box, WM_NCHITTEST, 0, ScreenPoint(box, c.x, c.y)));
        const RECT icon = w->IconRect();
        hitIcon = int(SendMessageW(box, WM_NCHITTEST, 0, ScreenPoint(box, icon.left + 1, c.y)));
        hitTitle = int(SendMessageW(box, WM_NCHITTEST, 0, ScreenPoint(box, w->WndSize.cx / 2, c.y)));
        // Press and release are sent at the same point, and the state is read between them because
        // the pressed state, 2, lasts only until the release. The release is what closes the box.
        SendMessageW(box, WM_NCLBUTTONDOWN, HTCLOSE, ScreenPoint(box, c.x, c.y));
        pressed.push_back(w->ButtonClose.State);
        SendMessageW(box, WM_NCLBUTTONUP, HTCLOSE, ScreenPoint(box, c.x, c.y));
    };
    int answer = 0;
    // The box needs a Cancel button: closing it then answers IDCANCEL, which cannot be confused
    // with the IDOK of the other button.
    WhileModal(check, [&] { answer = MessageBoxW(nullptr, L"\u8fde\u63a5\u5df2\u65ad\u5f00", L"VPN", MB_OKCANCEL); });
    EXPECT_TRUE(wrapped);
    EXPECT_TRUE(aware);
    EXPECT_TRUE(sysMenuOut);
    EXPECT_EQ(closeOnly, 1);
    EXPECT_EQ(hitClose, HTCLOSE);
    EXPECT_EQ(hitIcon, HTSYSMENU);
    EXPECT_EQ(hitTitle, HTCAPTION);
    EXPECT_EQ(pressed, std::vector<int>{2});
    EXPECT_EQ(answer, IDCANCEL) << "closed by the skinned close button";
    EXPECT_FALSE(IsWindow(box));
}

TEST_F(DialogSkinTest, SystemMenuCloseEndsTheBoxAndTheSkinGoingGivesTheDialogBack)
{
    // A modeless dialog keeps its window while the skin goes.
    HWND dlg = Modeless(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE,
                        {{L"BUTTON", BS_PUSHBUTTON | WS_VISIBLE, 1}});
    ASSERT_TRUE(dlg);
    TacDialogWnd* w = DialogWrapper(dlg);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->SystemMenu);
    // The items are refreshed before ItemClose is looked at, so its enabled state belongs to this
    // dialog as it is now.
    w->SystemMenu->UpdateItems();
    ASSERT_TRUE(w->SystemMenu->ItemClose);
    EXPECT_TRUE(w->SystemMenu->ItemClose->Enabled());
    // The procedure is noted while the dialog is skinned, to show afterwards that the subclassing
    // was undone and not just the wrapper forgotten.
    const WNDPROC skinnedProc = WNDPROC(GetWindowLongPtrW(dlg, GWLP_WNDPROC));
    // The skin goes while the window lives on. From here w is not used again, since the dialog no
    // longer has a wrapper; the fixture's own reset later finds nothing to do.
    manager.reset();
    EXPECT_EQ(GetWrapper(dlg), nullptr);
    EXPECT_NE(WNDPROC(GetWindowLongPtrW(dlg, GWLP_WNDPROC)), skinnedProc);
    EXPECT_TRUE(GetWindowLongW(dlg, GWL_STYLE) & WS_SYSMENU) << "the system menu style comes back";
    EXPECT_FALSE(AskAcMessage(dlg, scIsSkinAware));
    DestroyWindow(dlg);
}

TEST_F(DialogSkinTest, TemplateChildrenGetTheWrapperOfTheirClass)
{
    // Each id appears again in the table of expected wrappers below, so a control added here needs
    // a row there too.
    const std::vector<ItemSpec> items = {
        {L"BUTTON", BS_PUSHBUTTON | WS_VISIBLE, 10},        {L"BUTTON", BS_AUTOCHECKBOX | WS_VISIBLE, 11},
        {L"BUTTON", BS_AUTORADIOBUTTON | WS_VISIBLE, 12},   {L"BUTTON", BS_GROUPBOX | WS_VISIBLE, 13},
        {L"EDIT", WS_VISIBLE | WS_BORDER, 14},              {L"EDIT", 0, 15},
        {L"STATIC", SS_LEFT | WS_VISIBLE, 16},              {L"STATIC", SS_ICON | WS_VISIBLE, 17},
        {L"STATIC", SS_OWNERDRAW | WS_VISIBLE, 18},        {L"LISTBOX", WS_VISIBLE, 19},
        {L"COMBOBOX", CBS_DROPDOWNLIST | WS_VISIBLE, 20},   {L"SCROLLBAR", SBS_SIZEGRIP | WS_VISIBLE, 21},
        {L"msctls_updown32", WS_VISIBLE, 22},               {L"SysTabControl32", WS_VISIBLE, 23},
        {L"SysTabControl32", TCS_OWNERDRAWFIXED | WS_VISIBLE, 24}, {L"SysListView32", WS_VISIBLE, 25},
        {L"SysTreeView32", WS_VISIBLE, 26},                 {L"ToolbarWindow32", WS_VISIBLE, 27},
    };
    HWND dlg = Modeless(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE, items);
    ASSERT_TRUE(DialogWrapper(dlg));
    struct Case {
        WORD id;
        std::type_index expected;
    };
    // A type_index has no empty value, so the type of void stands for "no wrapper"; no object can
    // have that type.
    const std::type_index none = typeid(void);
    // Style matters as well as class. The visible edit 14 is wrapped but the hidden edit 15 is
    // not, and the owner-drawn static 18 and tab control 24 are left alone. Check boxes and radio
    // buttons share one wrapper, and a list box gets the edit wrapper.
    const Case cases[] = {
        {10, typeid(TacBtnWnd)},       {11, typeid(TacCheckBoxWnd)},   {12, typeid(TacCheckBoxWnd)},
        {13, typeid(TacGroupBoxWnd)},  {14, typeid(TacEditWnd)},       {15, none},
        {16, typeid(TacStaticWnd)},    {17, typeid(TacIconWnd)},       {18, none},
        {19, typeid(TacEditWnd)},      {20, typeid(TacComboBoxWnd)},   {21, typeid(TacSizerWnd)},
        {22, typeid(TacSpinWnd)},      {23, typeid(TacTabControlWnd)}, {24, none},
        {25, typeid(TacListViewWnd)},  {26, typeid(TacTreeViewWnd)},   {27, typeid(TacToolBarWnd)},
    };
    for (const Case& c : cases) {
        TacMainWnd* w = GetWrapper(GetDlgItem(dlg, c.id));
        // The dynamic type is compared exactly, so a wrapper derived from the expected one would
        // not pass. The typeid of *w is evaluated only when w is not null.
        EXPECT_EQ(w ? std::type_index(typeid(*w)) : none, c.expected) << "control " << c.id;
        if (w) {
            EXPECT_TRUE(w->DlgMode) << "control " << c.id;
        }
    }
    auto* spin = dynamic_cast<TacSpinWnd*>(GetWrapper(GetDlgItem(dlg, 22)));
    ASSERT_TRUE(spin);
    EXPECT_EQ(spin->lOffset, 2);
    EXPECT_FALSE(DialogWrapper(dlg)->FWMPaintForbidden) << "an edit (even hidden) lets the dialog paint";
    DestroyWindow(dlg);
}

TEST_F(DialogSkinTest, SecondDialogIsSkinnedOnlyWithAToolBar)
{
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
    // This dialog has to stay open while the next two are created, otherwise one of them would be
    // the first dialog and be skinned for that reason.
    HWND first = Modeless(style, {});
    HWND plain = Modeless(style, {{L"BUTTON", BS_PUSHBUTTON | WS_VISIBLE, 1}});
    HWND withBar = Modeless(style, {{L"ToolbarWindow32", WS_VISIBLE, 1}});
    EXPECT_TRUE(DialogWrapper(first));
    EXPECT_FALSE(DialogWrapper(plain));
    EXPECT_TRUE(DialogWrapper(withBar));
    for (HWND h : {withBar, plain, first})
        DestroyWindow(h);
}

// A form of the message-form class: skinned as a standard dialog.
class MessageForm : public ui::Form {
public:
    using ui::Form::Form;
    // The reported name is all that this class changes, which makes it the contrast to the plain
    // form in the test below.
    core::String ClassName() const override { return u"TMessageForm"; }
};

TEST_F(DialogSkinTest, SkinningRulesChooseFormsOrDialogs)
{
    struct Case {
        TacSkinningRules rules;
        bool form, messageForm, dialog;
    };
    // With the rule for forms, only the plain form is skinned. With the rule for dialogs, the
    // message form changes sides and is skinned along with the template dialog.
    const Case cases[] = {
        {SkinningRuleBit(srStdForms), true, false, false},
        {SkinningRuleBit(srStdDialogs), false, true, true},
    };
    for (const Case& c : cases) {
        // The rules are set before the windows of this pass are created, so each window meets them
        // from the start.
        manager->SetSkinningRules(c.rules);
        ui::Form form(nullptr);
        MessageForm message(nullptr);
        for (ui::Form* f : {static_cast<ui::Form*>(&form), static_cast<ui::Form*>(&message)}) {
            f->SetBounds(50, 50, 200, 150);
            f->Show();
            Pump();
        }
        // Both signs must agree: the handle is registered to this very form, and the window
        // answers that it is skinned.
        const auto skinned = [](ui::Form& f) {
            return FindFormOfHandle(f.Handle()) == &f && AskAcMessage(f.Handle(), scIsSkinAware);
        };
        HWND dlg = Modeless(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, {});
        EXPECT_EQ(skinned(form), c.form) << c.rules;
        EXPECT_EQ(skinned(message), c.messageForm) << c.rules;
        EXPECT_EQ(DialogWrapper(dlg) != nullptr, c.dialog) << c.rules;
        // The list can hold empty slots and providers without sp, hence the checks before Form is
        // read. In the pass where the message form is not skinned, no entry needs to match.
        for (TacProvider* p : ProviderList())
            if (p && p->sp && p->sp->Form == &message) {
                EXPECT_FALSE(p->sp->MakeSkinMenu());
            }
        DestroyWindow(dlg);
        form.Hide();
        message.Hide();
    }
}

TEST_F(DialogSkinTest, MDIChildrenAreSkinnedWithTheirFrame)
{
    manager->SetSkinningRules(SkinningRuleBit(srStdForms));
    ui::Form frame(nullptr);
    frame.SetFormStyle(ui::fsMDIForm);
    frame.SetBounds(50, 50, 480, 360);
    // Creates the frame's window without showing it, so the children can be created and shown
    // while the frame itself is still unskinned.
    frame.HandleNeeded();
    ui::Form* children[2] = {};
    for (ui::Form*& child : children) {
        child = new ui::Form(&frame); // owned by the frame
        child->SetFormStyle(ui::fsMDIChild);
        child->SetBounds(0, 0, 200, 150);
        child->Show();
    }
    Pump();
    for (ui::Form* child : children)
        EXPECT_FALSE(AskAcMessage(child->Handle(), scIsSkinAware)); // the frame was never activated

    // Showing the frame skins it and also the children that already existed, though nothing is
    // done to the children themselves.
    frame.Show();
    Pump();
    EXPECT_TRUE(AskAcMessage(frame.Handle(), scIsSkinAware));
    for (ui::Form* child : children)
        EXPECT_TRUE(AskAcMessage(child->Handle(), scIsSkinAware));
    frame.Hide();
}

TEST_F(DialogSkinTest, FormTaggedOutIsNeverSkinned)
{
    ui::Form form(nullptr);
    // The tag is set before the form is first shown, so it is already in place when skinning would
    // take hold.
    form.SetTag(-98);
    form.SetBounds(50, 50, 200, 150);
    form.Show();
    Pump();
    EXPECT_FALSE(AskAcMessage(form.Handle(), scIsSkinAware));
    EXPECT_FALSE(SkinActivatedWnd(form.Handle()));
}

TEST_F(DialogSkinTest, TitleButtonsFollowTheStyles)
{
    // Without WS_SYSMENU there are no title buttons at all, so they take up no width and the title
    // has no close area.
    HWND noMenu = Modeless(WS_POPUP | WS_CAPTION | WS_VISIBLE, {});
    TacDialogWnd* w = DialogWrapper(noMenu);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->TitleBtnsWidth(), 0);
    SendMessageW(noMenu, WM_NCPAINT, 1, 0);
    // Probes the right half of the title in steps of 6, stopping 4 pixels short of the edge. In a
    // window 200 wide, that is x = 100, 106 and so on up to 190.
    for (int x = w->WndSize.cx / 2; x < w->WndSize.cx - 4; x += 6)
        EXPECT_NE(SendMessageW(noMenu, WM_NCHITTEST, 0, ScreenPoint(noMenu, x, 10)), HTCLOSE);
    DestroyWindow(noMenu);

    // CS_NOCLOSE disables the close button; the menu's Close stays enabled.
    HWND dlg = Modeless(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, {});
    w = DialogWrapper(dlg);
    ASSERT_TRUE(w);
    // The class style is shared by the windows of the dialog class in this process, so the old
    // value is kept and put back below; otherwise later dialogs would have their close button
    // disabled too.
    const DWORD classStyle = GetClassLongW(dlg, GCL_STYLE);
    SetClassLongW(dlg, GCL_STYLE, LONG(classStyle | CS_NOCLOSE));
    EXPECT_TRUE(w->VisibleClose());
    EXPECT_FALSE(w->EnabledClose());
    w->SystemMenu->UpdateItems();
    EXPECT_TRUE(w->SystemMenu->ItemClose->Enabled());
    SetClassLongW(dlg, GCL_STYLE, LONG(classStyle));
    // The button follows the class style as soon as it changes, without a repaint or a new
    // wrapper.
    EXPECT_TRUE(w->EnabledClose());
    DestroyWindow(dlg);
}

TEST_F(DialogSkinTest, RegionCutsTheSkinCorners)
{
    HWND dlg = Modeless(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE, {});
    TacDialogWnd* w = DialogWrapper(dlg);
    ASSERT_TRUE(w);
    // Both region flags are given known values before the paint, so the region examined below does
    // not depend on what creation left in them.
    w->RgnChanged = true;
    DialogRegionChanging() = false;
    SendMessageW(dlg, WM_NCPAINT, 1, 0);
    // GetWindowRgn copies into a region that must already exist, and reports ERROR when the window
    // has none. The copy belongs to the test and is deleted at the end.
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(GetWindowRgn(dlg, rgn), ERROR);
    EXPECT_FALSE(PtInRegion(rgn, 0, 0)) << "key-colour corner";
    // Coordinates run from zero, so the last pixel is one less than the size: in a window 200 wide
    // it is x = 199.
    EXPECT_FALSE(PtInRegion(rgn, w->WndSize.cx - 1, w->WndSize.cy - 1));
    EXPECT_TRUE(PtInRegion(rgn, kFormCorner, kFormCorner));
    EXPECT_TRUE(PtInRegion(rgn, w->WndSize.cx / 2, w->WndSize.cy / 2));
    DeleteObject(rgn);
    DestroyWindow(dlg);
}

TEST_F(DialogSkinTest, PopupMenuWindowsAreWrappedOnlyWithSkinnedPopups)
{
    for (bool popups : {true, false}) {
        manager->SetSkinnedPopups(popups);
        ui::Form owner(nullptr);
        owner.SetBounds(50, 50, 200, 150);
        owner.Show();
        Pump();
        // This menu is attached to no window, so the system would not free it; the test destroys
        // it after tracking ends.
        HMENU menu = CreatePopupMenu();
        AppendMenuW(menu, MF_STRING, 1, L"One");
        size_t wrapped = 0;
        LRESULT before = -1, after = -1;
        WhileModal(
            [&] {
                // The array may contain empty slots. The count therefore covers live wrappers, not
                // the array's length.
                for (TacMnuWnd* m : TacMnuArray())
                    if (m) {
                        ++wrapped;
                        // The same message is sent twice with a region change between, and the
                        // answer goes from 0 to 1. The starting values of -1 show when no wrapper
                        // was asked.
                        before = SendAcMessage(m->CtrlHandle, scSetUpdating, 0);
                        SendAcMessage(m->CtrlHandle, scMenuRgnChanged, 0);
                        after = SendAcMessage(m->CtrlHandle, scSetUpdating, 0);
                    }
                // Runs whether or not a wrapper was found, because TrackPopupMenu returns only
                // when the menu ends.
                EndMenu();
            },
            [&] { TrackPopupMenu(menu, TPM_RETURNCMD, 60, 60, 0, owner.Handle(), nullptr); });
        DestroyMenu(menu);
        if (popups) {
            EXPECT_EQ(wrapped, 1u);
            EXPECT_EQ(before, 0);
            EXPECT_EQ(after, 1);
        } else {
            EXPECT_EQ(wrapped, 0u);
        }
        EXPECT_TRUE(TacMnuArray().empty()) << "emptied when the last menu closes";
    }
}

TEST_F(DialogSkinTest, SkinnedSystemMenuCloseEndsTheBox)
{
    // Right-click on the title drops the skinned system menu; its last item, Close, ends the box.
    bool dropped = false;
    const auto pickClose = [&] {
        // "#32768" is the system's class for popup-menu windows, so this finds the menu without
        // knowing its handle.
        HWND menuWnd = FindWindowW(L"#32768", nullptr);
        dropped = menuWnd && IsWindowVisible(menuWnd);
        if (!dropped) {
            EndMenu();
            return;
        }
        // The keys are posted, not sent, so the menu's own loop reads them after this callback
        // returns. End moves to the last item and Return chooses it.
        PostMessageW(menuWnd, WM_KEYDOWN, VK_END, 0);
        PostMessageW(menuWnd, WM_KEYDOWN, VK_RETURN, 0);
        // Should the keys not reach the menu, it still closes.
        SetTimer(nullptr, 0, 1000, [](HWND, UINT, UINT_PTR id, DWORD) {
            KillTimer(nullptr, id);
            EndMenu();
        });
    };
    const auto rightClick = [&] {
        HWND box = ThreadDialog();
        TacDialogWnd* w = DialogWrapper(box);
        if (!w) {
            EndDialog(box, IDOK);
            return;
        }
        SendMessageW(box, WM_NCPAINT, 1, 0);
        const LPARAM title = ScreenPoint(box, w->WndSize.cx / 2, w->HeaderHeight() / 2);
        EXPECT_EQ(SendMessageW(box, WM_NCRBUTTONDOWN, HTCAPTION, title), 0);
        // The next callback must be armed before the button is released: the release opens the
        // menu and does not return until the menu has closed. TimerTick has already taken the
        // current callback out, so overwriting it here is allowed.
        g_onTimer = pickClose;
        g_timer = SetTimer(nullptr, 0, 100, TimerTick);
        SendMessageW(box, WM_NCRBUTTONUP, HTCAPTION, title);
        // Should the menu have closed without Close, the box is ended a little later.
        g_onTimer = [box] { EndDialog(box, IDOK); };
        // If Close has ended the box, WhileModal kills this timer before it fires. If not, the box
        // ends with IDOK, which cannot pass for the IDCANCEL expected from Close.
        g_timer = SetTimer(nullptr, 0, 300, TimerTick);
    };
    int answer = 0;
    WhileModal(rightClick, [&] { answer = MessageBoxW(nullptr, L"\u7cfb\u7edf\u83dc\u5355", L"VPN", MB_OKCANCEL); });
    EXPECT_TRUE(dropped);
    EXPECT_EQ(answer, IDCANCEL) << "closed through the skinned system menu";
}

TEST_F(DialogSkinTest, DirectButtonRepaintRestoresTheTitleUnderTheButton)
{
    // Without glowing, a change of the hot button is painted straight into the cache and there is
    // no fade to wait for.
    manager->SetAllowGlowing(false);
    HWND dlg = Modeless(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE, {});
    TacDialogWnd* w = DialogWrapper(dlg);
    ASSERT_TRUE(w);
    SendMessageW(dlg, WM_NCPAINT, 1, 0);
    ui::Bitmap* cache = w->SkinData->CacheBmp();
    ASSERT_TRUE(cache && w->TempBmp && !w->TempBmp->Empty());
    const RECT b = w->ButtonMin.Rect;
    ASSERT_GT(b.right, b.left);
    // The strip holds the title without the buttons.
    const int stripX = w->TempBmp->Width() + b.left - cache->Width();
    // The strip lines up with the right end of the cache, so a column keeps its distance from the
    // right edge. With a cache 200 wide, a strip 80 wide and a button at 150, stripX is 80 + 150 -
    // 200 = 30, and both are 50 from the edge. The mask drops the alpha byte.
    EXPECT_EQ(uint32_t(w->TempBmp->PixelColor(stripX + 1, b.top + 1)) & 0xFFFFFF, kFormTitleColors[1]);
    // Reads the cache bitmap afresh at each call, not the screen, so windows lying over the dialog
    // cannot affect the colour.
    const auto centre = [&] {
        return uint32_t(cache->PixelColor((b.left + b.right) / 2, (b.top + b.bottom) / 2)) & 0xFFFFFF;
    };
    EXPECT_EQ(centre(), WindowTestFormButtonColor(wfbMin, 0));
    w->SetHotHT(HTMINBUTTON, true);
    EXPECT_EQ(centre(), WindowTestFormButtonColor(wfbMin, 1));
    // Leaving the button must bring back exactly the first colour; a trace of the hot picture left
    // underneath would show here.
    w->SetHotHT(0, true);
    EXPECT_EQ(centre(), WindowTestFormButtonColor(wfbMin, 0));
    DestroyWindow(dlg);
}

TEST_F(DialogSkinTest, TitleButtonFadesInALayeredWindowOverTheButton)
{
    manager->SetAllowGlowing(true);
    ASSERT_TRUE(manager->AllowGlowing());
    HWND dlg = Modeless(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, {});
    TacDialogWnd* w = DialogWrapper(dlg);
    ASSERT_TRUE(w);
    SendMessageW(dlg, WM_NCPAINT, 1, 0);
    const POINT c = Centre(w->ButtonClose.Rect);
    // The hit test alone makes the button hot and starts its fade; no real mouse movement is
    // needed.
    EXPECT_EQ(SendMessageW(dlg, WM_NCHITTEST, 0, ScreenPoint(dlg, c.x, c.y)), HTCLOSE);
    TacSBAnimation* fade = w->ButtonClose.Timer;
    ASSERT_TRUE(fade);
    HWND image = fade->FormHandleOfImage();
    ASSERT_TRUE(image);
    EXPECT_TRUE(IsWindowVisible(image));
    EXPECT_GT(fade->LastBlend(), 0);
    RECT onScreen{}, dialog{};
    GetWindowRect(image, &onScreen);
    GetWindowRect(dlg, &dialog);
    // Centres are compared, so the fade's window may be larger than the button. One pixel of
    // tolerance absorbs the rounding when an odd size is halved.
    const POINT imageCentre = Centre(onScreen);
    EXPECT_NEAR(imageCentre.x, dialog.left + c.x, 1) << "centred over the button";
    EXPECT_NEAR(imageCentre.y, dialog.top + c.y, 1);
    // The cursor is not over the button: once faded in, the button leaves its hot state, fades out
    // and the fade's window goes.
    for (int i = 0; i < 30; ++i)
        m_clock.Advance(12);
    // The 30 steps of 12 move the test clock on by 360 without real waiting. Pumping then lets
    // pending messages finish before the state is checked.
    Pump();
    // The Timer object is still there after the fade; it is only its window that has gone.
    EXPECT_EQ(w->ButtonClose.Timer->FormHandleOfImage(), nullptr);
    EXPECT_FALSE(IsWindowVisible(image));
    EXPECT_EQ(w->CurrentHT, 0);
    EXPECT_EQ(w->ButtonClose.State, 0);
    // A second fade's window goes with the dialog.
    SendMessageW(dlg, WM_NCHITTEST, 0, ScreenPoint(dlg, c.x, c.y));
    ASSERT_TRUE(w->ButtonClose.Timer);
    image = w->ButtonClose.Timer->FormHandleOfImage();
    EXPECT_TRUE(IsWindowVisible(image));
    DestroyWindow(dlg);
    EXPECT_FALSE(IsWindowVisible(image));
    EXPECT_EQ(w->ButtonClose.Timer, nullptr) << "the fade went with the window";
}

TEST_F(DialogSkinTest, BorderWindowFollowsTheDialogAndGoesWithTheSkin)
{
    test::SkinFolder exFolder(DialogExBorderSkinFiles());
    // The old manager is released first. Assigning directly would load the new skin while the old
    // manager was still alive, with both present at once.
    manager.reset();
    manager = LoadFolderSkin(exFolder);
    manager->SetExtendedBorders(true);
    ASSERT_TRUE(manager->ExtendedBorders());
    HWND dlg = Modeless(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE, {});
    TacDialogWnd* w = DialogWrapper(dlg);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->BorderForm);
    SendMessageW(dlg, WM_NCPAINT, 1, 0);
    HWND border = w->BorderForm->Handle();
    ASSERT_TRUE(border);
    EXPECT_TRUE(IsWindowVisible(border));
    // Gives how far the border window reaches out beyond the dialog's top-left corner. With the
    // dialog at x = 100 and the border at x = 92, the result is 8.
    const auto offset = [&] {
        RECT b{}, d{};
        GetWindowRect(border, &b);
        GetWindowRect(dlg, &d);
        return POINT{d.left - b.left, d.top - b.top};
    };
    const POINT before = offset();
    EXPECT_GT(before.x, 0) << "the border window reaches out left of the dialog";
    EXPECT_GT(before.y, 0);
    // Moves the dialog without changing its size, z-order or activation, so an unchanged offset
    // means that the border window moved by the same amount.
    SetWindowPos(dlg, nullptr, 140, 90, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Pump();
    const POINT after = offset();
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    // The dialog's region is the rectangle inside its system frame; the border window draws the rest.
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    // A dialog may have no region here, and then there is nothing to examine.
    if (GetWindowRgn(dlg, rgn) != ERROR) {
        EXPECT_FALSE(PtInRegion(rgn, 0, 0));
        EXPECT_TRUE(PtInRegion(rgn, w->WndSize.cx / 2, w->WndSize.cy / 2));
    }
    DeleteObject(rgn);
    manager->SetExtendedBorders(false);
    EXPECT_FALSE(IsWindow(border)) << "gone with the extended borders";
    manager->SetExtendedBorders(true);
    // Turning the borders back on makes a new border window, so both the wrapper and the handle
    // are fetched again; the old handle is dead.
    ASSERT_TRUE(DialogWrapper(dlg) && DialogWrapper(dlg)->BorderForm);
    border = DialogWrapper(dlg)->BorderForm->Handle();
    manager.reset();
    EXPECT_FALSE(IsWindow(border)) << "gone with the skin";
    DestroyWindow(dlg);
}

TEST_F(DialogSkinTest, SizingActivatingAndEndingAMoveOfAFormPlaceTheBorderWindowsAgain)
{
    test::SkinFolder exFolder(DialogExBorderSkinFiles());
    manager.reset();
    manager = LoadFolderSkin(exFolder);
    manager->SetExtendedBorders(true);
    HWND dlg = Modeless(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE, {});
    ASSERT_TRUE(DialogWrapper(dlg) && DialogWrapper(dlg)->BorderForm);
    SendMessageW(dlg, WM_NCPAINT, 1, 0);
    // Held by a pointer so that the form can be destroyed explicitly at the end, ahead of the
    // dialog.
    auto form = std::make_unique<ui::Form>(nullptr);
    form->SetBounds(300, 160, 320, 220);
    form->HandleNeeded();
    auto* provider = new TsSkinProvider(form.get());
    // The second construction step is called by hand, after the constructor and before the form is
    // shown.
    provider->AfterConstruction();
    form->Show();
    Pump();
    ASSERT_TRUE(provider->BorderForm());
    HWND formBorder = provider->BorderForm()->Handle();
    HWND dialogBorder = DialogWrapper(dlg)->BorderForm->Handle();
    RECT sizing{};
    // WM_SIZING carries a pointer to a rectangle in screen coordinates. The form's present one is
    // used, so no change of size is proposed.
    GetWindowRect(form->Handle(), &sizing);
    struct Case {
        const char* what;
        UINT msg;
        LPARAM lparam;
        // The window expected to be placed is not always the form's own: in the last row the form
        // gets the message, but it is the dialog's border that must follow.
        HWND border;
    } cases[] = {
        {"sizing", WM_SIZING, LPARAM(&sizing), formBorder},
        {"the class library's activation", ui::CM_ACTIVATE, 0, formBorder},
        {"the end of a move, for a dialog skinned by the hook", WM_EXITSIZEMOVE, 0, dialogBorder},
    };
    // The border windows placed while the form handles the message.
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, RecordPlacing, nullptr, GetCurrentThreadId());
    ASSERT_TRUE(hook);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so a placing caused by an earlier message cannot satisfy a later
        // one.
        g_placed.clear();
        SendMessageW(form->Handle(), c.msg, WMSZ_RIGHT, c.lparam);
        EXPECT_NE(std::find(g_placed.begin(), g_placed.end(), c.border), g_placed.end());
    }
    // The hook is removed before the windows are destroyed, so their teardown is not recorded.
    UnhookWindowsHookEx(hook);
    g_placed.clear();
    form.reset();
    DestroyWindow(dlg);
}

TEST_F(DialogSkinTest, ExtendedBorderCornersShowTheShadowInsteadOfTheKeyColour)
{
    test::SkinFolder exFolder(DialogExBorderSkinFiles());
    manager.reset();
    manager = LoadFolderSkin(exFolder);
    manager->SetExtendedBorders(true);
    HWND dlg = Modeless(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE, {});
    TacDialogWnd* w = DialogWrapper(dlg);
    ASSERT_TRUE(w && w->BorderForm);
    // The corner colours below are expected for draw modes other than 1, so the skin's mode is
    // checked first.
    ASSERT_NE(manager->GetSkinData().ExDrawMode, 1);
    // Marks the background as changed before PaintAll, so the pixels read below come from a fresh
    // drawing.
    w->SkinData->BGChanged = true;
    w->PaintAll();
    ui::Bitmap* cache = w->SkinData->CacheBmp();
    ASSERT_TRUE(cache);
    ASSERT_EQ(cache->GetPixelFormat(), ui::pf32bit);
    const Rect s = w->ShadowSize();
    // The cache includes the shadow margins, so these are the last column and row inside them.
    // With a cache 220 wide and a right margin of 10, right is 220 - 10 - 1 = 209.
    const int right = cache->Width() - s.Right - 1, bottom = cache->Height() - s.Bottom - 1;
    ui::PixelView v = cache->Pixels();
    ASSERT_GT(s.Left, 0);
    ASSERT_GT(s.Top, 0);
    // Pixels lie in memory as blue, green, red, alpha. They are reassembled with red lowest and
    // alpha on top, the order of the colour constants compared here: the bytes 10, 20, 30, FF in
    // hex give 0xFF102030.
    const auto pixel = [&](int x, int y) {
        const uint8_t* p = v.Row(y) + x * 4;
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2] | uint32_t(p[3]) << 24;
    };
    // The title covers the top corners; the bottom ones come from the dialog's border mask, whose
    // key-colour corners now show the template.
    struct Case {
        const char* corner;
        int x, y;
    };
    const Case corners[] = {{"bottom-left", s.Left, bottom}, {"bottom-right", right, bottom}};
    for (const Case& c : corners)
        EXPECT_NE(pixel(c.x, c.y) & 0xFFFFFF, 0xFF00FFu) << c.corner;
    // Beside a corner the border keeps its colour and stays opaque.
    const uint32_t border = pixel(s.Left, cache->Height() / 2);
    // The top byte is compared as well, which is how the test sees that the border is opaque.
    EXPECT_EQ(border, 0xFF000000u | kFormBorderColors[1]);
    DestroyWindow(dlg);
}

TEST_F(DialogSkinTest, MinimiseButtonActsOnlyWhenReleasedOverIt)
{
    // Each pass gets its own dialog, since the second one ends up minimised.
    for (bool over : {false, true}) {
        HWND dlg = Modeless(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE, {});
        TacDialogWnd* w = DialogWrapper(dlg);
        ASSERT_TRUE(w);
        SendMessageW(dlg, WM_NCPAINT, 1, 0);
        const POINT c = Centre(w->ButtonMin.Rect);
        ASSERT_EQ(SendMessageW(dlg, WM_NCHITTEST, 0, ScreenPoint(dlg, c.x, c.y)), HTMINBUTTON);
        SendMessageW(dlg, WM_NCLBUTTONDOWN, HTMINBUTTON, ScreenPoint(dlg, c.x, c.y));
        EXPECT_EQ(w->ButtonMin.State, 2);
        // Only the release point differs between the passes. The hit code sent with the release is
        // HTMINBUTTON in both, so the outcome must depend on where the mouse is, not on that code.
        const int x = over ? c.x : w->WndSize.cx / 2;
        SendMessageW(dlg, WM_NCLBUTTONUP, HTMINBUTTON, ScreenPoint(dlg, x, c.y));
        EXPECT_EQ(IsIconic(dlg) != FALSE, over) << (over ? "released over the button" : "released elsewhere");
        DestroyWindow(dlg);
    }
}

} // namespace
} // namespace skin
