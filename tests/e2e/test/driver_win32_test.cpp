// The driver against a program of its own (tests/e2e/fixture): windows, controls, typing, keys,
// message boxes, time-outs and exit codes, all across a process boundary.
#include "tests/e2e/driver.h"
#include "tests/e2e/process.h"
#include "tests/e2e/world.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

using namespace std::chrono_literals;

// Both the lookup of the main window and the check of the warning box's caption use this title, so
// it has to match the fixture program's own.
const wchar_t kTitle[] = L"测试夹具";

// Nothing runs until a test calls Launch, which fills both members. A second Launch in the same
// test replaces them, so handles fetched earlier belong to the previous process.
class Fixture : public ::testing::Test {
protected:
    void Launch(const std::wstring& arguments = {})
    {
        m_process = Process::Start(FromBuildPath(E2E_FIXTURE_PROGRAM), arguments, {});
        WindowQuery query;
        query.title = kTitle;
        m_window = WaitTopLevel(m_process.Id(), query, 15s);
        // This ends Launch only, not the test that called it; m_window is then null.
        ASSERT_NE(m_window, nullptr) << "the fixture's window did not appear";
    }
    // Searches the window anew on each call, so it needs Launch first and gives null when no
    // button has the caption.
    HWND Button(const wchar_t* caption) { return FindControl(m_window, L"BUTTON", caption); }

    Process m_process;
    HWND m_window = nullptr;
};

TEST_F(Fixture, FindsWindowAndControlsByKindAndText)
{
    Launch();
    EXPECT_EQ(ClassOf(m_window), L"E2EFixtureWindow");
    WindowQuery by_class;
    // Written in lower case on purpose of the check: the real class is "E2EFixtureWindow", and the
    // search must find it regardless of case.
    by_class.kind = L"e2efixturewindow";
    EXPECT_EQ(TopLevelWindows(m_process.Id(), by_class), std::vector<HWND>{m_window});
    EXPECT_EQ(Controls(m_window, L"EDIT").size(), 2u) << DescribeControls(m_window);
    EXPECT_NE(Button(L"登  陆"), nullptr);
    EXPECT_NE(FindControl(m_window, L"STATIC", L"用户名:"), nullptr);
    EXPECT_EQ(FindControl(m_window, L"BUTTON", L"没有"), nullptr);
    // Indexes start at 0, so with two edits index 2 is the first one past the end and must give
    // null.
    EXPECT_EQ(ControlAt(m_window, L"EDIT", 2), nullptr);
    HWND status = ControlAt(m_window, L"msctls_statusbar32", 0);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(TextOf(status), L"未连接");
    // The empty middle part has to stay in the list; dropping it would shift the position of the
    // parts after it.
    EXPECT_EQ(StatusBarTexts(status), (std::vector<std::wstring>{L"未连接", L"", L"已加速:1KB/2KB"}));
    // Windows of another process are not found under this one's id.
    WindowQuery by_title;
    by_title.title = kTitle;
    EXPECT_TRUE(TopLevelWindows(GetCurrentProcessId(), by_title).empty());
}

TEST_F(Fixture, WarningBoxIsReadAndAnswered)
{
    Launch();
    ASSERT_TRUE(Click(Button(L"登  陆")));
    // The box is open inside the other program while this runs, so Click must return without
    // waiting for the press to be fully handled.
    auto box = WaitMessageBox(m_process.Id(), 10s);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->caption, kTitle);
    EXPECT_EQ(box->text, L"账号不能为空");
    EXPECT_EQ(box->buttons.size(), 1u);
    EXPECT_TRUE(box->has_icon);
    ASSERT_TRUE(Answer(*box, IDOK));
    // Read straight after Answer with no wait between, so Answer has to return only when the box
    // is gone.
    EXPECT_TRUE(MessageBoxes(m_process.Id()).empty());
    EXPECT_TRUE(m_process.Running());
}

TEST_F(Fixture, TypedTextReachesTheProgramAndYesEndsIt)
{
    Launch();
    HWND user = ControlAt(m_window, L"EDIT", 0);
    HWND pass = ControlAt(m_window, L"EDIT", 1);
    ASSERT_TRUE(SetText(user, L"演示 user"));
    // The other edit is filled with SetText, this one with TypeText. The "&", the blank and the
    // Chinese characters must all arrive as plain text.
    ASSERT_TRUE(TypeText(pass, L"p&ss 密码"));
    EXPECT_TRUE(WaitFor([&] { return TextOf(pass) == L"p&ss 密码"; }, 5s));
    ASSERT_TRUE(Click(FindControl(m_window, L"BUTTON", L"记住密码")));
    EXPECT_TRUE(WaitFor([&] { return CheckState(FindControl(m_window, L"BUTTON", L"记住密码")) == BST_CHECKED; }, 5s));

    ASSERT_TRUE(Click(Button(L"登  陆")));
    auto box = WaitMessageBox(m_process.Id(), 10s);
    ASSERT_TRUE(box);
    // The program puts both fields into its box, joined by "|", which proves that the text arrived
    // on its side and not just in the controls.
    EXPECT_EQ(box->text, L"演示 user|p&ss 密码");
    EXPECT_EQ(box->buttons.size(), 2u);
    ASSERT_TRUE(Answer(*box, IDNO));
    EXPECT_FALSE(m_process.WaitExit(300ms)) << "No keeps the program running";

    ASSERT_TRUE(Click(Button(L"登  陆")));
    box = WaitMessageBox(m_process.Id(), 10s);
    ASSERT_TRUE(box);
    ASSERT_TRUE(Answer(*box, IDYES));
    EXPECT_EQ(m_process.WaitExit(10s), std::optional<DWORD>(30 + 7));
}

TEST_F(Fixture, KeysGoWhereTheKeyboardWouldSendThem)
{
    struct Case {
        UINT key;
        // Compared only for a key that ends the program; the Enter row's value is not read.
        DWORD exit_code;
    };
    // Enter presses the default button (an empty user name: the warning), Esc the cancel button.
    for (const Case& c : {Case{VK_RETURN, 0}, Case{VK_ESCAPE, 5}}) {
        Launch();
        HWND focus = nullptr;
        // The window may hold the focus itself for a moment before it hands it to its first edit.
        ASSERT_TRUE(WaitFor([&] { return (focus = FocusOf(m_window)) == ControlAt(m_window, L"EDIT", 0); }, 5s));
        ASSERT_TRUE(PressKey(focus, c.key));
        if (c.key == VK_RETURN) {
            auto box = WaitMessageBox(m_process.Id(), 10s);
            ASSERT_TRUE(box);
            EXPECT_EQ(box->text, L"账号不能为空");
            ASSERT_TRUE(Answer(*box, IDOK));
            // Enter leaves the program running after the warning, so it is ended here before the
            // next round starts another one.
            m_process.Kill();
        } else {
            EXPECT_EQ(m_process.WaitExit(10s), std::optional<DWORD>(c.exit_code));
        }
    }
}

TEST_F(Fixture, ComboItemsAreReadAndChosen)
{
    Launch();
    HWND combo = ControlAt(m_window, L"COMBOBOX", 0);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(ComboCount(combo), 3);
    EXPECT_EQ(ComboItems(combo), (std::vector<std::wstring>{L"华东", L"华南", L"海外"}));
    EXPECT_EQ(ComboItem(combo, 2), std::optional<std::wstring>(L"海外"));
    // Three items have the indexes 0 to 2, so index 3 must give an empty result.
    EXPECT_FALSE(ComboItem(combo, 3));
    HWND label = ControlAt(m_window, L"STATIC", 0);
    ASSERT_TRUE(ComboSelect(combo, L"华南"));
    EXPECT_TRUE(WaitFor([&] { return TextOf(label) == L"华南"; }, 5s)) << "the program was told of the choice";
    // "华" begins both "华东" and "华南"; only a full match may select an item.
    EXPECT_FALSE(ComboSelect(combo, L"华"));
}

TEST_F(Fixture, DisabledButtonCannotBePressed)
{
    Launch();
    HWND disabled = Button(L"不可用");
    ASSERT_NE(disabled, nullptr);
    EXPECT_FALSE(IsEnabled(disabled));
    // A press that cannot take effect must be reported as false, for a disabled button as for a
    // null handle.
    EXPECT_FALSE(Click(disabled));
    EXPECT_FALSE(Click(nullptr));
}

TEST(Driver, WaitsEndAtTheirTimeOut)
{
    // The waits stretch with the machine's load, and so does the window's delay.
    Process late = Process::Start(FromBuildPath(E2E_FIXTURE_PROGRAM),
                                  L"--delay " + std::to_wstring(testwait::ScaledMs(1500)), {});
    WindowQuery query;
    query.title = kTitle;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitTopLevel(late.Id(), query, 300ms), nullptr);
    // Guards against a wait that overruns its 300 ms by far. The bound is loose and scaled, so a
    // busy machine does not fail it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, testwait::Scaled(3s));
    EXPECT_FALSE(late.WaitExit(100ms));
    EXPECT_NE(WaitTopLevel(late.Id(), query, 15s), nullptr) << "the late window appears after all";
    late.Kill();
    EXPECT_FALSE(late.Running());

    query.title = L"没有这个窗口";
    EXPECT_FALSE(WaitMessageBox(GetCurrentProcessId(), 200ms));
}

TEST(Driver, ExitCodeOfAProgramThatEndsAtOnce)
{
    Process quick = Process::Start(FromBuildPath(E2E_FIXTURE_PROGRAM), L"--exit 42", {});
    // The program may have ended before the wait begins; its exit code must still be available.
    EXPECT_EQ(quick.WaitExit(15s), std::optional<DWORD>(42));
}

TEST(Driver, ArgumentsAreQuotedForTheRuntime)
{
    EXPECT_EQ(QuoteArgument(L"plain"), L"plain");
    EXPECT_EQ(QuoteArgument(L""), L"\"\"");
    // The backslash before the closing quote is doubled, or it would escape that quote; the one
    // after "C:" stays single. The blank is what calls for quotes here.
    EXPECT_EQ(QuoteArgument(L"C:\\a b\\"), L"\"C:\\a b\\\\\"");
    EXPECT_EQ(QuoteArgument(L"say \"hi\""), L"\"say \\\"hi\\\"\"");
}

} // namespace
} // namespace e2e
