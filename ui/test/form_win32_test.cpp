// Forms driven by real messages: modal loops ended by Enter, Esc, Close and buttons; close queries;
// accelerators of buttons outside the visible area; menu shortcuts of hidden items; minimising.
#include "ui/test/uitest.h"
#include "ui/bitmap.h"
#include "ui/button.h"
#include "ui/menu.h"
#include "core/testing/waits.h"

namespace ui::test {
namespace {

// A login-like form: an edit-less form with a default and a cancel button.
struct DialogForm {
    std::unique_ptr<Form> form{new Form()};
    Button* ok = nullptr;
    Button* cancel = nullptr;
    int okClicks = 0, cancelClicks = 0;

    // The two buttons end a modal loop by different routes: ok through its modal result alone,
    // cancel through the Close call in its handler. The form is left hidden, so a test can queue
    // messages before ShowModal. The handlers capture this, so the object must stay where it was
    // built.
    DialogForm()
    {
        form->SetBorderStyle(bsSingle);
        form->SetBorderIcons(0);
        form->SetPosition(poScreenCenter);
        form->SetClientSize(356, 312);
        ok = new Button(form.get());
        ok->SetParent(form.get());
        ok->SetCaption(u"登  陆");
        ok->SetBounds(41, 252, 85, 27);
        ok->SetDefault(true);
        ok->SetModalResult(mrOk);
        ok->OnClick = [this](core::Object*) { ++okClicks; };
        cancel = new Button(form.get());
        cancel->SetParent(form.get());
        cancel->SetCaption(u"关  闭");
        cancel->SetBounds(227, 252, 85, 27);
        cancel->SetCancel(true);
        cancel->OnClick = [this](core::Object*) {
            ++cancelClicks;
            form->Close();
        };
    }
};

using Forms = UiTest;

TEST_F(Forms, EnterAndEscOnAModalFormPressTheDefaultAndCancelButtons)
{
    struct Case {
        WPARAM key;
        int result;
        int ok, cancel;
    };
    // Each round builds a new dialog, so the click counters start at zero. For VK_RETURN the row
    // demands mrOk with one click on ok and none on cancel; for VK_ESCAPE it demands mrCancel with
    // the clicks the other way round.
    for (const Case& c : {Case{VK_RETURN, mrOk, 1, 0}, Case{VK_ESCAPE, mrCancel, 0, 1}}) {
        DialogForm dialog;
        // The key waits in the queue before the modal loop starts: the loop is what handles it.
        PostMessageW(dialog.form->Handle(), WM_KEYDOWN, c.key, 1);
        // The queued key is the only thing here that ends the loop, so ShowModal returns only if
        // the key reached its button.
        EXPECT_EQ(dialog.form->ShowModal(), c.result);
        EXPECT_EQ(dialog.okClicks, c.ok);
        EXPECT_EQ(dialog.cancelClicks, c.cancel);
        EXPECT_FALSE(dialog.form->Visible());
        // The form's own flag and the window's state are checked separately, because the window
        // can be hidden while the form still counts as visible.
        EXPECT_FALSE(IsWindowVisible(dialog.form->Handle()));
    }
}

TEST_F(Forms, ModalFormIsCentredAndDisablesTheOtherWindows)
{
    std::unique_ptr<Form> other(new Form());
    other->Show();
    DialogForm dialog;
    // Starts as true so that the later check for false passes only if the click handler really ran
    // inside the modal loop.
    bool otherEnabled = true;
    RECT bounds{};
    // Without a result of its own the button cannot end the loop, so the mrYes set in the handler
    // is what ShowModal returns.
    dialog.ok->SetModalResult(mrNone);
    dialog.ok->OnClick = [&](core::Object*) {
        otherEnabled = IsWindowEnabled(other->Handle());
        // Measured while the dialog is still on screen, since it is hidden again by the time
        // ShowModal returns.
        GetWindowRect(dialog.form->Handle(), &bounds);
        dialog.form->SetModalResult(mrYes);
    };
    // Posted, not sent: a sent click would run the handler before ShowModal had disabled the other
    // window.
    PostMessageW(dialog.ok->Handle(), BM_CLICK, 0, 0);
    EXPECT_EQ(dialog.form->ShowModal(), mrYes);
    EXPECT_FALSE(otherEnabled);
    EXPECT_TRUE(IsWindowEnabled(other->Handle()));
    RECT area{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    // Compares midpoints within the work area, which leaves out the taskbar. With an area from 0
    // to 1920 the middle is 960, so the form's middle may lie from 958 to 962; the slack absorbs
    // integer halving.
    EXPECT_NEAR((bounds.left + bounds.right) / 2, (area.left + area.right) / 2, 2);
    EXPECT_NEAR((bounds.top + bounds.bottom) / 2, (area.top + area.bottom) / 2, 2);
    RECT client{};
    GetClientRect(dialog.form->Handle(), &client);
    // A client rectangle starts at 0,0, so right and bottom are the width and height given to
    // SetClientSize, with the border not counted in.
    EXPECT_EQ(client.right, 356);
    EXPECT_EQ(client.bottom, 312);
    // No title-bar buttons.
    EXPECT_EQ(GetWindowLongPtrW(dialog.form->Handle(), GWL_STYLE) & WS_SYSMENU, 0);
}

TEST_F(Forms, CloseQueryRefusesUntilAllowedAndOnCloseSeesEveryClose)
{
    DialogForm dialog;
    int queries = 0, closes = 0;
    // The count rises before the comparison: the first query gives 1 >= 2, a refusal, and the
    // second gives 2 >= 2, which lets the form close.
    dialog.form->OnCloseQuery = [&](core::Object*, bool& canClose) { canClose = ++queries >= 2; };
    dialog.form->OnClose = [&](core::Object*, CloseAction&) { ++closes; };
    // Two system close commands: the first is refused, the second closes.
    PostMessageW(dialog.form->Handle(), WM_CLOSE, 0, 0);
    PostMessageW(dialog.form->Handle(), WM_CLOSE, 0, 0);
    EXPECT_EQ(dialog.form->ShowModal(), mrCancel);
    EXPECT_EQ(queries, 2);
    // One close against two queries: OnClose is raised only after the query has allowed the close.
    EXPECT_EQ(closes, 1);
}

TEST_F(Forms, CloseActionNoneKeepsAModalFormOpen)
{
    DialogForm dialog;
    int closes = 0;
    // The first close is turned down by setting caNone; the second leaves the action as it came
    // in, so the form closes. Without that second pass the modal loop would go on waiting.
    dialog.form->OnClose = [&](core::Object*, CloseAction& action) {
        if (++closes == 1)
            action = caNone;
    };
    PostMessageW(dialog.form->Handle(), WM_KEYDOWN, VK_ESCAPE, 1);
    PostMessageW(dialog.form->Handle(), WM_KEYDOWN, VK_ESCAPE, 1);
    EXPECT_EQ(dialog.form->ShowModal(), mrCancel);
    EXPECT_EQ(closes, 2);
    // Each Esc clicks cancel, whose handler calls Close, so a refused close still counts as a
    // click.
    EXPECT_EQ(dialog.cancelClicks, 2);
}

TEST_F(Forms, ShowingAVisibleFormModallyIsRefused)
{
    DialogForm dialog;
    dialog.form->Show();
    // The call must throw before it enters a modal loop, as nothing is queued that could end one.
    EXPECT_THROW(dialog.form->ShowModal(), core::EInvalidOperation);
}

TEST_F(Forms, AltAcceleratorPressesAButtonOutsideTheVisibleArea)
{
    std::unique_ptr<Form> form(new Form());
    form->SetClientSize(696, 415);
    auto* relay = new Button(form.get());
    relay->SetParent(form.get());
    relay->SetCaption(u"启用中转(&Z)");
    // The left edge at 760 lies 64 pixels beyond the client width of 696, so the button can't be
    // seen but is still visible and enabled as a control.
    relay->SetBounds(760, 20, 75, 25);
    auto* other = new Button(form.get());
    other->SetParent(form.get());
    other->SetCaption(u"连接");
    int relayClicks = 0, otherClicks = 0;
    relay->OnClick = [&](core::Object*) { ++relayClicks; };
    other->OnClick = [&](core::Object*) { ++otherClicks; };
    // The key messages below carry Alt themselves: bit 29 of lParam says that Alt is down, and the
    // low bits hold a repeat count of 1.
    form->Show();
    // Alt+Z arrives at whatever control has the focus.
    SendMessageW(other->Handle(), WM_SYSKEYDOWN, 'Z', LPARAM(1) | (LPARAM(1) << 29));
    EXPECT_EQ(relayClicks, 1);
    EXPECT_EQ(otherClicks, 0);
    // A key without an accelerator does nothing; a disabled button ignores its own.
    SendMessageW(other->Handle(), WM_SYSKEYDOWN, 'Q', LPARAM(1) | (LPARAM(1) << 29));
    relay->SetEnabled(false);
    // Sent to the form this time, so the disabled button is skipped whichever window gets the key.
    // The count stays at the 1 from before.
    SendMessageW(form->Handle(), WM_SYSKEYDOWN, 'Z', LPARAM(1) | (LPARAM(1) << 29));
    EXPECT_EQ(relayClicks, 1);
}

// The two shortcuts cover different cases: one item is hidden itself, the other is visible but
// sits under a hidden parent. Clicks are logged by caption in the order they happen.
struct MenuForm {
    std::unique_ptr<Form> form{new Form()};
    MainMenu* menu = nullptr;
    MenuItem* help = nullptr;   // visible submenu
    MenuItem* notice = nullptr; // hidden item, Ctrl+L
    MenuItem* settings = nullptr; // hidden submenu
    MenuItem* forced = nullptr;   // visible item inside the hidden submenu, Ctrl+K
    Button* focus = nullptr;
    std::vector<core::String> clicked;

    // Makes an item owned by the form but puts it in no menu; the caller adds it. The handler
    // reads the caption when clicked, so the log shows the caption of that moment.
    MenuItem* Item(core::StringView caption, ShortCut shortcut, bool visible)
    {
        auto* item = new MenuItem(form.get());
        item->SetCaption(caption);
        item->SetShortCut(shortcut);
        item->SetVisible(visible);
        item->OnClick = [this, item](core::Object*) { clicked.push_back(item->Caption()); };
        return item;
    }

    MenuForm()
    {
        menu = new MainMenu(form.get());
        help = Item(u"帮助中心(&H)", scNone, true);
        // Submenu headings drop the logging handler, so clicked holds entries of real commands
        // only.
        help->OnClick = nullptr;
        notice = Item(u"用户须知", scCtrl | 'L', false);
        settings = Item(u"系统设置(&O)", scNone, false);
        settings->OnClick = nullptr;
        forced = Item(u"L2TP强制生效", scCtrl | 'K', true);
        menu->Items()->Add(help);
        help->Add(notice);
        menu->Items()->Add(settings);
        settings->Add(forced);
        form->SetMenu(menu);
        // Gives the key messages a child control to arrive at, so a shortcut has to find its way
        // from there to the form's menu.
        focus = new Button(form.get());
        focus->SetParent(form.get());
        form->Show();
    }
};

TEST_F(Forms, ShortcutOfAHiddenMenuItemStillActs)
{
    MenuForm f;
    // Only the visible item is in the system's menu bar.
    HMENU bar = GetMenu(f.form->Handle());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(GetMenuItemCount(bar), 1);
    // GetMenuItemCount returns -1 on failure, so 0 proves that the submenu exists and is empty,
    // its one item being hidden.
    EXPECT_EQ(GetMenuItemCount(GetSubMenu(bar, 0)), 0);
    {
        // The block limits the life of ctrl, so the plain letter sent further down comes after it
        // is gone.
        KeysDown ctrl{VK_CONTROL};
        SendMessageW(f.focus->Handle(), WM_KEYDOWN, 'L', 1);
        SendMessageW(f.focus->Handle(), WM_KEYDOWN, 'K', 1);
        // No item has Ctrl+J, so this key must leave no entry in the log.
        SendMessageW(f.focus->Handle(), WM_KEYDOWN, 'J', 1);
    }
    EXPECT_EQ(f.clicked, (std::vector<core::String>{u"用户须知", u"L2TP强制生效"}));
    // Without Ctrl the letter is no shortcut; a disabled item's shortcut does nothing.
    f.clicked.clear();
    SendMessageW(f.focus->Handle(), WM_KEYDOWN, 'L', 1);
    f.notice->SetEnabled(false);
    {
        KeysDown ctrl{VK_CONTROL};
        SendMessageW(f.focus->Handle(), WM_KEYDOWN, 'L', 1);
    }
    EXPECT_TRUE(f.clicked.empty());
}

TEST_F(Forms, MenuCommandRunsItsItemAndMenuChangesRebuildTheBar)
{
    MenuForm f;
    f.notice->SetVisible(true);
    // The handles are fetched after the visibility change, because a rebuild may replace the menus
    // they name.
    HMENU bar = GetMenu(f.form->Handle());
    HMENU sub = GetSubMenu(bar, 0);
    ASSERT_EQ(GetMenuItemCount(sub), 1);
    wchar_t text[64]{};
    GetMenuStringW(sub, 0, text, 64, MF_BYPOSITION);
    // Caption and shortcut are joined by a tab, which Windows uses to set the shortcut in its own
    // column.
    EXPECT_EQ(std::wstring(text), L"用户须知\tCtrl+L");
    UINT id = GetMenuItemID(sub, 0);
    // A menu choice arrives as WM_COMMAND with a zero high word and a zero lParam. The id comes
    // from the native menu, so this also checks that it leads back to the right item.
    SendMessageW(f.form->Handle(), WM_COMMAND, MAKEWPARAM(id, 0), 0);
    EXPECT_EQ(f.clicked, (std::vector<core::String>{u"用户须知"}));
}

TEST_F(Forms, OwnerDrawnMenuItemIsMeasuredAndDrawnByItsEvents)
{
    MenuForm f;
    int measured = 0, drawn = 0;
    f.notice->SetVisible(true);
    f.notice->OnMeasureItem = [&](core::Object*, Canvas&, int& width, int& height) {
        ++measured;
        width = 120;
        height = 30;
    };
    f.notice->OnDrawItem = [&](core::Object*, Canvas&, RECT, bool) { ++drawn; };
    f.notice->SetCaption(u"用户须知 ");
    // Filled in by hand as Windows would do before showing the menu, so no menu has to open. The
    // handler's 120 by 30 must come back in the same structure.
    MEASUREITEMSTRUCT measure{};
    measure.CtlType = ODT_MENU;
    measure.itemID = f.notice->Command();
    measure.itemData = f.notice->Command();
    SendMessageW(f.form->Handle(), WM_MEASUREITEM, 0, LPARAM(&measure));
    EXPECT_EQ(measured, 1);
    EXPECT_EQ(measure.itemWidth, 120u);
    EXPECT_EQ(measure.itemHeight, 30u);
    DRAWITEMSTRUCT draw{};
    draw.CtlType = ODT_MENU;
    draw.itemID = f.notice->Command();
    draw.itemData = f.notice->Command();
    draw.hDC = GetDC(f.form->Handle());
    SendMessageW(f.form->Handle(), WM_DRAWITEM, 0, LPARAM(&draw));
    // SendMessageW returns only after the drawing is done, so the device context can be released
    // here.
    ReleaseDC(f.form->Handle(), draw.hDC);
    EXPECT_EQ(drawn, 1);
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE;
    GetMenuItemInfoW(GetSubMenu(GetMenu(f.form->Handle()), 0), 0, TRUE, &info);
    EXPECT_TRUE(info.fType & MFT_OWNERDRAW);
}

TEST_F(Forms, OwnerDrawMenusAndTheAdvancedDrawEvent)
{
    MenuForm f;
    f.notice->SetVisible(true);
    auto* line = f.Item(u"-", scNone, true);
    f.help->Add(line);
    // Looks the submenu up again on each call, since changing the owner-draw setting may rebuild
    // the menu and make an earlier handle stale.
    auto typeOf = [&](int position) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE;
        GetMenuItemInfoW(GetSubMenu(GetMenu(f.form->Handle()), 0), UINT(position), TRUE, &info);
        return info.fType;
    };
    EXPECT_FALSE(typeOf(0) & MFT_OWNERDRAW) << "plain until asked";
    f.menu->SetOwnerDraw(true);
    EXPECT_TRUE(typeOf(0) & MFT_OWNERDRAW);
    // Both bits are compared at once: the separator must become owner-drawn and still remain a
    // separator.
    EXPECT_EQ(typeOf(1) & (MFT_OWNERDRAW | MFT_SEPARATOR), UINT(MFT_OWNERDRAW | MFT_SEPARATOR));

    // The advanced event gets the whole state and wins over the plain one.
    OwnerDrawState seen = 0;
    int plain = 0;
    f.notice->OnDrawItem = [&](core::Object*, Canvas&, RECT, bool) { ++plain; };
    f.notice->OnAdvancedDrawItem = [&](core::Object*, Canvas&, RECT, OwnerDrawState state) { seen = state; };
    // itemID stays zero here, so the item has to be found through itemData alone.
    DRAWITEMSTRUCT draw{};
    draw.CtlType = ODT_MENU;
    draw.itemData = f.notice->Command();
    draw.itemState = ODS_SELECTED | ODS_HOTLIGHT | ODS_NOACCEL | ODS_DEFAULT;
    draw.hDC = GetDC(f.form->Handle());
    SendMessageW(f.form->Handle(), WM_DRAWITEM, 0, LPARAM(&draw));
    ReleaseDC(f.form->Handle(), draw.hDC);
    // An exact comparison: each of the four Windows flags must arrive as its own state bit, and no
    // further bit may be set.
    EXPECT_EQ(seen, odSelected | odHotLight | odNoAccel | odDefault);
    EXPECT_EQ(plain, 0);

    // The additive properties keep their values and rebuild nothing they need not.
    f.notice->SetGroupIndex(3);
    f.notice->SetImageIndex(2);
    EXPECT_EQ(f.notice->GroupIndex(), 3);
    EXPECT_EQ(f.notice->ImageIndex(), 2);
    Bitmap glyph(12, 10);
    f.notice->SetBitmap(&glyph);
    ASSERT_NE(f.notice->Bitmap(), nullptr);
    EXPECT_EQ(f.notice->Bitmap()->Width(), 12);
    f.notice->SetBitmap(nullptr);
    EXPECT_EQ(f.notice->Bitmap(), nullptr);
    PopupMenu popup;
    // This popup was made without an owner or a window, so it falls back to the application's
    // window.
    EXPECT_EQ(popup.WindowHandle(), App().Handle());
    EXPECT_EQ(popup.MenuAnimation(), 0u);
    EXPECT_FALSE(popup.OwnerDraw());
}

TEST_F(Forms, PopupMenuShowsAndClosesWithoutAChoice)
{
    std::unique_ptr<Form> form(new Form());
    auto* popup = new PopupMenu(form.get());
    auto* item = new MenuItem(form.get());
    item->SetCaption(u"显示主界面");
    popup->Items()->Add(item);
    int popups = 0;
    popup->OnPopup = [&](core::Object*) {
        ++popups;
        // The menu loop would wait for the user: a timer closes it.
        SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR id, DWORD) {
            // A timer with no window repeats until killed, so it is stopped on its first tick. The
            // menu's own message loop dispatches it, which is why it can fire while Popup is still
            // waiting.
            KillTimer(nullptr, id);
            EndMenu();
        });
    };
    // Windows expects the program that shows a popup menu to be in the foreground; otherwise the
    // menu may not close properly.
    SetForegroundWindow(App().Handle());
    popup->Popup(100, 100);
    EXPECT_EQ(popups, 1);
}

TEST_F(Forms, MinimisingTheMainFormMinimisesTheApplicationAndRaisesItsEvents)
{
    std::unique_ptr<Form> form(new Form());
    App().SetMainForm(form.get());
    int minimised = 0, restored = 0;
    App().OnMinimize = [&](core::Object*) { ++minimised; };
    App().OnRestore = [&](core::Object*) { ++restored; };
    form->Show();
    SendMessageW(form->Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_EQ(minimised, 1);
    EXPECT_TRUE(App().IsMinimized());
    EXPECT_TRUE(IsIconic(form->Handle()));
    App().Restore();
    EXPECT_EQ(restored, 1);
    EXPECT_FALSE(IsIconic(form->Handle()));
    // The handlers refer to local counters and the application outlives this test, so they are
    // cleared, and the main form is detached before it is destroyed.
    App().OnMinimize = nullptr;
    App().OnRestore = nullptr;
    App().SetMainForm(nullptr);
}

TEST_F(Forms, TabMovesTheFocusAndFocusChangesRaiseEnterAndExit)
{
    std::unique_ptr<Form> form(new Form());
    auto* first = new Button(form.get());
    first->SetParent(form.get());
    auto* second = new Button(form.get());
    second->SetParent(form.get());
    second->SetTop(40);
    std::vector<std::string> events;
    first->OnEnter = [&](core::Object*) { events.push_back("enter first"); };
    first->OnExit = [&](core::Object*) { events.push_back("exit first"); };
    second->OnEnter = [&](core::Object*) { events.push_back("enter second"); };
    int focusChanges = 0;
    WndMethod previous = second->WindowProc();
    // Every message is passed on to the saved procedure after counting; without that the button
    // would no longer handle focus or keys.
    second->SetWindowProc([&](Message& m) {
        if (m.Msg == CM_FOCUSCHANGED)
            ++focusChanges;
        previous(m);
    });
    form->Show();
    // Show may have focused this button already; the log must still hold a single "enter first".
    first->SetFocus();
    SendMessageW(first->Handle(), WM_KEYDOWN, VK_TAB, 1);
    EXPECT_TRUE(second->Focused());
    EXPECT_EQ(form->ActiveControl(), second);
    EXPECT_EQ(events, (std::vector<std::string>{"enter first", "exit first", "enter second"}));
    EXPECT_GE(focusChanges, 2);
}

TEST_F(Forms, MainFormCloseTerminatesAndRunEnds)
{
    Form* form = App().CreateForm<Form>();
    EXPECT_EQ(App().MainForm(), form);
    int closes = 0;
    form->OnClose = [&](core::Object*, CloseAction& action) {
        ++closes;
        EXPECT_EQ(action, caFree);
    };
    // Queued before Run starts, so the loop itself finds the close request and ends because the
    // main form closed.
    PostMessageW(form->Handle(), WM_CLOSE, 0, 0);
    App().Run();
    EXPECT_TRUE(App().Terminated());
    EXPECT_EQ(closes, 1);
    // Other tests use the same application object, so the flag must not stay set.
    App().ClearTerminated();
    delete form;
    EXPECT_EQ(App().MainForm(), nullptr);
}

} // namespace
} // namespace ui::test

namespace ui::test {
namespace {

// Logs its events into the caller's vector, which must outlive the form. The create and destroy
// entries add a member of the derived class, so the text "whole" shows that this member was
// already built, or not yet destroyed, when the event ran.
class EventForm : public Form {
public:
    EventForm(core::Component* owner, std::vector<std::string>& log) : Form(owner), m_log(log)
    {
        // Assigned in the constructor body, so the create event can be logged only if it is raised
        // after the base class constructor has finished.
        OnCreate = [this](core::Object*) { m_log.push_back("create " + Ready()); };
        OnShow = [this](core::Object*) { m_log.push_back("show"); };
        OnHide = [this](core::Object*) { m_log.push_back("hide"); };
        OnDestroy = [this](core::Object*) { m_log.push_back("destroy " + Ready()); };
    }

private:
    // The derived part exists while the events run.
    std::string Ready() const { return m_marker; }
    std::vector<std::string>& m_log;
    std::string m_marker = "whole";
};

TEST_F(Forms, FormEventsRunWhileTheWholeFormExists)
{
    std::vector<std::string> log;
    auto* form = App().CreateForm<EventForm>(log);
    App().SetMainForm(nullptr);
    form->Show();
    form->Hide();
    form->Release();
    // Release leaves the deletion to the message loop, so the destroy entry appears only after
    // pumping. The form pointer must not be used from here on.
    Pump();
    EXPECT_EQ(log, (std::vector<std::string>{"create whole", "show", "hide", "destroy whole"}));
}

// The events follow the form's visibility, not the window's: hidden and shown again by the system
// (a tray's minimise and restore), the form raises neither.
TEST_F(Forms, ShowAndHideFollowTheFormsVisibilityOnly)
{
    std::vector<std::string> log;
    auto* form = App().CreateForm<EventForm>(log);
    App().SetMainForm(nullptr);
    form->Show();
    ShowWindow(form->Handle(), SW_HIDE);
    ShowWindow(form->Handle(), SW_SHOW);
    ShowWindow(form->Handle(), SW_HIDE);
    ShowWindow(form->Handle(), SW_RESTORE);
    EXPECT_TRUE(form->Visible());
    form->Hide();
    form->Show();
    form->Release();
    Pump();
    // The single "hide" comes from the form's own Hide call. Releasing the form while it is shown
    // adds no second one before "destroy whole".
    EXPECT_EQ(log, (std::vector<std::string>{"create whole", "show", "hide", "show", "destroy whole"}));
}

TEST_F(Forms, BorderStylesAndAlwaysOnTopReachTheWindow)
{
    struct Case {
        FormBorderStyle border;
        DWORD style;
        DWORD absent;
        DWORD exStyle;
    };
    // A zero in a row demands nothing, as masking with 0 gives 0. Bits in the third column must be
    // missing from the window, those in the second and fourth must be present.
    for (const Case& c : {Case{bsSingle, WS_CAPTION, WS_THICKFRAME, 0}, Case{bsSizeable, WS_THICKFRAME, 0, 0},
                          Case{bsNone, WS_POPUP, WS_CAPTION, 0}, Case{bsToolWindow, WS_CAPTION, WS_THICKFRAME, WS_EX_TOOLWINDOW}}) {
        std::unique_ptr<Form> form(new Form());
        form->SetBorderStyle(c.border);
        form->SetFormStyle(fsStayOnTop);
        HWND h = form->Handle();
        auto style = DWORD(GetWindowLongPtrW(h, GWL_STYLE));
        auto exStyle = DWORD(GetWindowLongPtrW(h, GWL_EXSTYLE));
        // Compared with the whole mask because WS_CAPTION consists of two bits; a plain non-zero
        // test would accept a window that has only one of them.
        EXPECT_EQ(style & c.style, c.style) << c.border;
        EXPECT_EQ(style & c.absent, 0u) << c.border;
        EXPECT_EQ(exStyle & c.exStyle, c.exStyle) << c.border;
        EXPECT_TRUE(exStyle & WS_EX_TOPMOST) << c.border;
    }
}

TEST_F(Forms, SystemClockTimerTicksInTheMessageLoop)
{
    // Declared before the timer, so it is destroyed after it and the timer lives entirely under
    // the system clock.
    TimerClockGuard system(SystemTimerClock());
    Timer timer;
    timer.SetInterval(10);
    int ticks = 0;
    // The second tick throws on purpose. The error must end up in m_errors while the timer keeps
    // running, which the third tick proves.
    timer.SetOnTimer([&](core::Object*) {
        if (++ticks == 2)
            throw core::Exception(u"tick failed");
    });
    // Three ticks of 10 ms need about 30 ms; the limit of 600 leaves room for a slow machine and
    // keeps the loop from running for ever.
    testwait::Deadline deadline(std::chrono::milliseconds(600));
    while (ticks < 3 && !deadline.Passed()) {
        App().ProcessMessages();
        Sleep(2);
    }
    EXPECT_GE(ticks, 3);
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_EQ(m_errors[0], u"tick failed");
    timer.SetEnabled(false);
    int stopped = ticks;
    // Ten rounds of at least 5 ms cover several intervals of 10 ms, so a timer still running would
    // show up as a higher count.
    for (int i = 0; i < 10; ++i) {
        App().ProcessMessages();
        Sleep(5);
    }
    EXPECT_EQ(ticks, stopped);
}

} // namespace
} // namespace ui::test

namespace ui::test {
namespace {

TEST_F(Forms, ShownFormFocusesItsFirstControlInTabOrder)
{
    DialogForm dialog;
    // cancel was created after ok, so the focus landing on it shows that tab order decides and not
    // the order of creation.
    dialog.cancel->SetTabOrder(0);
    dialog.form->Show();
    EXPECT_TRUE(dialog.cancel->Focused());
    EXPECT_EQ(dialog.form->ActiveControl(), dialog.cancel);
}

} // namespace
} // namespace ui::test
