// The tray icon over a recording shell: the record it sends, adding and removing, text limits,
// the taskbar's re-creation, the session messages, the mouse actions and the icon choice.
#include "client/trayicon.h"

#include "client/test/clientfixture_win32.h"
#include "ui/imagelist.h"
#include "ui/menu.h"

#include <gtest/gtest.h>

namespace client::test {
namespace {

using core::String;

// Drives a TTrayIcon built over the fixture's tray, which keeps the messages and records it is
// sent and a count of the icons present, so the icon is judged by what reaches the shell. Events
// from Windows are imitated by sending messages to the icon's hidden window: mouse codes through
// Mouse, taskbar and session messages directly. An icon is ready when a test begins; tests of
// construction replace it. Menus and image lists that are locals of a test are detached before
// they go, except where their destruction is itself the subject.
class TrayIconTest : public ClientTest {
protected:
    std::unique_ptr<TTrayIcon> icon = std::make_unique<TTrayIcon>(nullptr, &tray);
    // Imitates the shell's callback, with the icon's identifier in wParam and the mouse message in
    // lParam.
    LRESULT Mouse(UINT code) { return SendMessageW(icon->Handle(), kTrayCallbackMessage, kTrayIconId, code); }
    ~TrayIconTest() override { icon.reset(); }
};

TEST_F(TrayIconTest, RecordComesFromThePlatformHeaders)
{
    ASSERT_FALSE(tray.calls.empty());
    const NOTIFYICONDATAW& data = tray.calls.front().data;
    EXPECT_EQ(tray.calls.front().message, DWORD(NIM_ADD));
    // The size tells the shell which layout it is given, so a shell without balloons gets the
    // short first version.
    EXPECT_EQ(data.cbSize, icon->SupportBalloonHints() ? DWORD(sizeof(NOTIFYICONDATAW)) : DWORD(NOTIFYICONDATAW_V1_SIZE));
    EXPECT_EQ(data.uID, kTrayIconId);
    EXPECT_EQ(data.hWnd, icon->Handle());
    // Written as a number so that a change of kTrayCallbackMessage is noticed here.
    EXPECT_EQ(data.uCallbackMessage, 0x2422u);
    EXPECT_EQ(data.uFlags & (NIF_MESSAGE | NIF_ICON), UINT(NIF_MESSAGE | NIF_ICON));
    EXPECT_NE(data.hIcon, nullptr);
    // A hidden top-level window, so that broadcasts reach it.
    EXPECT_EQ(GetParent(icon->Handle()), nullptr);
    // A message-only window would have a parent other than the desktop here.
    EXPECT_EQ(GetAncestor(icon->Handle(), GA_PARENT), GetDesktopWindow());
    EXPECT_FALSE(IsWindowVisible(icon->Handle()));
}

TEST_F(TrayIconTest, EnabledAddsAndRemoves)
{
    EXPECT_EQ(tray.icons, 1);
    icon->SetEnabled(true);
    EXPECT_EQ(tray.calls.size(), 1u);  // unchanged: nothing sent
    icon->SetEnabled(false);
    EXPECT_EQ(tray.icons, 0);
    EXPECT_EQ(tray.calls.back().message, DWORD(NIM_DELETE));
    icon->SetEnabled(true);
    EXPECT_EQ(tray.icons, 1);
    // Destroying an enabled icon has to remove it from the tray as well.
    icon.reset();
    EXPECT_EQ(tray.icons, 0);
}

TEST_F(TrayIconTest, WhileLoadingNothingIsSentUntilLoaded)
{
    icon.reset();
    tray.calls.clear();
    icon = std::make_unique<TTrayIcon>(nullptr, &tray, true);
    // In loading mode this is only stored; Loaded then applies it, and a disabled icon has nothing
    // to add or delete.
    icon->SetEnabled(false);
    icon->Loaded();
    EXPECT_TRUE(tray.calls.empty());
    EXPECT_EQ(tray.icons, 0);
    icon->SetEnabled(true);
    EXPECT_EQ(tray.icons, 1);
}

TEST_F(TrayIconTest, RefusedAddTurnsItselfOff)
{
    icon.reset();
    // The tray now refuses the add, and Enabled has to follow that answer instead of the wish.
    tray.accept = false;
    icon = std::make_unique<TTrayIcon>(nullptr, &tray);
    EXPECT_FALSE(icon->Enabled());
}

TEST_F(TrayIconTest, TextsAreCutToTheRecordsFields)
{
    icon->SetHint(String(200, u'提'));
    // szTip holds 128 characters with its terminator, so 127 of the 200 remain.
    EXPECT_EQ(std::wstring(icon->IconData().szTip).size(), 127u);
    EXPECT_TRUE(icon->IconData().uFlags & NIF_TIP);
    EXPECT_EQ(tray.calls.back().message, DWORD(NIM_MODIFY));
    // An empty hint has to clear the NIF_TIP flag, not just the text.
    icon->SetHint(u"");
    EXPECT_FALSE(icon->IconData().uFlags & NIF_TIP);
    if (!icon->SupportBalloonHints())
        GTEST_SKIP() << "the shell of this system shows no balloons";
    icon->ShowBalloonHint(String(100, u'T'), String(300, u'M'), bhiInfo, 10);
    const NOTIFYICONDATAW& sent = tray.calls.back().data;
    // The text field holds 256 characters and the title field 64, terminators included: 300 is cut
    // to 255 and 100 to 63.
    EXPECT_EQ(std::wstring(sent.szInfo).size(), 255u);
    EXPECT_EQ(std::wstring(sent.szInfoTitle).size(), 63u);
    // The timeout is given in seconds and sent in milliseconds: 10 becomes 10000.
    EXPECT_EQ(sent.uTimeout, 10000u);
    EXPECT_EQ(sent.dwInfoFlags, DWORD(NIIF_INFO));
    // The balloon's record carries no other flag, so the tip and the icon are not sent again with
    // it.
    EXPECT_EQ(sent.uFlags, UINT(NIF_INFO));
}

TEST_F(TrayIconTest, TaskbarRecreationPutsAnEnabledIconBack)
{
    ASSERT_NE(TaskbarCreatedMessage(), 0u);
    // Set by hand, without a NIM_DELETE, so the icon still believes that it is in the tray.
    tray.icons = 0;  // the old taskbar took its icons with it
    SendMessageW(icon->Handle(), TaskbarCreatedMessage(), 0, 0);
    EXPECT_EQ(tray.icons, 1);
    EXPECT_EQ(tray.calls.back().message, DWORD(NIM_ADD));
    icon->SetEnabled(false);
    // A disabled icon must send nothing when the taskbar returns, hence the comparison of call
    // counts.
    const size_t calls = tray.calls.size();
    SendMessageW(icon->Handle(), TaskbarCreatedMessage(), 0, 0);
    EXPECT_EQ(tray.calls.size(), calls);
    EXPECT_EQ(tray.icons, 0);
}

TEST_F(TrayIconTest, SessionMessages)
{
    bool answer = false;
    // Captured by reference, so the second message sees the changed answer; a result of 0 stops
    // the session's end.
    icon->OnQueryEndSession = [&](core::Object*, bool& canEnd) { canEnd = answer; };
    EXPECT_EQ(SendMessageW(icon->Handle(), WM_QUERYENDSESSION, 0, 0), 0);
    answer = true;
    EXPECT_EQ(SendMessageW(icon->Handle(), WM_QUERYENDSESSION, 0, 0), 1);
    int ends = 0;
    icon->OnEndSession = [&](core::Object*) { ++ends; };
    // A wParam of 0 says the end was cancelled: the event is raised but the icon stays. With 1 the
    // icon is removed too, so two messages give two events.
    SendMessageW(icon->Handle(), WM_ENDSESSION, 0, 0);
    EXPECT_EQ(tray.icons, 1);
    SendMessageW(icon->Handle(), WM_ENDSESSION, 1, 0);
    EXPECT_EQ(ends, 2);
    EXPECT_EQ(tray.icons, 0);
}

// A main form started hidden comes back from the tray visible through the form, whether its
// window was made before or not; minimised to the tray and restored, it only comes back.
TEST_F(TrayIconTest, RestoringAFormStartedHiddenShowsItThroughTheForm)
{
    for (const bool windowMade : {true, false}) {
        SCOPED_TRACE(windowMade ? "window made" : "no window yet");
        auto form = std::make_unique<ui::Form>(nullptr);
        int shows = 0;
        form->OnShow = [&](core::Object*) { ++shows; };
        ui::App().SetMainForm(form.get());
        if (windowMade)
            form->HandleNeeded();
        icon = std::make_unique<TTrayIcon>(nullptr, &tray, true);
        // Set between construction and Loaded, because the start-up hiding is applied when loading
        // finishes.
        icon->SetHideOnStartup(true);
        icon->Loaded();
        EXPECT_FALSE(ui::App().ShowMainForm());
        // HandleAllocated is asked first, so that Handle is not called on a form without a window.
        const auto onScreen = [&] { return form->HandleAllocated() && IsWindowVisible(form->Handle()); };
        EXPECT_FALSE(onScreen());
        icon->RestoreApp();
        EXPECT_TRUE(ui::App().ShowMainForm());
        EXPECT_TRUE(form->Visible());
        EXPECT_TRUE(onScreen());
        EXPECT_EQ(shows, 1);
        icon->MinimizeApp();
        EXPECT_FALSE(onScreen());
        icon->RestoreApp();
        EXPECT_TRUE(onScreen());
        // Still 1: coming back from the tray does not raise OnShow a second time.
        EXPECT_EQ(shows, 1);
        icon.reset();
        // The application must let go of the form before it is destroyed at the end of the round.
        ui::App().SetMainForm(nullptr);
    }
}

TEST_F(TrayIconTest, MouseActionsRestoreShowTheMenuAndRaiseEvents)
{
    ui::PopupMenu menu;
    icon->SetPopupMenu(&menu);
    // Both actions are moved to single messages, so one Mouse call is enough to trigger each.
    icon->RestoreOn = ticLeftClick;
    icon->PopupMenuOn = ticRightClickUp;
    std::vector<std::string> log;
    icon->OnRestoreApp = [&](core::Object*) { log.push_back("restore"); };
    icon->OnLButtonDown = [&](core::Object*) { log.push_back("ldown"); };
    icon->OnRButtonUp = [&](core::Object*) { log.push_back("rup"); };
    // Stands in for the menu's tracking, so the test does not wait for a user's choice.
    icon->PopupHook = [&](int, int) {
        log.push_back(icon->MenuUp() ? "menu" : "menu-not-up");
        icon->RestoreApp();  // nothing while the menu is up
    };
    Mouse(WM_LBUTTONDOWN);
    Mouse(WM_LBUTTONUP);
    Mouse(WM_RBUTTONUP);
    // The action comes before the event of the same message. WM_LBUTTONUP leaves no entry, having
    // neither handler nor action, and the RestoreApp called inside the menu adds no second
    // "restore".
    EXPECT_EQ(log, (std::vector<std::string>{"restore", "ldown", "menu", "rup"}));
    EXPECT_FALSE(icon->MenuUp());
    // The menu is a local and dies before the icon, which must not keep a pointer to it.
    icon->SetPopupMenu(nullptr);
}

TEST_F(TrayIconTest, IconIndexOutsideTheListShowsTheApplicationIcon)
{
    ui::ImageList icons(nullptr, 16, 16);
    icons.AddIcon(LoadIconW(nullptr, IDI_WARNING));
    icon->SetIcons(&icons);
    icon->SetIconIndex(0);
    HICON fromList = icon->IconData().hIcon;
    // The list has one image, so 0 is its only valid index and 5 falls back to the application's
    // icon.
    icon->SetIconIndex(5);
    HICON application = icon->IconData().hIcon;
    EXPECT_NE(fromList, application);
    icon->SetDefaultIcon();
    EXPECT_EQ(tray.calls.back().data.hIcon, application);
    icon->SetIcons(nullptr);
}

// The icon follows a change of its image list at once, not at the next index change.
TEST_F(TrayIconTest, AChangedImageListIsShownAtOnce)
{
    HICON application = nullptr;
    {
        ui::ImageList icons(nullptr, 16, 16);
        icons.AddIcon(LoadIconW(nullptr, IDI_WARNING));
        icon->SetIcons(&icons);
        // One past the end of a list with a single image, so the application's icon is shown for
        // now.
        icon->SetIconIndex(1);
        application = icon->IconData().hIcon;
        const size_t calls = tray.calls.size();
        // The second image makes index 1 valid. No method of the icon is called here, so a new
        // record can only come from the list's change notice.
        icons.AddIcon(LoadIconW(nullptr, IDI_ERROR));
        ASSERT_GT(tray.calls.size(), calls);
        EXPECT_EQ(tray.calls.back().message, DWORD(NIM_MODIFY));
        EXPECT_NE(tray.calls.back().data.hIcon, application);
        EXPECT_EQ(icon->IconIndex(), 1);
        // The list goes first: the icon forgets it and shows the application's icon again.
    }
    EXPECT_EQ(icon->Icons(), nullptr);
    EXPECT_EQ(icon->IconData().hIcon, application);
}

TEST_F(TrayIconTest, AnimationStepsThroughTheList)
{
    ui::ImageList icons(nullptr, 16, 16);
    icons.AddIcon(LoadIconW(nullptr, IDI_WARNING));
    icons.AddIcon(LoadIconW(nullptr, IDI_ERROR));
    icon->SetIcons(&icons);
    icon->SetInterval(500);
    icon->SetAnimate(true);
    EXPECT_TRUE(icon->Animate());
    EXPECT_EQ(icon->Interval(), 500u);
    // One interval on the fixture's clock gives one step without real waiting. With two images the
    // index goes from 0 to 1 and then wraps to 0.
    m_clock.Advance(500);
    EXPECT_EQ(icon->IconIndex(), 1);
    m_clock.Advance(500);
    EXPECT_EQ(icon->IconIndex(), 0);
    icon->SetAnimate(false);
    icon->SetIcons(nullptr);
}

} // namespace
} // namespace client::test
