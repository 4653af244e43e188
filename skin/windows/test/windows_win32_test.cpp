// Window wrappers on real windows under a loaded window test skin: attachment and detachment of a
// chained list box and a subclassed raw "LISTBOX", the common messages, the scroll bars' room, hit
// test, painting and mouse tracking against a window that logs its scroll messages.
#include "core/testing/growth.h"
#include "skin/engine/base/methodchain.h"
#include "skin/engine/painting/glow.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/manager/skinengine.h"
#include "skin/engine/data/skintables.h"
#include "skin/windows/wrappers/editwnd.h"
#include "skin/windows/wrappers/sbutils.h"
#include "skin/windows/testwriters/virtualtreemanager_win32.h"
#include "skin/windows/testwriters/windowtestmanager_win32.h"
#include "skin/windows/testwriters/windowtestskin.h"
#include "skin/windows/startup/windowskinning.h"
#include "ui/bitmap.h"
#include "ui/edit.h"
#include "ui/listbox.h"
#include "ui/test/uitest.h"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace skin {
namespace {

using namespace skin::testing;

// Glowing is off unless a test asks for it; the active control is kept as a manager keeps it.
struct WindowSkinManager : WindowTestSkinManager {
    bool AllowGlowing() const override { return allowGlowing; }
    WindowHandle ActiveControl() const override { return active; }
    void SetActiveControl(WindowHandle value) override { active = value; }
    bool allowGlowing = false;
    WindowHandle active = nullptr;
};

// A window with both scroll bars that logs the scroll messages it receives and answers 1 to the
// skin command message's sub-code 51 when asked to.
struct ScrollLog {
    // wparam is kept split into its two halves: code is the low word, the SB_ request, and
    // highWord is the upper 16 bits, where a scroll message carries a position. A position above
    // 65535 does not fit there, so tests of large ranges read lparam as well.
    struct Entry {
        UINT msg;
        int code, highWord;
        LPARAM lparam;
    };
    std::vector<Entry> entries;
    // Holds the messages in order of arrival, scroll messages included. Tests clear it after
    // attaching a wrapper, so that their counts cover just the step being checked.
    std::vector<UINT> seen;
    bool fullPositions = false;
};

// Answers scroll messages itself with 0 and hands other messages to the default procedure. The log
// pointer is zero until LoggingWindow stores it, so messages sent during CreateWindowExW pass
// through unlogged.
LRESULT CALLBACK LoggingProc(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    auto* log = reinterpret_cast<ScrollLog*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
    if (log) {
        log->seen.push_back(msg);
        if (msg == WM_HSCROLL || msg == WM_VSCROLL) {
            log->entries.push_back({msg, LOWORD(wparam), HIWORD(wparam), lparam});
            return 0;
        }
        // This reply decides how the tracking code reports a position. With 1 the drag tests find
        // the whole position in lparam; with 0 they find lparam 0 and just the high word filled.
        if (msg == SM_SKINCMD && SubCodeOf(wparam) == scBeforeScroll)
            return log->fullPositions ? 1 : 0;
    }
    return DefWindowProcW(wnd, msg, wparam, lparam);
}

// The previous procedure of a raw window, for the subclass-on-top case.
WNDPROC g_under = nullptr;
int g_top_calls = 0;
// Counts before forwarding to g_under, so a message is counted whatever the lower procedures do
// with it. A test sets g_under first and zeroes the counter right before the send it wants to
// measure.
LRESULT CALLBACK TopSubclass(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    ++g_top_calls;
    return CallWindowProcW(g_under, wnd, msg, wparam, lparam);
}

// Reports every scroll bar unavailable, as the platform does for a bar that cannot scroll.
BOOL WINAPI UnavailableBar(HWND, LONG, PSCROLLBARINFO info)
{
    // Element 0 of rgstate describes the bar as a whole and the later ones its parts, so setting
    // this one marks the entire bar. The other fields stay as the caller left them. Tests install
    // this function through the WindowSkinningApi() table.
    info->rgstate[0] = STATE_SYSTEM_UNAVAILABLE;
    return TRUE;
}

// Gives each test a shown form, a started engine and a default skin manager. Wrappers are locals
// of the test bodies, so they go before this fixture's destructor runs, unless a test releases
// them sooner.
class WindowWrappers : public ui::test::UiTest {
protected:
    WindowWrappers()
    {
        InitSkinEngine();
        InitWindowSkinning();
        form = std::make_unique<ui::Form>(nullptr);
        form->SetBounds(50, 50, 500, 400);
        form->Show();
        // Tests mostly pass no manager when creating a wrapper; the sections they name are then
        // looked up in this default one.
        SetDefaultManager(&manager);
        WNDCLASSW wc{};
        wc.lpfnWndProc = LoggingProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"WrapperScrollLog";
        wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
        // The result is not checked because the class stays registered for the life of the
        // process: from the second test on, registration fails and the class from the first is
        // used.
        RegisterClassW(&wc);
    }
    // Teardown runs against the order of setup: raw child windows, then the form that is their
    // parent, then the default manager, and last the two start-up calls undone in reverse.
    ~WindowWrappers() override
    {
        // Several tests destroy their windows themselves, so a recorded handle may already be dead
        // here and is checked first.
        for (HWND w : windows)
            if (IsWindow(w))
                DestroyWindow(w);
        form.reset();
        SetDefaultManager(nullptr);
        // Hover and press state is shared through one object rather than kept per wrapper, so what
        // one test leaves behind would reach the next.
        Tracking() = {};
        DoneWindowSkinning();
        DoneSkinEngine();
    }

    // Makes a visible child at the given place in the form's client area, with no control object
    // behind it. The handle is recorded so that the destructor can destroy the window if the test
    // does not.
    HWND Child(const wchar_t* cls, DWORD style, int x, int y, int w, int h, DWORD exStyle = 0)
    {
        HWND wnd = CreateWindowExW(exStyle, cls, L"raw", WS_CHILD | WS_VISIBLE | style, x, y, w, h, form->Handle(),
                                   nullptr, GetModuleHandleW(nullptr), nullptr);
        windows.push_back(wnd);
        return wnd;
    }
    HWND LoggingWindow(ScrollLog& log, int w = 200, int h = 150, DWORD exStyle = 0)
    {
        HWND wnd = Child(L"WrapperScrollLog", WS_HSCROLL | WS_VSCROLL | WS_BORDER, 10, 10, w, h, exStyle);
        SetWindowLongPtrW(wnd, GWLP_USERDATA, LONG_PTR(&log));
        // Range 0..99 with a page of 25 and position 0. The platform lets the position go up to 99
        // - (25 - 1) = 75, which leaves room to scroll and a thumb shorter than its track.
        SCROLLINFO si{sizeof(si), SIF_ALL, 0, 99, 25, 0, 0};
        SetScrollInfo(wnd, SB_VERT, &si, FALSE);
        SetScrollInfo(wnd, SB_HORZ, &si, FALSE);
        return wnd;
    }
    // The next GetMessagePos answers p (screen coordinates).
    static void SetMessagePos(HWND wnd, POINT p)
    {
        // GetMessagePos reports where the cursor was for the last message taken from the queue,
        // not where it is now. Moving the cursor is therefore not enough: a message has to be
        // posted and taken after the move.
        SetCursorPos(p.x, p.y);
        PostMessageW(wnd, WM_NULL, 0, 0);
        MSG m;
        PeekMessageW(&m, wnd, WM_NULL, WM_NULL, PM_REMOVE);
    }
    static POINT Centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
    // Each coordinate is cut to 16 bits, the layout mouse messages use. A negative screen
    // coordinate, as on a monitor left of the main one, survives as long as the receiver reads the
    // halves as signed.
    static LPARAM Pack(POINT p) { return MAKELPARAM(p.x, p.y); }
    // A list box on the form with a skin state of its own, for wrappers chained into its method.
    struct ChainedList {
        // A plain pointer that this struct does not delete; the skin state beside it is owned and
        // goes with the struct.
        ui::ListBox* list;
        std::unique_ptr<TsCommonData> data;
    };
    // Unlike a raw window from Child, this list has a control object, so a wrapper given its data
    // hooks the control's window method instead of the window procedure. The section is set before
    // Loaded is called.
    ChainedList NewChainedList()
    {
        auto* list = new ui::ListBox(form.get());
        list->SetParent(form.get());
        list->SetBounds(250, 10, 150, 120);
        auto data = std::make_unique<TsCommonData>(list, true);
        data->SetSkinSection(u"EDIT");
        data->Loaded();
        return {list, std::move(data)};
    }

    WindowSkinManager manager;
    std::unique_ptr<ui::Form> form;
    std::vector<HWND> windows;
};

// ---- Framework ----

TEST_F(WindowWrappers, RawAndChainedWindowsAreWrappedAndGivenBack)
{
    auto [list, listData] = NewChainedList();
    HWND raw = Child(L"LISTBOX", WS_VSCROLL, 10, 10, 150, 120);
    // Taken before any wrapper exists, so that the end of the test can tell whether detaching put
    // back exactly this procedure.
    const WNDPROC rawProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(raw, GWLP_WNDPROC));

    // A null data pointer selects the raw path, where the wrapper hooks the window procedure. A
    // non-null one selects the chained path through the control's method. Both must give the same
    // answers.
    struct Case {
        const char* what;
        HWND wnd;
        TsCommonData* data;
    } cases[] = {{"raw", raw, nullptr}, {"chained", list->Handle(), listData.get()}};
    for (const Case& c : cases) {
        auto w = TacMainWnd::Create<TacEditWnd>(c.wnd, c.data, nullptr, u"EDIT");
        EXPECT_EQ(GetWrapper(c.wnd), w.get()) << c.what;
        EXPECT_EQ(SendAcMessage(c.wnd, scIsSkinAware, 0), 1) << c.what;
        // The reply is the skin index plus one. Index 0 therefore answers 1, which cannot be
        // confused with the 0 of a window that does not know the message.
        EXPECT_EQ(SendAcMessage(c.wnd, scGetSkinIndex, 0), manager.GetSkinIndex(u"EDIT") + 1) << c.what;
        // With false as the second argument the wrapper is unhooked but not freed, which is why
        // Destroyed can still be read through w two lines below.
        DetachWrapper(c.wnd, false, false, w);
        EXPECT_EQ(GetWrapper(c.wnd), nullptr) << c.what;
        EXPECT_TRUE(w->Destroyed) << c.what;
        EXPECT_EQ(SendAcMessage(c.wnd, scIsSkinAware, 0), 0) << c.what;
        w.reset();
    }
    EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrW(raw, GWLP_WNDPROC)), rawProc);
    EXPECT_EQ(SendMessageW(list->Handle(), LB_GETCOUNT, 0, 0), 0);
}

TEST_F(WindowWrappers, CommonMessagesOfTheRoot)
{
    ScrollLog log;
    HWND wnd = LoggingWindow(log);
    auto w = TacMainWnd::Create<TacMainWnd>(wnd, nullptr, nullptr, u"PANEL");
    // Attaching a wrapper may itself send messages to the window; they are dropped here so that
    // the counts below start from zero.
    log.seen.clear();
    // WM_PRINT with a DC is answered by the window's own paint handling with that DC.
    SendMessageW(wnd, WM_PRINT, 0, PRF_CLIENT);
    EXPECT_EQ(std::count(log.seen.begin(), log.seen.end(), UINT(WM_PAINT)), 1);
    EXPECT_EQ(std::count(log.seen.begin(), log.seen.end(), UINT(WM_PRINT)), 0);
    // The two messages are treated differently: the UI state change stops at the wrapper and never
    // reaches the window, while the new text is passed on once and also copied into Caption.
    SendMessageW(wnd, WM_UPDATEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEFOCUS), 0);
    SendMessageW(wnd, WM_SETTEXT, 0, LPARAM(L"caption"));
    EXPECT_EQ(std::count(log.seen.begin(), log.seen.end(), UINT(WM_UPDATEUISTATE)), 0);
    EXPECT_EQ(std::count(log.seen.begin(), log.seen.end(), UINT(WM_SETTEXT)), 1);
    EXPECT_EQ(w->Caption, u"caption");
    EXPECT_EQ(SendAcMessage(wnd, scIsSkinAware, 0), 1);
    // With the skin switched off the wrapper passes sub-code 7 on.
    manager.SkinData.Active = false;
    EXPECT_EQ(SendAcMessage(wnd, scIsSkinAware, 0), 0);
    manager.SkinData.Active = true;
    // Destroying the window detaches the wrapper, which stays allocated.
    DestroyWindow(wnd);
    EXPECT_TRUE(w->Destroyed);
    // The platform may give the same handle value to a later window, so a wrapper still found
    // under a dead handle could be taken for that window's own.
    EXPECT_EQ(GetWrapper(wnd), nullptr);
    w.reset();
}

TEST_F(WindowWrappers, SubclassOrMethodOnTopSurvivesDetaching)
{
    HWND raw = Child(L"LISTBOX", WS_VSCROLL, 10, 10, 150, 120);
    auto w = TacMainWnd::Create<TacMainWnd>(raw, nullptr, nullptr, u"DIALOG");
    // g_under now holds the wrapper's procedure, giving the order TopSubclass, wrapper, list box.
    // The wrapper is no longer the outermost hook when it is asked to leave.
    g_under = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(raw, GWLP_WNDPROC, LONG_PTR(TopSubclass)));
    // Writing the list box's procedure back into the window here would silently remove TopSubclass
    // as well. The window must keep TopSubclass, and whatever g_under points at must go on
    // forwarding to the list.
    DetachWrapper(raw, false, false, w);
    EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrW(raw, GWLP_WNDPROC)), TopSubclass);
    g_top_calls = 0;
    SendMessageW(raw, LB_ADDSTRING, 0, LPARAM(L"item"));
    // One message gives one call on top, and the item count of 1 below shows that it also got
    // through the place the wrapper used to occupy.
    EXPECT_EQ(g_top_calls, 1);
    EXPECT_EQ(SendMessageW(raw, LB_GETCOUNT, 0, 0), 1);
    DestroyWindow(raw);

    // A method chained into a control's window method after the wrapper's stays when the wrapper
    // leaves and is freed; once that method goes too, the control works as before.
    auto [list, listData] = NewChainedList();
    auto chained = TacMainWnd::Create<TacMainWnd>(list->Handle(), listData.get(), nullptr, u"EDIT");
    ASSERT_EQ(chained->ChainedControl(), list);
    int topCalls = 0;
    // This copy includes the wrapper's link. It is called by the lambda below and put back later,
    // so it is still in use after the wrapper has been freed.
    const ui::WndMethod underTop = list->WindowProc();
    // The lambda refers to the local topCalls, so it has to be taken off the control before the
    // test ends; restoring underTop further down does that.
    list->SetWindowProc([&topCalls, underTop](ui::Message& m) {
        topCalls += m.Msg == LB_ADDSTRING;
        underTop(m);
    });
    // The second argument true frees the wrapper, while its link stays buried under the lambda.
    // That link must then forward messages without touching the wrapper, and must no longer answer
    // as skin-aware.
    DetachWrapper(list->Handle(), true, false, chained);
    SendMessageW(list->Handle(), LB_ADDSTRING, 0, LPARAM(L"item"));
    EXPECT_EQ(topCalls, 1);
    EXPECT_EQ(SendAcMessage(list->Handle(), scIsSkinAware, 0), 0);
    // The abandoned link is now the topmost method again. The list must still find its one item
    // through it, and the skin-aware query must still give 0.
    list->SetWindowProc(underTop);
    EXPECT_EQ(SendMessageW(list->Handle(), LB_GETCOUNT, 0, 0), 1);
    EXPECT_EQ(SendAcMessage(list->Handle(), scIsSkinAware, 0), 0);
}

// A wrapper attached again to its control (a window made anew) is reached through one link only.
TEST_F(WindowWrappers, AWrapperAttachedAgainKeepsOneLink)
{
    auto [list, listData] = NewChainedList();
    int underCalls = 0;
    const ui::WndMethod own = list->WindowProc();
    // A counter placed beneath the wrapper. It sees how often one message comes out at the bottom
    // of the chain, which the number of links alone would not show.
    list->SetWindowProc([&underCalls, own](ui::Message& m) {
        underCalls += m.Msg == WM_NULL;
        own(m);
    });
    auto w = TacMainWnd::Create<TacMainWnd>(list->Handle(), listData.get(), nullptr, u"EDIT");
    ASSERT_EQ(w->ChainedControl(), list);
    // Were a link added on each attachment, a message would pass through about a thousand nested
    // calls. The repetition turns a small leak into an unmistakable link count.
    for (int i = 0; i < 1000; ++i)
        AttachWrapper(w.get(), list->Handle());
    int links = 0;
    // Walks from the outermost method inwards through each link's Old. The walk stops at the
    // counting lambda, because target gives null when the stored callable is of another type.
    for (auto* m = list->WindowProc().target<ChainedMethod>(); m; m = m->Link->Old.target<ChainedMethod>())
        ++links;
    EXPECT_EQ(links, 1);
    list->Perform(WM_NULL, 0, 0);
    EXPECT_EQ(underCalls, 1);
    EXPECT_EQ(SendAcMessage(list->Handle(), scIsSkinAware, 0), 1);
    DetachWrapper(list->Handle(), true, false, w);
    // With the single link removed, the outermost method is the test's own lambda again, so no
    // ChainedMethod is found. The lambda is then replaced too, as it refers to a local counter.
    EXPECT_EQ(list->WindowProc().target<ChainedMethod>(), nullptr);
    list->SetWindowProc(own);
}

TEST_F(WindowWrappers, FactoriesByNameMakeTheirClass)
{
    HWND raw = Child(L"LISTBOX", WS_VSCROLL, 10, 10, 150, 120);
    ASSERT_NE(FindWrapperClass(u"TacEditWnd"), nullptr);
    EXPECT_EQ(FindWrapperClass(u"TacUnknownWnd"), nullptr);
    // The section is passed empty, so the class has to supply its own; the check below shows that
    // for this class it is EDIT.
    std::unique_ptr<TacMainWnd> w = FindWrapperClass(u"TacEditWnd")(raw, nullptr, nullptr, {}, true);
    EXPECT_NE(dynamic_cast<TacEditWnd*>(w.get()), nullptr);
    EXPECT_EQ(w->SkinData->SkinSection(), u"EDIT");
    // A null handle attaches nothing.
    EXPECT_EQ(FindWrapperClass(u"TacScrollWnd")(nullptr, nullptr, nullptr, {}, true)->CtrlHandle, nullptr);
}

// ---- Shared routines ----

TEST_F(WindowWrappers, SharedRoutinesOnMissingInput)
{
    // There is no control behind this state, so the manager is handed over directly. UpdateIndexes
    // comes last because it needs both the manager and the section name to find the skin entries.
    TsCommonData data(nullptr, true);
    data.SetSkinManager(&manager);
    data.SetSkinSection(u"PANEL");
    data.UpdateIndexes();
    // A window without a parent keeps BGChanged for the next attempt.
    HWND top = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 40, 30, nullptr, nullptr, nullptr, nullptr);
    windows.push_back(top);
    data.BGChanged = true;
    PrepareWndCache(&data, top, false);
    EXPECT_TRUE(data.BGChanged);
    // Both routines must return quietly when given no skin state. There is nothing to compare
    // afterwards: getting past these two lines is the check.
    PrepareWndCache(nullptr, top, false);
    RestoreWndCorners(nullptr, 0, nullptr);
    // A name the object does not have and a missing object both read as 0, and writing to an
    // unknown name is ignored. A caller therefore cannot tell such a case from a colour that
    // really is 0.
    EXPECT_EQ(GetColorProp(form.get(), u"NoSuchColor"), 0u);
    EXPECT_EQ(GetColorProp(nullptr, u"Color"), 0u);
    SetColorProp(form.get(), u"NoSuchColor", 0x123456);
    EXPECT_TRUE(HasStateBorder(&data)); // PANEL's border has three states
    // No section was set here, so there is no border to look at, and the answer must be false
    // rather than a lookup with an invalid index.
    TsCommonData plain(nullptr, true);
    EXPECT_FALSE(HasStateBorder(&plain));
    auto* list = new ui::ListBox(form.get());
    list->SetParent(form.get());
    EXPECT_EQ(FindWinControlByHandle(list->Handle(), form.get()), list);
    // The popup exists but belongs to no control of the form, so the search must end with null
    // instead of a near match.
    EXPECT_EQ(FindWinControlByHandle(top, form.get()), nullptr);
}

TEST_F(WindowWrappers, RestoringCornersCostsWhatTheWindowHoldsNotTheMargin)
{
    HWND raw = Child(L"STATIC", 0, 20, 20, 60, 40);
    auto w = TacMainWnd::Create<TacMainWnd>(raw, nullptr, nullptr, u"EDIT");
    w->SkinData->UpdateIndexes();
    ASSERT_TRUE(manager.IsValidImgIndex(w->SkinData->BorderIndex));
    // The corners are restored using the cache, so it has to be prepared before the timing starts;
    // this also keeps its cost out of the measurement.
    PrepareWndCache(w->SkinData, raw, false);
    w->WndSize = SIZE{60, 40};
    // A reference into the manager's own table: the margins written by restore are the ones
    // RestoreWndCorners reads through BorderIndex on the same call.
    MaskData& mask = manager.ma[size_t(w->SkinData->BorderIndex)];
    const auto restore = [&](int margin) {
        mask.WL = mask.WT = mask.WR = mask.WB = int16_t(margin);
        RestoreWndCorners(w->SkinData, 0, w.get());
    };
    // Margins 3,750 and 30,000 of a skin: walking the margins would cost 64 times more.
    EXPECT_LT(testgrowth::EightfoldGrowth(restore, 3750), 8) << "the cost follows the margin";
}

TEST_F(WindowWrappers, PreparedCacheOfAWrappedWindowShowsItsSection)
{
    HWND raw = Child(L"STATIC", 0, 20, 20, 60, 40);
    auto w = TacMainWnd::Create<TacMainWnd>(raw, nullptr, nullptr, u"SCROLLBAR1H");
    w->SkinData->UpdateIndexes();
    PrepareWndCache(w->SkinData, raw, false);
    // A cleared flag means the cache was really filled; the window without a parent in the test
    // above keeps it set.
    EXPECT_FALSE(w->SkinData->BGChanged);
    ui::Bitmap* cache = w->SkinData->CacheBmp();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->Width(), 60);
    // The point (30, 20) is the middle of the 60 by 40 window, well away from borders and corners,
    // so it shows the section's fill in its state 0.
    EXPECT_EQ(cache->PixelColor(30, 20), WindowTestColor(wtBar1H, 0));
}

TEST_F(WindowWrappers, ClearStateOfAWrappedRawWindowTakesItsParentsColour)
{
    ScrollLog log;
    HWND parent = LoggingWindow(log);
    // Made directly rather than with Child because its parent is the logging window, not the form.
    // It is not in the recorded list, so the test destroys it itself.
    HWND child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 10, 10, parent, nullptr, nullptr, nullptr);
    // The parent answers sub-code 21 through the default procedure: 0; make it skin-aware instead.
    auto parentWrapper = TacMainWnd::Create<TacMainWnd>(parent, nullptr, nullptr, u"SCROLLBAR2H");
    parentWrapper->SkinData->UpdateIndexes();
    auto w = TacMainWnd::Create<TacMainWnd>(child, nullptr, nullptr, u"CLEARPANEL");
    w->SkinData->UpdateIndexes();
    ASSERT_GE(w->SkinData->SkinIndex, 0);
    // The child's own section contributes no colour, so the parent's must come through. The direct
    // call and the message below are two ways to the same value and have to agree.
    EXPECT_EQ(w->SkinData->GetBgColor(0, child), WindowTestColor(wtBar2H, 0));
    EXPECT_EQ(uint32_t(SendAcMessage(child, scGetBgColor, 0)), WindowTestColor(wtBar2H, 0));
    // The child's wrapper is freed while its window still exists, and the parent's wrapper, which
    // answered for the colour, is still in place.
    w.reset();
    DestroyWindow(child);
}

// ---- Edit wrapper: focus and hover ----

TEST_F(WindowWrappers, EditWrapperFollowsFocusAndHoverOnlyWithABorderOfSeveralStates)
{
    manager.allowGlowing = true;
    constexpr int kAdapterItem = 227;
    // The first two rows share a section and differ in kind alone, which shows that the glow
    // depends on the kind while following does not. The third keeps the kind and drops the border,
    // and then neither happens.
    struct Case {
        const char* what;
        const char16_t* section;
        int kind;
        bool follows, glows;
    } cases[] = {
        {"adapter item, three-state border with a glow", u"GLOWBUTTON", kAdapterItem, true, true},
        {"edit kind, three-state border with a glow", u"GLOWBUTTON", ckEdit, true, false},
        {"adapter item, no border mask", u"CTLPANEL", kAdapterItem, false, false},
    };
    for (const Case& c : cases) {
        auto* edit = new ui::Edit(form.get());
        edit->SetParent(form.get());
        edit->SetBounds(20, 200, 120, 24);
        TsCommonData data(edit, true);
        data.COC = c.kind;
        data.SetSkinSection(c.section);
        data.Loaded();
        auto w = TacMainWnd::Create<TacEditWnd>(edit->Handle(), &data, nullptr, c.section);

        // Perform goes through the control's window method, which is where a wrapper with a data
        // object is chained in, so the wrapper sees the message before the control.
        edit->Perform(ui::CM_MOUSEENTER);
        EXPECT_EQ(data.FMouseAbove, c.follows) << c.what;
        // A negative GlowID stands for no glow. The count below is the total of live effects, so
        // it would also reveal one left over from an earlier row.
        EXPECT_EQ(data.GlowID >= 0, c.glows) << c.what;
        EXPECT_EQ(GlowEffectCount() > 0, c.glows) << c.what;
        edit->Perform(ui::CM_MOUSELEAVE);
        EXPECT_FALSE(data.FMouseAbove) << c.what;
        EXPECT_EQ(GlowEffectCount(), 0) << c.what << ": leaving takes every glow away";

        // The message is sent directly instead of moving the focus, so the result does not depend
        // on whether the test's window can come to the foreground.
        SendMessageW(edit->Handle(), WM_SETFOCUS, 0, 0);
        EXPECT_EQ(data.FFocused, c.follows) << c.what;
        SendMessageW(edit->Handle(), WM_KILLFOCUS, 0, 0);
        EXPECT_FALSE(data.FFocused) << c.what;

        // The wrapper is unhooked and freed while the control still exists; only then is the
        // control deleted.
        DetachWrapper(edit->Handle(), false, false, w);
        w.reset();
        data.GlowID = -1;
        delete edit;
    }
}

TEST_F(WindowWrappers, EditWrapperFramesShowTheHotStateWhileFocusedOrHovered)
{
    auto* edit = new ui::Edit(form.get());
    edit->SetParent(form.get());
    edit->SetBounds(20, 200, 120, 24);
    TsCommonData data(edit, true);
    data.SetSkinSection(u"SCROLLBAR1H");
    data.Loaded();
    auto w = TacMainWnd::Create<TacEditWnd>(edit->Handle(), &data, nullptr, u"SCROLLBAR1H");
    // UpdateWindow carries out pending painting before the pixel is read. Column 0 lies in the
    // frame, and row 12 is half of the 24 pixel height, so corners do not interfere.
    auto frameColour = [&] {
        UpdateWindow(edit->Handle());
        return CaptureWindowDC(edit->Handle())->PixelColor(0, 12);
    };
    // perform chooses the route: the control's own enter and leave messages go through Perform,
    // window messages through SendMessageW. The state expected is 0 at rest and 1 when hot.
    struct Step {
        const char* what;
        UINT msg;
        bool perform;
        int state;
    } steps[] = {
        {"at rest", WM_NULL, false, 0},          {"hovered", ui::CM_MOUSEENTER, true, 1},
        {"left", ui::CM_MOUSELEAVE, true, 0},     {"focused", WM_SETFOCUS, false, 1},
        {"focus gone", WM_KILLFOCUS, false, 0},
    };
    for (const Step& s : steps) {
        // Only the first step, marked by WM_NULL, asks for a redraw. After the others the frame
        // must change because the wrapper repaints it by itself. RDW_FRAME has an effect only
        // together with RDW_INVALIDATE.
        if (s.perform)
            edit->Perform(s.msg);
        else if (s.msg != WM_NULL)
            SendMessageW(edit->Handle(), s.msg, 0, 0);
        else
            RedrawWindow(edit->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
        EXPECT_EQ(frameColour(), WindowTestColor(wtBar1H, s.state)) << s.what;
    }
    DetachWrapper(edit->Handle(), false, false, w);
    w.reset();
    delete edit;
}

TEST_F(WindowWrappers, EditLikeWrappersBecomeTheActiveControlUnderTheMouse)
{
    struct Case {
        const char* what;
        const char16_t* wrapper;
        const wchar_t* cls;
        DWORD style;
        bool enabled;
    } cases[] = {
        {"edit", u"TacEditWnd", L"EDIT", ES_MULTILINE | WS_VSCROLL, true},
        {"list", u"TacEditWnd", L"LISTBOX", WS_VSCROLL, true},
        {"tree", u"TacTreeViewWnd", WC_TREEVIEWW, WS_VSCROLL, true},
        {"grid", u"TacGridWnd", L"LISTBOX", WS_VSCROLL, true},
        {"list view", u"TacListViewWnd", WC_LISTVIEWW, LVS_REPORT, true},
        {"disabled edit", u"TacEditWnd", L"EDIT", ES_MULTILINE | WS_VSCROLL, false},
    };
    for (const Case& c : cases) {
        HWND wnd = Child(c.cls, c.style, 20, 20, 160, 120);
        // A disabled window gets no mouse input from the platform, but SendMessageW still delivers
        // the move below. So it is the wrapper's own check that the disabled row exercises.
        EnableWindow(wnd, c.enabled);
        std::unique_ptr<TacMainWnd> w = FindWrapperClass(c.wrapper)(wnd, nullptr, &manager, u"EDIT", true);
        // Set to another window before each move, so that a row that must change nothing can be
        // told from one that made its window active.
        manager.active = form->Handle();
        SendMessageW(wnd, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
        EXPECT_EQ(manager.active, c.enabled ? WindowHandle(wnd) : WindowHandle(form->Handle())) << c.what;
        w.reset();
        DestroyWindow(wnd);
    }
}

// ---- Scroll bars: room, hit test, painting ----

TEST_F(WindowWrappers, NonClientSizeReservesTheBars)
{
    // A horizontal bar takes its height off the client area and a vertical bar its width, hence
    // one metric of each kind.
    const int h = GetSystemMetrics(SM_CYHSCROLL), v = GetSystemMetrics(SM_CXVSCROLL);
    struct Case {
        const char* what;
        int width, height;
        DWORD exStyle;
        bool horz, vert;
    } cases[] = {
        {"both bars", 200, 150, 0, true, true},
        {"left scroll bar", 200, 150, WS_EX_LEFTSCROLLBAR, true, true},
        {"too small for either", 10, 10, 0, false, false},
    };
    for (const Case& c : cases) {
        ScrollLog log;
        HWND wnd = LoggingWindow(log, c.width, c.height, c.exStyle);
        auto w = TacMainWnd::Create<TacScrollWnd>(wnd, nullptr, nullptr, u"EDIT");
        RECT client{}, window{};
        GetClientRect(wnd, &client);
        GetWindowRect(wnd, &window);
        EXPECT_EQ(w->sBarHorz->fScrollVisible, c.horz) << c.what;
        EXPECT_EQ(w->sBarVert->fScrollVisible, c.vert) << c.what;
        const int border = w->cxLeftEdge + w->cxRightEdge;
        // The client rectangle starts at 0, so its right edge is its width. With edges of 1 pixel
        // and a bar of 17, a window 200 wide leaves 200 - 2 - 17 = 181. A bar that does not fit
        // must take nothing.
        EXPECT_EQ(client.right, c.width - border - (c.vert ? v : 0)) << c.what;
        EXPECT_EQ(client.bottom, c.height - w->cyTopEdge - w->cyBottomEdge - (c.horz ? h : 0)) << c.what;
        if (c.exStyle & WS_EX_LEFTSCROLLBAR) {
            POINT origin{0, 0};
            ClientToScreen(wnd, &origin);
            // The size alone cannot show on which side the bar was placed. With the bar on the
            // left, the client area starts one bar width further in.
            EXPECT_EQ(origin.x, window.left + w->cxLeftEdge + v) << c.what;
        }
        w.reset();
        DestroyWindow(wnd);
    }
}

TEST_F(WindowWrappers, HitTestOfBarsAndCorner)
{
    ScrollLog log;
    HWND wnd = LoggingWindow(log);
    auto w = TacMainWnd::Create<TacScrollWnd>(wnd, nullptr, nullptr, u"EDIT");
    RECT h{}, v{}, window{};
    // The bar rectangles come in screen coordinates, which is what WM_NCHITTEST expects, so their
    // centres can be sent as they are.
    w->HorzBarRect(wnd, h);
    w->VertBarRect(wnd, v);
    GetWindowRect(wnd, &window);
    struct Case {
        const char* what;
        POINT p;
        LRESULT code;
    } cases[] = {
        {"horizontal bar", Centre(h), HTHSCROLL},
        {"vertical bar", Centre(v), HTVSCROLL},
        {"client", {window.left + 40, window.top + 40}, HTCLIENT},
        {"corner of a child window: no grip", {v.left + 2, h.top + 2}, HTBORDER},
    };
    for (const Case& c : cases) {
        const LRESULT got = SendMessageW(wnd, WM_NCHITTEST, 0, Pack(c.p));
        // HTBORDER in the table is only a marker for the corner row. That row accepts any answer
        // except the size grip, since a child window must not be resized from there.
        if (c.code == HTBORDER)
            EXPECT_NE(got, HTBOTTOMRIGHT) << c.what;
        else
            EXPECT_EQ(got, c.code) << c.what;
    }
    // A bar whose scroll bar is unavailable hit-tests as nowhere.
    WindowSkinningApi().GetScrollBarInfo = UnavailableBar;
    EXPECT_EQ(SendMessageW(wnd, WM_NCHITTEST, 0, Pack(Centre(v))), HTNOWHERE);
}

TEST_F(WindowWrappers, BarPartsArePaintedInTheirStates)
{
    ScrollLog log;
    HWND wnd = LoggingWindow(log, 240, 150);
    // A plain section: the wrapper reports a plain colour as the bars' background.
    auto w = TacMainWnd::Create<TacScrollWnd>(wnd, nullptr, nullptr, u"SCROLLBAR2V");
    RECT window{}, h{};
    GetWindowRect(wnd, &window);
    w->HorzBarRect(wnd, h);
    // Painting goes into a bitmap whose origin is the window's top left corner, so the rectangle
    // is moved from screen to window coordinates first. The thumb position computed from it below
    // is then in window coordinates too.
    OffsetRect(&h, -window.left, -window.top);
    const int arrow = GetScrollMetric(*w->sBarHorz, 0, true);
    int thumbLength = 0, thumbPos = 0;
    GetThumbPos(*w->sBarHorz, h, thumbLength, thumbPos);
    const int y = (h.top + h.bottom) / 2;
    // Draws the horizontal bar into a fresh bitmap, so no row sees what another painted and the
    // screen plays no part. The pressed part is an argument, while the hovered part is read from
    // the shared tracking state.
    auto paint = [&](int pressed) {
        auto bmp = std::make_unique<ui::Bitmap>(window.right - window.left, window.bottom - window.top, ui::pf24bit);
        EXPECT_EQ(PaintScrollBar(*w->sBarHorz, wnd, bmp->Canvas().Handle(), h, pressed, -1), 1);
        return bmp;
    };
    ScrollTracking& t = Tracking();
    // The value -1 means no part. States are numbered 0 normal, 1 hot and 2 pressed; the pressed
    // arrow row also sets the hover, so it shows that pressed wins over hot.
    struct Case {
        const char* what;
        int hoverPart, pressed;
        int x;
        uint32_t color;
    } cases[] = {
        {"left arrow normal", -1, -1, h.left + arrow / 2, WindowTestColor(wtBtnLeft, 0)},
        {"left arrow hot", spFirstArrow, -1, h.left + arrow / 2, WindowTestColor(wtBtnLeft, 1)},
        {"left arrow pressed", spFirstArrow, spFirstArrow, h.left + arrow / 2, WindowTestColor(wtBtnLeft, 2)},
        {"right arrow normal", -1, -1, h.right - arrow / 2, WindowTestColor(wtBtnRight, 0)},
        {"thumb normal", -1, -1, thumbPos + thumbLength / 2, WindowTestColor(wtSliderH, 0)},
        {"thumb hot", spThumb, -1, thumbPos + thumbLength / 2, WindowTestColor(wtSliderH, 1)},
        {"track after the thumb", -1, -1, h.right - arrow - 3, WindowTestColor(wtBar2H, 0)},
        {"track after the thumb pressed", -1, spTrackAfter, h.right - arrow - 3, WindowTestColor(wtBar2H, 2)},
    };
    for (const Case& c : cases) {
        // All three fields are needed for a hot part: the window, the bar, where 0 is the
        // horizontal one, and the part within it.
        t.HoverWnd = wnd;
        t.HoverBar = 0;
        t.HoverPart = c.hoverPart;
        auto bmp = paint(c.pressed);
        EXPECT_EQ(bmp->PixelColor(c.x, y), c.color) << c.what;
    }
    // The hover is removed before the window paints itself, because the screen check below expects
    // the normal state.
    t = {};
    // The bar drawn by the window's own non-client painting, as the screen shows it.
    Pump();
    auto shown = CaptureWindowDC(wnd);
    EXPECT_EQ(shown->PixelColor(h.right - arrow / 2, y), WindowTestColor(wtBtnRight, 0));
    // A bar that cannot scroll is dimmed toward the background.
    const auto bound = WindowSkinningApi().GetScrollBarInfo;
    WindowSkinningApi().GetScrollBarInfo = UnavailableBar;
    auto dimmed = paint(-1);
    // The real function is put back right after this one painting, so that the two-arrow case
    // below is drawn as a bar that can scroll.
    WindowSkinningApi().GetScrollBarInfo = bound;
    EXPECT_NE(dimmed->PixelColor(h.right - arrow / 2, y), WindowTestColor(wtBtnRight, 0));
    // A bar of two arrows only: halves, no thumb.
    RECT small = h;
    // The rectangle is as long as one arrow, so two full arrows cannot fit and each gets half. The
    // pixels checked lie just inside either end.
    small.right = small.left + arrow;
    auto bmp = std::make_unique<ui::Bitmap>(window.right - window.left, window.bottom - window.top, ui::pf24bit);
    PaintScrollBar(*w->sBarHorz, wnd, bmp->Canvas().Handle(), small, -1, -1);
    EXPECT_EQ(bmp->PixelColor(small.left + 1, y), WindowTestColor(wtBtnLeft, 0));
    EXPECT_EQ(bmp->PixelColor(small.right - 2, y), WindowTestColor(wtBtnRight, 0));
}

TEST_F(WindowWrappers, BarsOfAControlStillMakingItsWindowWaitUntilItIsMade)
{
    auto* list = new ui::ListBox(form.get());
    list->SetParent(form.get());
    list->SetBounds(20, 20, 150, 120);
    // Forty items in a list 120 pixels high would have to be 3 pixels each to fit, so the vertical
    // bar is sure to be needed.
    for (int i = 0; i < 40; ++i)
        SendMessageW(list->Handle(), LB_ADDSTRING, 0, LPARAM(L"item"));
    TsCommonData data(list, true);
    data.SetSkinSection(u"EDIT");
    data.Loaded();
    auto w = TacMainWnd::Create<TacEditWnd>(list->Handle(), &data, nullptr, u"EDIT");
    ASSERT_TRUE(w->sBarVert->fScrollVisible);
    RECT window{}, v{};
    GetWindowRect(list->Handle(), &window);
    w->VertBarRect(list->Handle(), v);
    const int arrow = GetScrollMetric(*w->sBarVert, 0, true);
    // The middle of the bottom arrow, converted from screen to window coordinates to match the
    // bitmap painted below.
    const POINT bottomArrow{(v.left + v.right) / 2 - window.left, v.bottom - arrow / 2 - window.top};
    constexpr uint32_t kUnpainted = 0x123456;
    struct Case {
        const char* what;
        bool creating;
        uint32_t color;
    } cases[] = {{"window being made", true, kUnpainted}, {"window made", false, WindowTestColor(wtBtnBottom, 0)}};
    for (const Case& c : cases) {
        const ui::ControlStates state = list->ControlState();
        // Only the creating flag is changed and the other states are kept. The row that clears it
        // runs last, which also leaves the control in its ordinary state for the cleanup.
        list->SetControlState(c.creating ? state | ui::csCreating : state & ~ui::csCreating);
        auto bmp = std::make_unique<ui::Bitmap>(window.right - window.left, window.bottom - window.top, ui::pf24bit);
        // Filled with a known colour first, so that a bar that was skipped shows as this colour
        // instead of whatever a new bitmap contains.
        FillDCSolid(bmp->Canvas().Handle(), RECT{0, 0, bmp->Width(), bmp->Height()}, kUnpainted);
        w->PaintScrolls(list->Handle(), -1, bmp->Canvas().Handle());
        EXPECT_EQ(bmp->PixelColor(bottomArrow.x, bottomArrow.y), c.color) << c.what;
    }
    DetachWrapper(list->Handle(), false, false, w);
    w.reset();
    delete list;
}

// ---- Tracking ----

TEST_F(WindowWrappers, HeldArrowScrollsAtOnceThenRepeatsWhileOverIt)
{
    ScrollLog log;
    HWND wnd = LoggingWindow(log);
    auto w = TacMainWnd::Create<TacScrollWnd>(wnd, nullptr, nullptr, u"EDIT");
    RECT v{};
    w->VertBarRect(wnd, v);
    const int arrow = GetScrollMetric(*w->sBarVert, 0, false);
    const POINT down{(v.left + v.right) / 2, v.bottom - arrow / 2};
    // The first scroll must come from the press itself, with no timer involved. The mouse is
    // captured at the same time, so the release is received even when it happens outside the
    // window.
    SendMessageW(wnd, WM_NCLBUTTONDOWN, HTVSCROLL, Pack(down));
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].msg, UINT(WM_VSCROLL));
    EXPECT_EQ(log.entries[0].code, SB_LINEDOWN);
    EXPECT_EQ(GetCapture(), wnd);
    // The delay timer only leads over to the repeat timer and sends no scroll of its own, so the
    // count stays at 1. Timer messages are sent by hand here, which spares the test any waiting.
    SendMessageW(wnd, WM_TIMER, kRepeatDelayId, 0);
    EXPECT_EQ(log.entries.size(), 1u);
    SetMessagePos(wnd, down);
    SendMessageW(wnd, WM_TIMER, kRepeatTimerId, 0);
    EXPECT_EQ(log.entries.size(), 2u);
    // Off the arrow: no repeat.
    SetMessagePos(wnd, {down.x, v.top + arrow / 2});
    SendMessageW(wnd, WM_TIMER, kRepeatTimerId, 0);
    EXPECT_EQ(log.entries.size(), 2u);
    // A timer of the window's own reaches it once.
    log.seen.clear();
    // The id 7 is none of the wrapper's timers. It has to arrive exactly once: neither swallowed
    // nor handed on a second time.
    SendMessageW(wnd, WM_TIMER, 7, 0);
    EXPECT_EQ(std::count(log.seen.begin(), log.seen.end(), UINT(WM_TIMER)), 1);
    // The release must undo all that the press set up: it reports the end of the scroll, gives up
    // the capture and clears the pressed part.
    SendMessageW(wnd, WM_LBUTTONUP, 0, 0);
    ASSERT_EQ(log.entries.size(), 3u);
    EXPECT_EQ(log.entries.back().code, SB_ENDSCROLL);
    EXPECT_NE(GetCapture(), wnd);
    EXPECT_EQ(Tracking().PressPart, -1);
}

TEST_F(WindowWrappers, HoverFollowsTheCursorOverABarUntilItLeaves)
{
    ScrollLog log;
    HWND wnd = LoggingWindow(log);
    auto w = TacMainWnd::Create<TacScrollWnd>(wnd, nullptr, nullptr, u"EDIT");
    RECT v{}, window{};
    w->VertBarRect(wnd, v);
    GetWindowRect(wnd, &window);
    const int arrow = GetScrollMetric(*w->sBarVert, 0, false);
    const POINT bottom{(v.left + v.right) / 2, v.bottom - arrow / 2};
    // A timer message carries no coordinates, so the hover check looks at the real cursor; it has
    // to be over the bar before hovering begins.
    SetCursorPos(bottom.x, bottom.y);
    SendMessageW(wnd, WM_NCMOUSEMOVE, HTVSCROLL, Pack(bottom));
    ScrollTracking& t = Tracking();
    EXPECT_EQ(t.HoverBar, 1);
    EXPECT_NE(t.HoverTimer, 0u);
    log.seen.clear();
    // The rows run in order on the same tracking state: hovering starts on one arrow, moves to the
    // other and ends over the client area. HoverBar is 1 for the vertical bar and -1 for none.
    struct Case {
        const char* what;
        POINT cursor;
        int bar, part;
    } cases[] = {
        {"bottom arrow", bottom, 1, spSecondArrow},
        {"top arrow", {bottom.x, v.top + arrow / 2}, 1, spFirstArrow},
        {"client: hover ends", {window.left + 20, window.top + 20}, -1, spNone},
    };
    for (const Case& c : cases) {
        SetCursorPos(c.cursor.x, c.cursor.y);
        SendMessageW(wnd, WM_TIMER, kHoverTimerId, 0);
        EXPECT_EQ(t.HoverBar, c.bar) << c.what;
        EXPECT_EQ(t.HoverPart, c.part) << c.what;
    }
    // Leaving the bar also stops the timer; a value other than 0 would mean that it still runs
    // with nothing to watch.
    EXPECT_EQ(t.HoverTimer, 0u);
    EXPECT_EQ(std::count(log.seen.begin(), log.seen.end(), UINT(WM_TIMER)), 0) << "the hover timer is the wrapper's";
}

TEST_F(WindowWrappers, DraggedThumbSendsTrackPositionsThenThePositionAndTheEnd)
{
    // Dragging to the end of 0..99 with a page of 25 sends 99 - 25 + 2 = 76. The second row adds
    // 100000 to everything, and its position no longer fits 16 bits: the high word holds 100076 -
    // 65536 = 34540, and only lparam has it whole.
    struct Case {
        const char* what;
        bool full;
        int nMin, nMax;
        int endPos;
        LPARAM endLParam;
        int endHighWord;
    } cases[] = {
        {"clipped positions", false, 0, 99, 76, 0, 76},
        {"full positions from a minimum", true, 100000, 100099, 100076, 100076, LOWORD(100076)},
    };
    for (const Case& c : cases) {
        ScrollLog log;
        log.fullPositions = c.full;
        HWND wnd = LoggingWindow(log);
        SCROLLINFO si{sizeof(si), SIF_ALL, c.nMin, c.nMax, 25, c.nMin, 0};
        SetScrollInfo(wnd, SB_VERT, &si, FALSE);
        auto w = TacMainWnd::Create<TacScrollWnd>(wnd, nullptr, nullptr, u"EDIT");
        RECT v{};
        w->VertBarRect(wnd, v);
        int length = 0, pos = 0;
        GetThumbPos(*w->sBarVert, v, length, pos);
        // The grip is the middle of the thumb in screen coordinates, because the bar rectangle
        // passed to GetThumbPos was in those.
        const POINT grip{(v.left + v.right) / 2, pos + length / 2};
        SendMessageW(wnd, WM_NCLBUTTONDOWN, HTVSCROLL, Pack(grip));
        EXPECT_TRUE(w->fThumbTracking) << c.what;
        // No move: nothing sent.
        SetMessagePos(wnd, grip);
        // The move is sent with zero coordinates on purpose: the drag takes the cursor from the
        // message position set just before. Unchanged since the press, it must not produce a
        // scroll message.
        SendMessageW(wnd, WM_MOUSEMOVE, 0, 0);
        EXPECT_TRUE(log.entries.empty()) << c.what;
        // A point 50 pixels below the bar would scroll past the end, so this shows the position
        // being held at its limit.
        SetMessagePos(wnd, {grip.x, v.bottom + 50});
        SendMessageW(wnd, WM_MOUSEMOVE, 0, 0);
        ASSERT_EQ(log.entries.size(), 1u) << c.what;
        EXPECT_EQ(log.entries[0].code, SB_THUMBTRACK) << c.what;
        EXPECT_EQ(log.entries[0].highWord, c.endHighWord) << c.what;
        EXPECT_EQ(log.entries[0].lparam, c.endLParam) << c.what;
        // The position was set before the message; the platform keeps it within the range.
        if (!c.full) {
            // The message carried 76, but the platform accepts at most 99 - 25 + 1 = 75, so the
            // bar itself stands one lower.
            EXPECT_EQ(GetScrollPos(wnd, SB_VERT), c.endPos - 1) << c.what;
        }
        // The release adds two messages to the one from the move: first the final position, then
        // the end of the scroll, which still carries that position in its high word.
        SendMessageW(wnd, WM_LBUTTONUP, 0, 0);
        ASSERT_EQ(log.entries.size(), 3u) << c.what;
        EXPECT_EQ(log.entries[1].code, SB_THUMBPOSITION) << c.what;
        EXPECT_EQ(log.entries[2].code, SB_ENDSCROLL) << c.what;
        EXPECT_EQ(log.entries[2].highWord, c.endHighWord) << c.what;
        EXPECT_FALSE(w->fThumbTracking) << c.what;
        w.reset();
        DestroyWindow(wnd);
    }
}

TEST_F(WindowWrappers, DragOverTheWidestRangesSendsPositionsWithinTheRange)
{
    // The widest ranges the platform keeps (it drops 0..INT_MAX), with pages of none, one and a large
    // share; a window
    // that takes full positions, so that what the drag computed arrives whole.
    struct Case {
        const char* what;
        int nMin, nMax;
        UINT page;
    } cases[] = {
        {"0..1, no page", 0, 1, 0},
        {"0..1, page 1", 0, 1, 1},
        {"0..INT_MAX-1, no page", 0, INT_MAX - 1, 0},
        {"0..INT_MAX-1, page 1", 0, INT_MAX - 1, 1},
        {"0..INT_MAX-1, page 2^30", 0, INT_MAX - 1, 1u << 30},
    };
    for (const Case& c : cases)
        for (bool vertical : {false, true}) {
            const std::string what = std::string(c.what) + (vertical ? ", vertical" : ", horizontal");
            ScrollLog log;
            log.fullPositions = true;
            HWND wnd = LoggingWindow(log);
            SCROLLINFO si{sizeof(si), SIF_ALL, c.nMin, c.nMax, c.page, c.nMin, 0};
            SetScrollInfo(wnd, vertical ? SB_VERT : SB_HORZ, &si, FALSE);
            auto w = TacMainWnd::Create<TacScrollWnd>(wnd, nullptr, nullptr, u"EDIT");
            TacScrollBar& bar = vertical ? *w->sBarVert : *w->sBarHorz;
            RECT r{};
            // The same steps run for both bars; the rectangle is in screen coordinates, so the
            // thumb position and the grip are as well.
            w->GetBarRect(vertical ? SB_VERT : SB_HORZ, wnd, r);
            int length = 0, pos = 0;
            GetThumbPos(bar, r, length, pos);
            const POINT grip = vertical ? POINT{(r.left + r.right) / 2, pos + length / 2}
                                        : POINT{pos + length / 2, (r.top + r.bottom) / 2};
            // A press beside the thumb would start the platform's own tracking loop.
            ASSERT_EQ(HitTestScrollBar(bar, wnd, r, grip.x, grip.y), spThumb) << what;
            SendMessageW(wnd, WM_NCLBUTTONDOWN, vertical ? HTVSCROLL : HTHSCROLL, Pack(grip));
            ASSERT_TRUE(w->fThumbTracking) << what;
            // Past the far end, then back past the start, then released.
            SetMessagePos(wnd, vertical ? POINT{grip.x, r.bottom + 50} : POINT{r.right + 50, grip.y});
            SendMessageW(wnd, WM_MOUSEMOVE, 0, 0);
            ASSERT_EQ(log.entries.size(), 1u) << what;
            // Computed in 64 bits because nMax + 2 would overflow an int near INT_MAX. The far end
            // is one higher for a vertical bar. For 0..1 with no page, min(1, 3) gives 1; with a
            // page of 2^30, the vertical end is 2147483646 - 1073741824 + 2 = 1073741824 and the
            // horizontal one 1073741823.
            const int64_t end = std::min<int64_t>(c.nMax, int64_t(c.nMax) - c.page + (vertical ? 2 : 1));
            EXPECT_EQ(int(log.entries[0].lparam), end) << what;
            SetMessagePos(wnd, vertical ? POINT{grip.x, r.top - 50} : POINT{r.left - 50, grip.y});
            SendMessageW(wnd, WM_MOUSEMOVE, 0, 0);
            SendMessageW(wnd, WM_LBUTTONUP, 0, 0);
            // Two moves give two track messages, and the release adds the position and the end.
            // All four are then checked against the range, since a wrapped calculation would show
            // as a negative or too large value.
            ASSERT_EQ(log.entries.size(), 4u) << what;
            EXPECT_EQ(int(log.entries[1].lparam), c.nMin) << what;
            for (const ScrollLog::Entry& e : log.entries) {
                EXPECT_GE(int(e.lparam), c.nMin) << what << ", code " << e.code;
                EXPECT_LE(int(e.lparam), c.nMax) << what << ", code " << e.code;
            }
            w.reset();
            DestroyWindow(wnd);
        }
}

TEST_F(WindowWrappers, DraggedThumbKeepsTheArrowGlyphs)
{
    // A skin whose top and bottom arrows carry glyphs.
    VirtualTreeTestSkinManager glyphs;
    // This manager is local to the test, so the fixture's own is made the default again at the
    // end, before the local one is destroyed.
    SetDefaultManager(&glyphs);
    ScrollLog log;
    HWND wnd = LoggingWindow(log);
    auto w = TacMainWnd::Create<TacScrollWnd>(wnd, nullptr, &glyphs, u"EDIT");
    RECT v{}, window{};
    w->VertBarRect(wnd, v);
    GetWindowRect(wnd, &window);
    const int arrow = GetScrollMetric(*w->sBarVert, 0, true);
    int length = 0, pos = 0;
    GetThumbPos(*w->sBarVert, v, length, pos);
    const POINT grip{(v.left + v.right) / 2, pos + length / 2};
    constexpr int kMove = 30;
    SendMessageW(wnd, WM_NCLBUTTONDOWN, HTVSCROLL, Pack(grip));
    SetMessagePos(wnd, {grip.x, grip.y + kMove});
    SendMessageW(wnd, WM_MOUSEMOVE, 0, 0);
    ASSERT_TRUE(w->fThumbTracking);
    // What the drag painted, read without letting the window repaint.
    auto shown = std::make_unique<ui::Bitmap>(window.right - window.left, window.bottom - window.top, ui::pf24bit);
    // GDI may hold drawing calls back in a batch. Flushing makes sure that what the drag painted
    // is on the window before it is copied.
    GdiFlush();
    HDC dc = GetWindowDC(wnd);
    BitBlt(shown->Canvas().Handle(), 0, 0, shown->Width(), shown->Height(), dc, 0, 0, SRCCOPY);
    ReleaseDC(wnd, dc);
    const int x = grip.x - window.left;
    // Heights are relative to the window, like the copied bitmap. The thumb row looks 30 pixels
    // below the grip, so it passes only if the thumb moved along with the cursor and is drawn
    // pressed.
    struct Case {
        const char* what;
        int y;
        uint32_t color;
    } cases[] = {
        {"top arrow's glyph", v.top + arrow / 2 - window.top, kSortUpColors[0]},
        {"bottom arrow's glyph", v.bottom - arrow / 2 - 1 - window.top, kSortDownColors[0]},
        {"thumb pressed where it was dragged", grip.y + kMove - window.top, WindowTestColor(wtSliderV, 2)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown->PixelColor(x, c.y), c.color) << c.what;
    SendMessageW(wnd, WM_LBUTTONUP, 0, 0);
    w.reset();
    DestroyWindow(wnd);
    SetDefaultManager(&manager);
}

TEST_F(WindowWrappers, PressOnAnInactiveBarDoesNothing)
{
    ScrollLog log;
    HWND wnd = LoggingWindow(log);
    auto w = TacMainWnd::Create<TacScrollWnd>(wnd, nullptr, nullptr, u"EDIT");
    RECT v{};
    w->VertBarRect(wnd, v);
    // Replaced only after the bar's rectangle was measured, so the press lands on a real arrow and
    // is refused solely because the bar reports itself unavailable.
    WindowSkinningApi().GetScrollBarInfo = UnavailableBar;
    SendMessageW(wnd, WM_NCLBUTTONDOWN, HTVSCROLL, Pack({(v.left + v.right) / 2, v.bottom - 3}));
    EXPECT_TRUE(log.entries.empty());
    EXPECT_NE(GetCapture(), wnd);
    // A release without a press is passed on unchanged.
    log.seen.clear();
    SendMessageW(wnd, WM_LBUTTONUP, 0, 0);
    // No press was recorded, so the release does not belong to the wrapper. It must reach the
    // window once and must not be turned into an end of scroll.
    EXPECT_EQ(std::count(log.seen.begin(), log.seen.end(), UINT(WM_LBUTTONUP)), 1);
}

// ---- Release ----

// Stands under a wrapper as the list's own procedure and notes the list's destruction.
WNDPROC g_list_proc = nullptr;
bool g_list_destroyed = false;
LRESULT CALLBACK ListSpy(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    // WM_NCDESTROY is the last message a window receives, so seeing it here proves that the list's
    // procedure was still connected at the very end.
    if (msg == WM_NCDESTROY)
        g_list_destroyed = true;
    return CallWindowProcW(g_list_proc, wnd, msg, wparam, lparam);
}

TEST_F(WindowWrappers, ReleasedDropDownListWrapperGivesTheListItsProcedureBack)
{
    // A combo box's list: a raw window whose wrapper keeps a skin state of its own, released with
    // the wrapper freed as the combo box does on skin removal and destruction.
    HWND list = Child(L"LISTBOX", WS_VSCROLL, 10, 10, 150, 120);
    // The spy goes in before the wrapper, so it is the procedure the wrapper finds and has to give
    // back. Comparing against ListSpy later is therefore an exact check.
    g_list_proc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(list, GWLP_WNDPROC, LONG_PTR(ListSpy)));
    g_list_destroyed = false;
    // Held through the base class because ReleaseScrollWnd takes the pointer by that type and
    // empties it when told to free the wrapper.
    std::unique_ptr<TacScrollWnd> sw = TacMainWnd::Create<TacComboListWnd>(list, nullptr, &manager, u"EDIT");
    for (const wchar_t* item : {L"one", L"two", L"three"})
        SendMessageW(list, LB_ADDSTRING, 0, LPARAM(item));
    ReleaseScrollWnd(list, true, false, sw);
    EXPECT_EQ(sw, nullptr);
    EXPECT_EQ(GetWrapper(list), nullptr);
    EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrW(list, GWLP_WNDPROC)), ListSpy);
    EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 3) << "the list still answers as a list";
    DestroyWindow(list);
    EXPECT_TRUE(g_list_destroyed) << "the list sees its own destruction";
}

// ---- Synchronisation with skinned controls ----

int g_flat_init = 0, g_flat_uninit = 0;
// Counts the call first and then returns success; the comma operator keeps the order. Its
// counterpart below does the same with S_OK.
BOOL WINAPI CountInit(HWND) { return ++g_flat_init, TRUE; }
HRESULT WINAPI CountUninit(HWND) { return ++g_flat_uninit, S_OK; }

TEST_F(WindowWrappers, SyncScrollWndFollowsTheSkinAndTheFlatBarSeam)
{
    auto* list = new ui::ListBox(form.get());
    list->SetParent(form.get());
    TsCommonData data(list, true);
    data.SetSkinSection(u"EDIT");
    data.Loaded();
    std::unique_ptr<TacScrollWnd> sw;
    // Both functions are replaced before the first synchronisation, so that the counters see the
    // calls and the platform's flat scroll bars stay out of the test.
    WindowSkinningApi().InitializeFlatSB = CountInit;
    WindowSkinningApi().UninitializeFlatSB = CountUninit;
    g_flat_init = g_flat_uninit = 0;
    // Starting from an empty pointer, this call has to create the wrapper, attach it to the list's
    // window and switch flat bars off exactly once.
    SyncScrollWnd(&data, sw);
    ASSERT_NE(sw, nullptr);
    EXPECT_EQ(g_flat_uninit, 1);
    EXPECT_EQ(GetWrapper(list->Handle()), sw.get());
    // No manager in the process: the wrapper goes and flat bars come back.
    SetDefaultManager(nullptr);
    // The stored indexes still describe the removed manager's skin. They are refreshed first, so
    // that the synchronisation sees a control without a skin and drops the wrapper.
    data.UpdateIndexes();
    SyncScrollWnd(&data, sw);
    EXPECT_EQ(sw, nullptr);
    EXPECT_EQ(g_flat_init, 1);
    EXPECT_EQ(GetWrapper(list->Handle()), nullptr);
    // Without the functions nothing is called.
    WindowSkinningApi().InitializeFlatSB = nullptr;
    // With the wrapper already gone and the function pointer null, the call must do nothing at
    // all; the counter staying at 1 confirms it.
    SyncScrollWnd(&data, sw);
    EXPECT_EQ(g_flat_init, 1);
}

} // namespace
} // namespace skin
