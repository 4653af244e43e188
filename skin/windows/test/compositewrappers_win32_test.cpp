// Wrappers of composite windows on real common controls under the window test skin: combo boxes
// (button states, the list's colours and brush, long texts, button placement) and status bars
// (background, dividers, texts, the grip).
#include "core/collection.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/manager/skinengine.h"
#include "skin/engine/data/skintables.h"
#include "skin/windows/wrappers/combownd.h"
#include "skin/windows/wrappers/listviewwnd.h"
#include "skin/windows/wrappers/statuswnd.h"
#include "skin/windows/wrappers/tabwnd.h"
#include "skin/windows/wrappers/toolbarwnd.h"
#include "skin/windows/testwriters/windowtestmanager_win32.h"
#include "skin/windows/testwriters/windowtestskin.h"
#include "skin/windows/startup/windowskinning.h"
#include "ui/bitmap.h"
#include "ui/imagelist.h"
#include "ui/propinfo.h"
#include "ui/combobox.h"
#include "ui/statusbar.h"
#include "ui/test/uitest.h"

#include <string>
#include <vector>

namespace skin {
namespace {

using namespace skin::testing;

// Each test runs with the engine and the window skinning started, the test manager as the default
// and a shown form that parents the controls. The destructor takes this down in the opposite
// order: raw windows, form, default manager, skinning, engine.
class CompositeWrappers : public ui::test::UiTest {
protected:
    CompositeWrappers()
    {
        InitSkinEngine();
        InitWindowSkinning();
        SetDefaultManager(&manager);
        form = std::make_unique<ui::Form>(nullptr);
        form->SetBounds(40, 40, 520, 420);
        form->Show();
        // Puts the mouse outside the form, which ends at (560, 460), so that no control is painted
        // hot by chance.
        SetCursorPos(1000, 700);
    }
    ~CompositeWrappers() override
    {
        // Some tests destroy their windows themselves, and a failed creation leaves a null handle
        // in the list; IsWindow passes over both.
        for (HWND w : windows)
            if (IsWindow(w))
                DestroyWindow(w);
        form.reset();
        SetDefaultManager(nullptr);
        DoneWindowSkinning();
        DoneSkinEngine();
    }
    // The window is noted for the destructor, so a test need not destroy it. A failed creation is
    // not reported here.
    HWND Raw(const wchar_t* cls, DWORD style, int x, int y, int w, int h)
    {
        HWND wnd = CreateWindowExW(0, cls, L"", WS_CHILD | WS_VISIBLE | style, x, y, w, h, form->Handle(), nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
        windows.push_back(wnd);
        return wnd;
    }
    // The caller owns the wrapper. When data is passed in, it must outlive the wrapper, which is
    // why the tests declare it first. UpdateIndexes resolves the section at once, so the skin data
    // can be checked without waiting for a paint.
    template <class T> std::unique_ptr<T> Wrap(HWND wnd, core::StringView section, TsCommonData* data = nullptr)
    {
        auto w = TacMainWnd::Create<T>(wnd, data, nullptr, section);
        w->SkinData->UpdateIndexes();
        return w;
    }
    HWND Combo(DWORD style, std::initializer_list<const wchar_t*> items)
    {
        // For a drop-down combo box the height of 200 includes the dropped list; the closed box is
        // only as tall as its font needs.
        HWND combo = Raw(L"COMBOBOX", style | WS_VSCROLL, 20, 20, 160, 200);
        for (const wchar_t* item : items)
            SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(item));
        return combo;
    }
    // The list of a drop-down combo is a window of its own and not found among the combo's
    // children, so the system is asked for it. If the call fails the zeroed record gives null.
    static HWND ListOf(HWND combo)
    {
        COMBOBOXINFO info{};
        info.cbSize = sizeof(info);
        GetComboBoxInfo(combo, &info);
        return info.hwndList;
    }

    WindowTestSkinManager manager;
    std::unique_ptr<ui::Form> form;
    std::vector<HWND> windows;
};

// ---- Combo boxes ----

TEST_F(CompositeWrappers, ComboButtonIsPressedExactlyWhileDropped)
{
    HWND combo = Combo(CBS_DROPDOWNLIST, {L"one", L"two", L"three"});
    auto w = Wrap<TacComboBoxWnd>(combo, u"COMBOBOX");
    RECT button{};
    w->ButtonRect(button);
    RECT window{};
    GetWindowRect(combo, &window);
    // The button ends two pixels inside the window's right edge and is as wide as a system scroll
    // bar.
    EXPECT_EQ(button.right, window.right - window.left - 2);
    EXPECT_EQ(button.right - button.left, GetSystemMetrics(SM_CXVSCROLL));
    // The cases run in order on one combo, so the last one shows that state 2 goes back to 0 when
    // the list closes.
    struct Case {
        const char* what;
        BOOL dropped;
        int state;
    } cases[] = {{"closed", FALSE, 0}, {"dropped", TRUE, 2}, {"closed again", FALSE, 0}};
    for (const Case& c : cases) {
        SendMessageW(combo, CB_SHOWDROPDOWN, c.dropped, 0);
        // The shown list asks for its colours when it paints: the wrapper learns of it then.
        UpdateWindow(ListOf(combo));
        EXPECT_EQ(w->ButtonState(), c.state) << c.what;
        auto shot = CaptureByPrint(combo);
        // Two points are read for each state: the button's left column at mid-height for its face,
        // and the centre of the glyph for the arrow's colour.
        const int mid = (window.bottom - window.top) / 2;
        EXPECT_EQ(shot->PixelColor(button.left, mid), WindowTestCompositeColor(wcComboBtn, c.state)) << c.what;
        // The glyph is centred in the button. For a button 17 wide and a glyph 7 wide it would
        // start 5 pixels in.
        const int gx = button.left + (button.right - button.left - kComboGlyphSize.cx) / 2;
        const int gy = (window.bottom - window.top - kComboGlyphSize.cy) / 2;
        EXPECT_EQ(shot->PixelColor(gx + kComboGlyphSize.cx / 2, gy + kComboGlyphSize.cy / 2),
                  kComboGlyphColors[c.state])
            << c.what;
    }
}

TEST_F(CompositeWrappers, ListColoursComeOnceWithABrushTheWrapperOwns)
{
    HWND combo = Combo(CBS_DROPDOWNLIST, {L"one"});
    HWND list = ListOf(combo);
    ASSERT_NE(list, nullptr);
    auto w = Wrap<TacComboBoxWnd>(combo, u"COMBOBOX");
    HDC dc = GetDC(list);
    // The request is sent by hand with a real DC of the list, so the colours the wrapper sets can
    // be read back from that DC.
    const LRESULT first = SendMessageW(combo, WM_CTLCOLORLISTBOX, WPARAM(dc), LPARAM(list));
    const uint32_t edit = manager.Section(manager.GetSkinIndex(u"EDIT")).Color;
    EXPECT_EQ(GetBkColor(dc), edit);
    const LRESULT second = SendMessageW(combo, WM_CTLCOLORLISTBOX, WPARAM(dc), LPARAM(list));
    ReleaseDC(list, dc);
    ASSERT_NE(first, 0);
    // GetObjectType gives 0 for a handle that is no GDI object. Nonzero here and 0 after the
    // wrapper is gone show that the brush lives until the wrapper frees it.
    EXPECT_NE(GetObjectType(reinterpret_cast<HGDIOBJ>(first)), 0u);
    // The second answer is the control's own: no new brush is made.
    EXPECT_NE(second, first);
    EXPECT_EQ(w->FListHandle, list);
    // The list got a wrapper of its own, held by the combo's wrapper; it must be found from the
    // window now and be gone after the reset below.
    ASSERT_NE(w->List(), nullptr);
    EXPECT_EQ(GetWrapper(list), w->List());
    w.reset();
    EXPECT_EQ(GetObjectType(reinterpret_cast<HGDIOBJ>(first)), 0u);
    EXPECT_EQ(GetWrapper(list), nullptr);
}

// Each case is a combo with content that could trip the painting: a very long text, nothing to
// show, or a style without a drop-down button. The frame pixel proves that the print went through.
TEST_F(CompositeWrappers, ComboPrintsWhatExistsForOddContent)
{
    const std::wstring longText(6000, L'x');
    struct Case {
        const char* what;
        DWORD style;
        std::vector<const wchar_t*> items;
        int select;
    } cases[] = {
        {"text past the buffer", CBS_DROPDOWNLIST, {longText.c_str()}, 0},
        {"no items", CBS_DROPDOWN, {}, -1},
        {"simple", CBS_SIMPLE, {L"a", L"b"}, 1},
    };
    for (const Case& c : cases) {
        HWND combo = Raw(L"COMBOBOX", c.style, 20, 20, 160, 120);
        for (const wchar_t* item : c.items)
            SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(item));
        // A selection of -1 clears the selection, which suits the combo without items.
        SendMessageW(combo, CB_SETCURSEL, WPARAM(c.select), 0);
        auto w = Wrap<TacComboBoxWnd>(combo, u"COMBOBOX");
        auto shot = CaptureByPrint(combo);
        EXPECT_EQ(shot->PixelColor(1, 10), kComboColor) << c.what;
        RECT button{};
        w->ButtonRect(button);
        // A simple combo has its list always open, so its button rectangle must have no width.
        EXPECT_EQ(button.right - button.left, c.style == CBS_SIMPLE ? 0 : GetSystemMetrics(SM_CXVSCROLL)) << c.what;
        // The wrapper is released before its window is destroyed, and both before the next case
        // puts a new combo in the same place.
        w.reset();
        DestroyWindow(combo);
    }
}

// For a combo of the class library the style decides about the button: the two plain drop-down
// styles show it, the simple and owner-drawn ones do not. A window without such a control behind
// it shows the button even with CBS_SIMPLE.
TEST_F(CompositeWrappers, ClassLibraryComboShowsItsButtonByStyle)
{
    struct Case {
        const char* what;
        bool libraryCombo;
        ui::ComboBoxStyle style;
        bool button;
    } cases[] = {
        {"library drop-down", true, ui::csDropDown, true},
        {"library drop-down list", true, ui::csDropDownList, true},
        {"library simple", true, ui::csSimple, false},
        {"library owner-drawn", true, ui::csOwnerDrawFixed, false},
        {"other simple", false, ui::csSimple, true},
    };
    for (const Case& c : cases) {
        std::unique_ptr<TacWWComboBoxWnd> w;
        if (c.libraryCombo) {
            auto* combo = new ui::ComboBox(form.get());
            combo->SetStyle(c.style);
            combo->SetParent(form.get());
            TsCommonData data(combo, true);
            auto made = TacWWComboBoxWnd::CreateFor(combo, &data, nullptr, u"COMBOBOX", true);
            // CreateFor returns a base pointer, so the cast also proves that a library combo gets
            // this wrapper class.
            auto* ww = dynamic_cast<TacWWComboBoxWnd*>(made.get());
            ASSERT_NE(ww, nullptr) << c.what;
            EXPECT_EQ(ww->FShowButton, c.button) << c.what;
            RECT r{};
            ww->ButtonRect(r);
            EXPECT_EQ(r.right - r.left, c.button ? GetSystemMetrics(SM_CXVSCROLL) : 0) << c.what;
            // The wrapper refers to the control and has to go before it.
            made.reset();
            delete combo;
        } else {
            HWND combo = Raw(L"COMBOBOX", CBS_SIMPLE, 20, 20, 160, 120);
            w = Wrap<TacWWComboBoxWnd>(combo, u"COMBOBOX");
            RECT r{};
            w->ButtonRect(r);
            EXPECT_EQ(r.right - r.left, GetSystemMetrics(SM_CXVSCROLL)) << c.what;
        }
    }
}

// The frame is expected while the list is idle or closed and missing while it is tracked. The
// cases build on each other: the third can only show the flag being cleared because the second has
// set it.
TEST_F(CompositeWrappers, ListFrameIsPrintedOnlyWhileTheListIsNotTracked)
{
    HWND list = Raw(L"LISTBOX", WS_BORDER | WS_VSCROLL, 200, 20, 120, 100);
    for (const wchar_t* item : {L"one", L"two"})
        SendMessageW(list, LB_ADDSTRING, 0, LPARAM(item));
    auto w = Wrap<TacComboListWnd>(list, u"EDIT");
    const uint32_t color = manager.Section(manager.GetSkinIndex(u"EDIT")).Color;
    struct Case {
        const char* what;
        UINT notice;
        bool showed;
        bool frame;
    } cases[] = {{"idle", 0, false, true}, {"tracked", 0x1AE, true, false}, {"closed", 0x1AF, false, true}};
    for (const Case& c : cases) {
        // The first case has no notice and checks the list as it was created.
        if (c.notice)
            SendMessageW(list, c.notice, 0, 0);
        EXPECT_EQ(w->Showed, c.showed) << c.what;
        auto shot = CaptureByPrint(list);
        // The point (1, 50) lies in the list's border, so it has the EDIT colour exactly when the
        // frame was printed.
        EXPECT_EQ(shot->PixelColor(1, 50) == color, c.frame) << c.what;
    }
}

// The clicks and releases that reach a window procedure underneath a wrapper.
struct ReleaseLog {
    // A window procedure gets no object, so the log is static. It outlives a test, and whoever
    // reads the releases has to clear them first.
    static inline WNDPROC original = nullptr;
    static inline std::vector<std::pair<WPARAM, LPARAM>> releases;
    static inline int frameClicks = 0;
    // Notes the two messages and hands everything on to the list's own procedure, so the list
    // behaves as before.
    static LRESULT CALLBACK Proc(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam)
    {
        if (msg == WM_LBUTTONUP)
            releases.emplace_back(wparam, lparam);
        if (msg == WM_NCLBUTTONDOWN)
            ++frameClicks;
        return CallWindowProcW(original, wnd, msg, wparam, lparam);
    }
};

TEST_F(CompositeWrappers, ListReleaseGoesToTheItemsOrTheBarsByWhereItFalls)
{
    HWND list = Raw(L"LISTBOX", WS_BORDER | WS_VSCROLL, 200, 20, 120, 100);
    for (int i = 0; i < 20; ++i)
        SendMessageW(list, LB_ADDSTRING, 0, LPARAM(L"item"));
    // Installed before the wrapper is made, so it sits underneath and sees only what the wrapper
    // passes on.
    ReleaseLog::original = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(list, GWLP_WNDPROC, LONG_PTR(ReleaseLog::Proc)));
    auto w = Wrap<TacComboListWnd>(list, u"EDIT");
    // SWP_FRAMECHANGED has the frame measured again with the wrapper in place; the client size
    // read next, and the point over the bar that depends on it, would otherwise be from before.
    SetWindowPos(list, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    RECT client{};
    GetClientRect(list, &client);
    // A release over the items arrives with HTCLIENT, its point unchanged, and ends the capture.
    // One past the client's right edge, where the vertical bar is, arrives with HTVSCROLL and
    // leaves the capture alone.
    struct Case {
        const char* what;
        POINT at; // client coordinates
        WPARAM hit;
        bool captureKept;
    } cases[] = {
        {"over the items", {10, 10}, HTCLIENT, false},
        {"over the vertical bar", {client.right + 4, 40}, HTVSCROLL, true},
    };
    for (const Case& c : cases) {
        ReleaseLog::releases.clear();
        // A release normally comes while the list holds the mouse, so the capture is set by hand
        // for each case and dropped again at its end.
        SetCapture(list);
        const LPARAM at = MAKELPARAM(c.at.x, c.at.y);
        // WParam is sent as 0, so the hit code found in the log can only come from the wrapper.
        SendMessageW(list, WM_LBUTTONUP, 0, at);
        ASSERT_EQ(ReleaseLog::releases.size(), 1u) << c.what;
        EXPECT_EQ(ReleaseLog::releases[0].first, c.hit) << c.what;
        // The point is compared for the items only; for the bar just the hit code and the capture
        // are checked.
        if (c.hit == HTCLIENT) {
            EXPECT_EQ(ReleaseLog::releases[0].second, at) << c.what;
        }
        EXPECT_EQ(GetCapture() == list, c.captureKept) << c.what;
        ReleaseCapture();
    }
    // A click on the frame outside the bars is swallowed.
    RECT window{};
    GetWindowRect(list, &window);
    SendMessageW(list, WM_NCLBUTTONDOWN, HTBORDER, MAKELPARAM(window.left, window.top + 40));
    EXPECT_EQ(ReleaseLog::frameClicks, 0);
    w.reset();
}

TEST_F(CompositeWrappers, DialogListFrameHasTheWindowColour)
{
    HWND list = Raw(L"LISTBOX", WS_BORDER | WS_VSCROLL, 200, 20, 120, 100);
    SendMessageW(list, LB_ADDSTRING, 0, LPARAM(L"one"));
    // The mode is read when the wrapper is made and kept in DlgMode, so the flag is needed only
    // around the creation. It is shared, and left on it would reach later wrappers.
    SetDialogModeFlag(true);
    auto w = Wrap<TacComboListWnd>(list, u"EDIT");
    SetDialogModeFlag(false);
    ASSERT_TRUE(w->DlgMode);
    auto shot = CaptureByPrint(list);
    // In dialog mode the frame takes the system's window colour and not that of the EDIT section.
    EXPECT_EQ(shot->PixelColor(1, 50), ui::ColorToRGB(ui::clWindow));
}

// ---- Status bars ----

TEST_F(CompositeWrappers, StatusBarPaintsBackgroundDividersAndGrip)
{
    HWND bar = Raw(STATUSCLASSNAMEW, SBARS_SIZEGRIP, 0, 0, 0, 0);
    // The numbers are the right edges of the parts, not widths; -1 lets the last part run to the
    // end of the bar.
    int parts[] = {100, 200, -1};
    SendMessageW(bar, SB_SETPARTS, 3, LPARAM(parts));
    // No section is named, so the wrapper has to find the status bar's own, which the next check
    // reads back.
    auto w = Wrap<TacStatusBarWnd>(bar, {});
    EXPECT_EQ(w->SkinData->SkinSection(), u"STATUSBAR");
    EXPECT_EQ(w->PartsCount(), 3);
    RECT window{};
    GetWindowRect(bar, &window);
    const int width = window.right - window.left, height = window.bottom - window.top;
    auto shot = CaptureByPrint(bar);
    const uint32_t background = WindowTestCompositeColor(wcStatusBar, 0);
    const uint32_t divider = WindowTestCompositeColor(wcDivider, 0);
    const int mid = height / 2;
    EXPECT_EQ(shot->PixelColor(50, mid), background);
    // A divider at the right edge of every part but the last.
    for (int i = 0; i < 2; ++i) {
        const RECT r = w->PartRect(i);
        bool found = false;
        // The divider may be anywhere in the last ten columns of the part, so the test does not
        // depend on its exact inset. For a part that ends at 100 the columns 90 to 99 are
        // searched.
        for (int x = r.right - 10; x < r.right; ++x)
            found = found || shot->PixelColor(x, mid) == divider;
        EXPECT_TRUE(found) << i;
    }
    const RECT last = w->PartRect(2);
    bool lastDivider = false;
    // The search stops short of the grip, which lies at the same end and is checked by itself
    // below.
    for (int x = last.right - 30; x < last.right - kGripSize - 1; ++x)
        lastDivider = lastDivider || shot->PixelColor(x, mid) == divider;
    EXPECT_FALSE(lastDivider);
    EXPECT_EQ(shot->PixelColor(width - 2, height - 2), kGripColor);
}

// The texts are read from the control named in the skin data, not from the window. Panels and the
// simple mode therefore show up in the wrapper as soon as the control changes, while a bar without
// a control has an empty text.
TEST_F(CompositeWrappers, StatusBarTextsComeFromTheControl)
{
    auto* bar = new ui::StatusBar(form.get());
    bar->SetParent(form.get());
    bar->AddPanel()->SetText(u"first");
    bar->AddPanel()->SetText(u"second");
    TsCommonData data(bar, true);
    auto w = Wrap<TacStatusBarWnd>(bar->Handle(), u"STATUSBAR", &data);
    EXPECT_EQ(w->StatusBar, bar);
    EXPECT_EQ(w->PartText(1), u"second");
    bar->SetSimplePanel(true);
    EXPECT_TRUE(w->SimplePanel());
    // A raw bar has no texts of a control.
    HWND raw = Raw(STATUSCLASSNAMEW, 0, 0, 0, 0, 0);
    auto plain = Wrap<TacStatusBarWnd>(raw, {});
    EXPECT_EQ(plain->StatusBar, nullptr);
    EXPECT_EQ(plain->PartText(0), u"");
    // Released by hand, while the data and the control it refers to are still there.
    w.reset();
}

// A status bar of the class library with a sunken frame.
class FramedStatusBar : public ui::StatusBar {
public:
    using ui::StatusBar::StatusBar;

protected:
    // The inherited parameters are filled in first and the sunken edge added to them. It gives the
    // bar a non-client frame, which the animation test needs.
    void CreateParams(ui::CreateParamsRec& params) override
    {
        ui::StatusBar::CreateParams(params);
        params.ExStyle |= WS_EX_CLIENTEDGE;
    }
};

TEST_F(CompositeWrappers, StatusBarFrameWaitsForTheEndOfAFormAnimation)
{
    auto* bar = new FramedStatusBar(form.get());
    bar->SetParent(form.get());
    bar->SetBounds(10, 300, 300, 26);
    bar->AddPanel()->SetText(u"first");
    TsCommonData data(bar, true);
    auto w = Wrap<TacStatusBarWnd>(bar->Handle(), u"STATUSBAR", &data);
    RECT wr{}, cr{};
    GetWindowRect(bar->Handle(), &wr);
    GetClientRect(bar->Handle(), &cr);
    // Without a frame there would be nothing to paint and the check below would pass for no
    // reason, so the window must be wider than its client area.
    ASSERT_GT(wr.right - wr.left, cr.right) << "the bar has a frame";
    // A marker colour that fills the target first: a pixel that still has it was not painted. The
    // pixel read, (0, 13), is in the left edge at half the height of 26.
    constexpr uint32_t kUntouched = 0x123456;
    auto target = NewBmp24(300, 26);
    HDC dc = target->Canvas().Handle();
    FillDCSolid(dc, RECT{0, 0, 300, 26}, ui::Color(kUntouched));
    // During the animation WParam is no DC of the bar's: whatever it holds, nothing is painted.
    Engine().FormAnimationActive = true;
    // The message carries a usable DC on purpose, so that painting into it by mistake would show
    // in the bitmap.
    SendMessageW(bar->Handle(), WM_NCPAINT, WPARAM(dc), 0);
    Engine().FormAnimationActive = false;
    EXPECT_EQ(target->PixelColor(0, 13), kUntouched);
    // The same DC printed into does get the frame.
    SendMessageW(bar->Handle(), WM_PRINT, WPARAM(dc), PRF_NONCLIENT | PRF_CLIENT | PRF_ERASEBKGND);
    EXPECT_NE(target->PixelColor(0, 13), kUntouched);
    w.reset();
}

// ---- Tab controls ----

HWND AddTabs(HWND tab, std::initializer_list<const wchar_t*> texts)
{
    int i = 0;
    for (const wchar_t* text : texts) {
        TCITEMW item{};
        item.mask = TCIF_TEXT | TCIF_IMAGE;
        item.pszText = const_cast<wchar_t*>(text);
        item.iImage = 0;
        SendMessageW(tab, TCM_INSERTITEMW, WPARAM(i++), LPARAM(&item));
    }
    return tab;
}

TEST_F(CompositeWrappers, TabsPaintPerStateWithTheSelectedTabOverThePage)
{
    HWND tab = AddTabs(Raw(WC_TABCONTROLW, 0, 20, 20, 300, 200), {L"one", L"two", L"three"});
    // An image list without images: tabs asking for image 0 show none.
    HIMAGELIST empty = ImageList_Create(16, 16, ILC_COLOR24, 0, 1);
    SendMessageW(tab, TCM_SETIMAGELIST, 0, LPARAM(empty));
    SendMessageW(tab, TCM_SETCURSEL, 1, 0);
    auto w = Wrap<TacTabControlWnd>(tab, {});
    EXPECT_EQ(w->SkinData->SkinSection(), u"PAGECONTROL");
    EXPECT_EQ(w->FrameSection(), u"PAGECONTROL");
    // Tab 0 is measured as inactive and tab 1 as active, since the selection was set to 1 above;
    // the two forms of the rectangle differ in size.
    const RECT normal = w->SkinTabRect(0, false), selected = w->SkinTabRect(1, true), page = w->PageRect();
    auto shot = CaptureByPrint(tab);
    const int tabMid = (normal.top + normal.bottom) / 2;
    // The outermost left column is read, away from the text: state 0 for the normal tab and state
    // 2 for the selected one.
    EXPECT_EQ(shot->PixelColor(normal.left, tabMid - 2), WindowTestCompositeColor(wcTabTop, 0));
    EXPECT_EQ(shot->PixelColor(selected.left, tabMid - 2), WindowTestCompositeColor(wcTabTop, 2));
    EXPECT_EQ(shot->PixelColor(page.left, (page.top + page.bottom) / 2), WindowTestCompositeColor(wcPageTop, 0));
    // The selected tab reaches into the page frame and is drawn over it.
    ASSERT_GT(selected.bottom, page.top);
    EXPECT_EQ(shot->PixelColor(selected.left, page.top), WindowTestCompositeColor(wcTabTop, 2));
    EXPECT_EQ(shot->PixelColor(selected.right + 3, page.top), WindowTestCompositeColor(wcPageTop, 0));
    w.reset();
    // A tab control does not destroy its image list, so the test does, once the wrapper that could
    // still draw from it is gone.
    ImageList_Destroy(empty);
}

TEST_F(CompositeWrappers, TabStripShowsTheParentsPictureUnderTheControl)
{
    // A textured parent: its picture answers the background query, each column a colour of its own.
    RECT client{};
    GetClientRect(form->Handle(), &client);
    auto picture = NewBmp24(client.right, client.bottom);
    // The high part of x goes into bits of its own so that columns 256 apart differ. Column 300 is
    // 0x12C and gives 0x80102C, while column 44 gives 0x80002C.
    auto columnColor = [](int x) { return uint32_t(0x800000 | ((x >> 8) << 12) | (x & 0xFF)); };
    for (int x = 0; x < client.right; ++x)
        FillDCSolid(picture->Canvas().Handle(), RECT{x, 0, x + 1, client.bottom}, ui::Color(columnColor(x)));
    const ui::WndMethod previous = form->WindowProc();
    // The lambda refers to locals of this test, so the previous procedure must be put back before
    // they go. Only the background query is answered here; other messages pass through.
    form->SetWindowProc([&](ui::Message& m) {
        if (m.Msg == SM_SKINCMD && SubCodeOf(m.WParam) == scGetBackground && m.LParam) {
            auto& query = *reinterpret_cast<TacBGQuery*>(m.LParam);
            query.BgType = 2;
            query.Bmp = picture.get();
            query.Offset = POINT{0, 0};
            return;
        }
        previous(m);
    });
    const int left = 70, top = 40;
    HWND tab = AddTabs(Raw(WC_TABCONTROLW, 0, left, top, 300, 200), {L"one", L"two"});
    SendMessageW(tab, TCM_SETCURSEL, 0, 0);
    auto w = Wrap<TacTabControlWnd>(tab, {});
    auto shot = CaptureByPrint(tab);
    // Right of the last tab, the strip shows the picture from under the control.
    const RECT strip = w->TabsRect();
    const RECT last = w->SkinTabRect(1, false);
    // A point x in the control is column left + x of the parent's picture, so x = 200 must show
    // the colour of column 270. One point lies just after the last tab and one near the end of the
    // strip, so an offset or a stretch would show.
    for (int x : {int(last.right) + 4, int(strip.right) - 3})
        EXPECT_EQ(shot->PixelColor(x, strip.top + 1), columnColor(left + x)) << x;
    w.reset();
    form->SetWindowProc(previous);
}

TEST_F(CompositeWrappers, TopTabRectanglesFollowTheItemRectangles)
{
    HWND tab = AddTabs(Raw(WC_TABCONTROLW, 0, 20, 20, 300, 200), {L"one", L"two"});
    SendMessageW(tab, TCM_SETCURSEL, 0, 0);
    auto w = Wrap<TacTabControlWnd>(tab, {});
    const RECT item0 = w->TabRect(0), item1 = w->TabRect(1);
    // An inactive tab gives up one pixel on the right and grows four down; the active one grows by
    // two on every side. An item at {2, 2, 60, 22} is {2, 2, 59, 26} inactive and {0, 0, 62, 24}
    // active. An index outside the tabs gives an empty rectangle.
    struct Case {
        const char* what;
        int index;
        bool active;
        RECT expected;
    } cases[] = {
        {"inactive", 1, false, RECT{item1.left, item1.top, item1.right - 1, item1.bottom + 4}},
        {"active", 0, true, RECT{item0.left - 2, item0.top - 2, item0.right + 2, item0.bottom + 2}},
        {"outside", 2, false, RECT{}},
        {"negative", -1, true, RECT{}},
    };
    for (const Case& c : cases) {
        const RECT r = w->SkinTabRect(c.index, c.active);
        EXPECT_TRUE(EqualRect(&r, &c.expected)) << c.what << " " << r.left << "," << r.top << "," << r.right << ","
                                                << r.bottom;
    }
}

TEST_F(CompositeWrappers, SelectingATabRepaintsTheFrame)
{
    HWND tab = AddTabs(Raw(WC_TABCONTROLW, 0, 20, 20, 300, 200), {L"one", L"two", L"three"});
    SendMessageW(tab, TCM_SETCURSEL, 0, 0);
    auto w = Wrap<TacTabControlWnd>(tab, {});
    // Brings the window up to date with tab 0 selected, so that what is seen later comes from the
    // change of selection.
    RedrawWindow(tab, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    for (int index : {2, 1}) {
        SendMessageW(tab, TCM_SETCURSEL, WPARAM(index), 0);
        // Carries out any pending paint now. The picture is then read from the window's own DC,
        // not by printing, because a print would draw the right state even if nothing had been
        // repainted.
        UpdateWindow(tab);
        const RECT selected = w->SkinTabRect(index, true);
        auto shot = CaptureWindowDC(tab);
        EXPECT_EQ(shot->PixelColor(selected.left, (selected.top + selected.bottom) / 2),
                  WindowTestCompositeColor(wcTabTop, 2))
            << index;
    }
}

// With no tabs there is no page frame, so the whole control is drawn as a single section. The
// first and last of its 200 columns must both show it.
TEST_F(CompositeWrappers, TabControlWithoutTabsIsOneCheckBoxSection)
{
    HWND tab = Raw(WC_TABCONTROLW, 0, 20, 20, 200, 100);
    auto w = Wrap<TacTabControlWnd>(tab, {});
    EXPECT_EQ(w->FrameSection(), u"CHECKBOX");
    auto shot = CaptureByPrint(tab);
    EXPECT_EQ(shot->PixelColor(0, 50), WindowTestBoxColor(wbCheckBox, 0));
    EXPECT_EQ(shot->PixelColor(199, 50), WindowTestBoxColor(wbCheckBox, 0));
}

TEST_F(CompositeWrappers, TabScrollArrowsGetTheUpDownSection)
{
    // Five tabs do not fit in 120 pixels, which makes the control create an up-down child to
    // scroll them.
    HWND tab = AddTabs(Raw(WC_TABCONTROLW, 0, 20, 20, 120, 100),
                       {L"first tab", L"second tab", L"third tab", L"fourth tab", L"fifth tab"});
    SendMessageW(tab, TCM_SETCURSEL, 0, 0);
    auto w = Wrap<TacTabControlWnd>(tab, {});
    CaptureByPrint(tab);
    HWND spin = FindWindowExW(tab, nullptr, UPDOWN_CLASSW, nullptr);
    ASSERT_NE(spin, nullptr);
    ASSERT_NE(w->BtnSW, nullptr);
    EXPECT_EQ(w->BtnSW->CtrlHandle, spin);
    EXPECT_EQ(w->BtnSW->SkinData->SkinSection(), u"UPDOWNBTN");
    // Kept to compare identity: a second print must find the same wrapper for the arrows and not
    // replace it.
    TacSpinWnd* first = w->BtnSW.get();
    CaptureByPrint(tab);
    EXPECT_EQ(w->BtnSW.get(), first);
}

TEST_F(CompositeWrappers, PageControlWrapsEachPageOnce)
{
    HWND control = AddTabs(Raw(WC_TABCONTROLW, WS_CLIPCHILDREN, 20, 20, 300, 200), {L"one", L"two"});
    SendMessageW(control, TCM_SETCURSEL, 0, 0);
    auto page = [control](int x) {
        return CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, x, 40, 100, 100, control, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    };
    HWND first = page(10);
    // The count covers the page wrappers of the whole process, so only the difference to this
    // value is tested.
    const int before = PageWrapperCount();
    auto w = Wrap<TacPageControlWnd>(control, {});
    // A page that was there before the control is wrapped along with it. The frame paint that
    // follows must not wrap it a second time.
    EXPECT_EQ(PageWrapperCount(), before + 1);
    EXPECT_TRUE(AskAcMessage(first, scIsSkinAware));
    SendMessageW(control, WM_NCPAINT, 0, 0);
    EXPECT_EQ(PageWrapperCount(), before + 1);
    // A new page is wrapped when the control hears of it.
    HWND second = page(150);
    EXPECT_EQ(PageWrapperCount(), before + 2);
    EXPECT_TRUE(AskAcMessage(second, scIsSkinAware));
    // The page shows the control's background.
    auto erased = NewBmp24(100, 100);
    CaptureByPrint(control);
    // The page erases into a bitmap of the test, so its background can be read without the screen.
    // The colour must be that of the control's page and not of a plain static control.
    SendMessageW(first, WM_ERASEBKGND, WPARAM(erased->Canvas().Handle()), 0);
    EXPECT_EQ(erased->PixelColor(50, 50), WindowTestCompositeColor(wcPageTop, 0));
}

// ---- Tool bars ----

TEST_F(CompositeWrappers, ToolBarButtonsPaintByState)
{
    HWND bar = Raw(TOOLBARCLASSNAMEW, CCS_NORESIZE | CCS_NODIVIDER | TBSTYLE_FLAT, 0, 200, 400, 40);
    // The control must know the size of the button record before buttons are added.
    SendMessageW(bar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR24, 1, 1);
    auto glyph = NewBmp24(16, 16);
    ImageList_Add(images, reinterpret_cast<HBITMAP>(glyph->Handle()), nullptr);
    SendMessageW(bar, TB_SETIMAGELIST, 0, LPARAM(images));
    TBBUTTON buttons[4] = {};
    // The third button has no state bit at all and is therefore disabled; the fourth becomes a
    // separator through its style.
    const BYTE states[4] = {TBSTATE_ENABLED, TBSTATE_ENABLED | TBSTATE_PRESSED, 0, TBSTATE_ENABLED};
    for (int i = 0; i < 4; ++i) {
        buttons[i].idCommand = 100 + i;
        buttons[i].fsState = states[i];
        buttons[i].fsStyle = i == 3 ? BTNS_SEP : BTNS_BUTTON;
        buttons[i].iBitmap = i == 0 ? 7 : 0; // the first asks for an image past the list
        buttons[i].iString = -1;
    }
    SendMessageW(bar, TB_ADDBUTTONSW, 4, LPARAM(buttons));
    SendMessageW(bar, TB_SETBUTTONSIZE, 0, MAKELPARAM(40, 30));
    auto w = Wrap<TacToolBarWnd>(bar, u"TOOLBAR");
    ASSERT_EQ(w->Count(), 4);
    auto shot = CaptureByPrint(bar);
    const uint32_t bg = WindowTestCompositeColor(wcToolBar, 0), face = WindowTestCompositeColor(wcToolButton, 0);
    // The colour of a disabled button: 40 percent of the front over 60 percent of the back for
    // each channel, with 0.5 added to round. A back of 200 and a front of 100 give 160.
    auto blend = [](uint32_t back, uint32_t front) {
        uint32_t out = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const double b = (back >> shift) & 0xFF, f = (front >> shift) & 0xFF;
            out |= uint32_t(b - 0.4 * (b - f) + 0.5) << shift;
        }
        return out;
    };
    struct Case {
        const char* what;
        int index;
        uint32_t edge;
    } cases[] = {
        {"normal", 0, face},
        {"pressed", 1, WindowTestCompositeColor(wcToolButton, 2)},
        {"disabled", 2, blend(bg, face)},
    };
    // Button rectangles do not include the bar's border but the printed picture does, so the
    // border width is added to every point read from it.
    const int b = w->BorderWidth;
    for (const Case& c : cases) {
        const RECT r = w->GetButtonRect(c.index);
        const uint32_t got = shot->PixelColor(r.left + b, (r.top + r.bottom) / 2 + b);
        // Compared channel by channel with a tolerance of one, because the blend of the painting
        // may round differently from the one above.
        for (int shift = 0; shift < 24; shift += 8)
            EXPECT_NEAR(int((got >> shift) & 0xFF), int((c.edge >> shift) & 0xFF), 1) << c.what;
    }
    const RECT sep = w->GetButtonRect(3);
    EXPECT_EQ(shot->PixelColor((sep.left + sep.right) / 2 + b, (sep.top + sep.bottom) / 2 + b),
              WindowTestCompositeColor(wcDivider, 0));
    // The wrapper goes first, then the image list, which the tool bar itself does not destroy.
    w.reset();
    ImageList_Destroy(images);
}

TEST_F(CompositeWrappers, SecondLineOfAToolButtonTextStartsAtTheLeft)
{
    HWND bar = Raw(TOOLBARCLASSNAMEW, CCS_NORESIZE | CCS_NODIVIDER | TBSTYLE_FLAT, 0, 200, 400, 60);
    SendMessageW(bar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    // The message takes a list of strings closed by an extra null: one is written out here and the
    // literal adds the other. It returns the index of the string, which the button then refers to.
    const wchar_t text[] = L"WWWWWWWWWW i\0";
    const LRESULT string = SendMessageW(bar, TB_ADDSTRINGW, 0, LPARAM(text));
    TBBUTTON button{};
    button.idCommand = 100;
    button.fsState = TBSTATE_ENABLED;
    button.fsStyle = BTNS_BUTTON;
    button.iBitmap = I_IMAGENONE;
    button.iString = string;
    SendMessageW(bar, TB_ADDBUTTONSW, 1, LPARAM(&button));
    // Holds the button at 70 pixels so that the ten wide letters fill the first line and the "i"
    // has to go to a second one. The check on the width below confirms that the limit took effect.
    SendMessageW(bar, TB_SETBUTTONWIDTH, 0, MAKELPARAM(70, 70));
    SendMessageW(bar, TB_SETBUTTONSIZE, 0, MAKELPARAM(70, 50));
    auto w = Wrap<TacToolBarWnd>(bar, u"TOOLBAR");
    const RECT r = w->GetButtonRect(0);
    ASSERT_LT(r.right - r.left, 100);
    auto shot = CaptureByPrint(bar);
    const int b = w->BorderWidth;
    HDC dc = GetDC(bar);
    // The second line starts one text height below the first, so the height is taken from the
    // bar's own font and not assumed.
    HGDIOBJ old = SelectObject(dc, HGDIOBJ(SendMessageW(bar, WM_GETFONT, 0, 0)));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(bar, dc);
    // The ink of the second line: the leftmost column in its band that is not the button's face.
    const uint32_t face = WindowTestCompositeColor(wcToolButton, 0);
    int inkLeft = -1;
    // Goes column by column from the left and stops at the first one with a pixel that differs
    // from the face; -1 is left if the band is empty.
    for (int x = r.left + 1; x < r.right - 1 && inkLeft < 0; ++x)
        for (int y = r.top + 2 + tm.tmHeight; y < r.bottom - 2; ++y)
            if (shot->PixelColor(x + b, y + b) != face) {
                inkLeft = x;
                break;
            }
    ASSERT_GE(inkLeft, 0) << "the second line is written";
    // A centred "i" would start near the middle of the button, about 35 pixels in, so a limit of 6
    // tells the two layouts apart.
    EXPECT_LE(inkLeft - r.left, 6);
    w.reset();
}

TEST_F(CompositeWrappers, ToolButtonTextKeepsTheLeadingWordsThatFit)
{
    // Every character counts as 10 pixels, which makes the expected breaks independent of fonts.
    auto measure = [](core::StringView s) { return int(s.size()) * 10; };
    // With 90 pixels "Open the" takes 80 and fits while "Open the file" needs 130, so "file now"
    // goes to the second line. With 50 only "Open" fits. A first word wider than the limit is kept
    // whole, like "Open" at 30 or the 150 pixels of the long word.
    struct Case {
        const char* text;
        int width;
        const char* first;
        const char* second;
    } cases[] = {
        {"Open", 30, "Open", ""},
        {"Open file", 200, "Open file", ""},
        {"Open the file now", 90, "Open the", "file now"},
        {"Open the file now", 50, "Open", "the file now"},
        {"Extraordinarily long", 50, "Extraordinarily", "long"},
    };
    for (const Case& c : cases) {
        core::String first, second;
        TacToolBarWnd::SplitButtonText(core::FromUtf8(c.text), c.width, measure, first, second);
        EXPECT_EQ(first, core::FromUtf8(c.first)) << c.text;
        EXPECT_EQ(second, core::FromUtf8(c.second)) << c.text;
    }
}

// ---- List views ----

HWND ReportList(HWND list, int rows)
{
    for (int c = 0; c < 2; ++c) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.cx = 80;
        column.pszText = const_cast<wchar_t*>(c == 0 ? L"Name" : L"Size");
        SendMessageW(list, LVM_INSERTCOLUMNW, WPARAM(c), LPARAM(&column));
    }
    for (int i = 0; i < rows; ++i) {
        const std::wstring text = L"row " + std::to_wstring(i);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.pszText = const_cast<wchar_t*>(text.c_str());
        SendMessageW(list, LVM_INSERTITEMW, 0, LPARAM(&item));
    }
    return list;
}

TEST_F(CompositeWrappers, HeaderColumnsPaintHotAndPressedStates)
{
    HWND list = ReportList(Raw(WC_LISTVIEWW, LVS_REPORT | WS_BORDER, 20, 20, 240, 160), 5);
    auto w = Wrap<TacListViewWnd>(list, u"EDIT");
    ASSERT_NE(w->FhWndHeader, nullptr);
    HWND header = w->FhWndHeader;
    RECT c0{}, c1{};
    w->GetHeaderColumnRect(0, c0);
    w->GetHeaderColumnRect(1, c1);
    // Paints a single column into a bitmap and reads its left edge, so a state can be checked
    // without a paint of the list. The bitmap's 200 pixels hold both columns, which end at 160.
    auto columnColor = [&](const RECT& r, int index) {
        auto b = NewBmp24(200, 40);
        w->ColumnSkinPaint(r, index, b->Canvas().Handle());
        return b->PixelColor(r.left, (r.top + r.bottom) / 2);
    };
    RECT hw{};
    GetWindowRect(header, &hw);
    // Hover over the second column (screen coordinates), then press the first.
    SendMessageW(header, WM_NCHITTEST, 0, MAKELPARAM(hw.left + c1.left + 10, hw.top + 5));
    EXPECT_EQ(w->HoverColIndex, 1);
    EXPECT_EQ(columnColor(c0, 0), WindowTestCompositeColor(wcColHeader, 0));
    EXPECT_EQ(columnColor(c1, 1), WindowTestCompositeColor(wcColHeader, 1));
    // Button messages carry client coordinates, unlike the hit test above. The hover on the second
    // column is still recorded at this point, which is what the check after the press relies on.
    SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(c0.left + 10, 5));
    EXPECT_EQ(w->FPressedColumn, 0);
    EXPECT_EQ(columnColor(c0, 0), WindowTestCompositeColor(wcColHeader, 2));
    // While a column is pressed no column is hot.
    EXPECT_EQ(columnColor(c1, 1), WindowTestCompositeColor(wcColHeader, 0));
    SendMessageW(header, WM_LBUTTONUP, 0, MAKELPARAM(c0.left + 10, 5));
    EXPECT_EQ(w->FPressedColumn, -1);
    // A click on the divider presses nothing.
    SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(c0.right, 5));
    EXPECT_EQ(w->FPressedColumn, -1);
    SendMessageW(header, WM_LBUTTONUP, 0, MAKELPARAM(c0.right, 5));
    ReleaseCapture();
    // The empty part right of the columns is hot under the mouse; the list's hit test keeps it.
    SendMessageW(header, WM_NCHITTEST, 0, MAKELPARAM(hw.left + c1.right + 20, hw.top + 5));
    // -2 marks the empty part of the header, as distinct from -1 for no column under the mouse.
    // The point is at 180, past the two columns but still within the header of the 240 wide list.
    EXPECT_EQ(w->HoverColIndex, -2);
    SendMessageW(list, WM_NCHITTEST, 0, MAKELPARAM(hw.left + 10, hw.bottom + 20));
    EXPECT_EQ(w->HoverColIndex, -2);
}

// An owning list-view control as the wrapper sees it: view style, small images and the columns'
// image indexes, all by name.
class ColumnItem : public core::CollectionItem {
public:
    using core::CollectionItem::CollectionItem;
    // -1 means that the column has no image.
    int imageIndex = -1;
};

// It is no real list view: it only holds what the wrapper looks up by property name, while the
// window under test is a separate raw list.
class OwningListView : public ui::Control {
public:
    using ui::Control::Control;
    // The factory makes ColumnItem objects, which is what allows the test to cast the result of
    // Add.
    core::Collection columns{[](core::Collection* c) { return new ColumnItem(c); }};
    ui::ImageList* images = nullptr;
};

// Publishes the fields under the names the wrapper asks for. The view style has no setter and
// always answers report; the image index can be read and written.
void RegisterOwningListView()
{
    ui::RegisterPropClass<ColumnItem>(u"TTestListColumn",
                                      {ui::OrdProperty(
                                          u"ImageIndex", [](core::Object& o) { return static_cast<ColumnItem&>(o).imageIndex; },
                                          [](core::Object& o, int64_t v) { static_cast<ColumnItem&>(o).imageIndex = int(v); })});
    ui::RegisterPropClass<OwningListView>(
        u"TTestListView",
        {ui::OrdProperty(u"ViewStyle", [](core::Object&) { return int64_t(vsReport); }, nullptr),
         ui::ObjectProperty(u"SmallImages", [](core::Object& o) { return static_cast<OwningListView&>(o).images; }),
         ui::ObjectProperty(u"Columns", [](core::Object& o) { return &static_cast<OwningListView&>(o).columns; })});
}

TEST_F(CompositeWrappers, HeaderColumnsDrawTheImagesTheirOwnerKeeps)
{
    RegisterOwningListView();
    // Colours have red in the low byte, so this is pure red, and a pixel equal to it can only come
    // from the image.
    constexpr uint32_t kRed = 0x0000FF;
    ui::ImageList images(nullptr, 12, 12);
    auto red = NewBmp24(12, 12);
    red->Canvas().SetBrushColor(ui::Color(kRed));
    red->Canvas().FillRect(RECT{0, 0, 12, 12});
    images.Add(*red);
    OwningListView owner;
    owner.images = &images;
    HWND list = ReportList(Raw(WC_LISTVIEWW, LVS_REPORT, 20, 20, 240, 160), 2);
    TsCommonData data(&owner, false);
    auto w = Wrap<TacListViewWnd>(list, u"EDIT", &data);
    ASSERT_NE(w->FhWndHeader, nullptr);
    // Both header items are told to show an image, so a missing one in the cases below is due to
    // the owner's columns and not to the header's format.
    for (int c = 0; c < 2; ++c) {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        item.fmt = HDF_LEFT | HDF_STRING | HDF_IMAGE;
        SendMessageW(w->FhWndHeader, HDM_SETITEMW, WPARAM(c), LPARAM(&item));
    }
    // An index past the list, no index, and a column the owner does not know draw no image.
    struct Case {
        int columns;
        int index;
        bool drawn;
    } cases[] = {{1, 0, true}, {1, -1, false}, {1, 5, false}, {0, 0, false}};
    for (const Case& c : cases) {
        // The columns are rebuilt for each case. With none at all the header still has its two
        // columns, so the wrapper asks for one that the owner does not have.
        owner.columns.Clear();
        for (int i = 0; i < c.columns; ++i)
            static_cast<ColumnItem*>(owner.columns.Add())->imageIndex = c.index;
        RECT r{};
        w->GetHeaderColumnRect(0, r);
        auto b = NewBmp24(200, 40);
        w->ColumnSkinPaint(r, 0, b->Canvas().Handle());
        // The image sits at the start of the text area, vertically centred.
        EXPECT_EQ(b->PixelColor(r.left + 4 + 6, (r.bottom - r.top) / 2) == kRed, c.drawn) << c.columns << " " << c.index;
    }
}

TEST_F(CompositeWrappers, ListColoursComeBackAfterTheSkin)
{
    HWND list = ReportList(Raw(WC_LISTVIEWW, LVS_REPORT, 20, 20, 240, 160), 3);
    // Colours no section is expected to have, set before the wrapper is made so that it finds them
    // as the list's own and can give them back.
    SendMessageW(list, LVM_SETBKCOLOR, 0, 0x123456);
    SendMessageW(list, LVM_SETTEXTCOLOR, 0, 0x010203);
    auto w = Wrap<TacListViewWnd>(list, u"EDIT");
    w->SetSkinParams();
    const uint32_t edit = manager.Section(manager.GetSkinIndex(u"EDIT")).Color;
    EXPECT_EQ(uint32_t(SendMessageW(list, LVM_GETBKCOLOR, 0, 0)), edit);
    // Kept because the wrapper forgets the handle when the skin is removed, while the header
    // window itself is still to be checked.
    HWND header = w->FhWndHeader;
    // Converted to the base class before it becomes a number: the receiver gets a bare address,
    // and a derived pointer need not have the same one.
    SendAcMessage(list, scSkinRemoved, LPARAM(static_cast<SkinManager*>(&manager)));
    EXPECT_EQ(SendMessageW(list, LVM_GETBKCOLOR, 0, 0), 0x123456);
    EXPECT_EQ(SendMessageW(list, LVM_GETTEXTCOLOR, 0, 0), 0x010203);
    // The header has its own procedure back.
    EXPECT_EQ(w->FhWndHeader, nullptr);
    EXPECT_EQ(GetPropW(header, L"ACLVHEADER"), nullptr);
}

TEST_F(CompositeWrappers, ReportThumbDragScrollsWholeItems)
{
    HWND list = ReportList(Raw(WC_LISTVIEWW, LVS_REPORT, 20, 20, 240, 120), 40);
    auto w = Wrap<TacListViewWnd>(list, u"EDIT");
    // Each case starts where the one before ended, so the top item goes from 0 to 3, stays at 3,
    // goes on to 5 and back to 1: down, not at all, down again and up.
    struct Case {
        int pos;
        int top;
    } cases[] = {{3, 3}, {3, 3}, {5, 5}, {1, 1}};
    for (const Case& c : cases) {
        const int last = int(SendMessageW(list, LVM_GETTOPINDEX, 0, 0));
        // Set to the current top item, as if the drag had just reached it, so that a case does not
        // depend on a track position left by something else.
        Tracking().LastTrackPos = last;
        SendMessageW(list, WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, c.pos), 0);
        EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), c.top) << c.pos;
    }
}

// The list starts as a report, so the wrapper has a header, and then changes its view. The header
// window remains, but the mouse over it must no longer make a column hot.
TEST_F(CompositeWrappers, IconViewLeavesTheHeaderAlone)
{
    HWND list = ReportList(Raw(WC_LISTVIEWW, LVS_REPORT, 20, 20, 240, 120), 3);
    auto w = Wrap<TacListViewWnd>(list, u"EDIT");
    SendMessageW(list, LVM_SETVIEW, LV_VIEW_ICON, 0);
    EXPECT_EQ(w->ViewStyle(), vsIcon);
    HWND header = w->FhWndHeader;
    ASSERT_NE(header, nullptr);
    RECT hw{};
    GetWindowRect(header, &hw);
    SendMessageW(header, WM_NCHITTEST, 0, MAKELPARAM(hw.left + 10, hw.top + 5));
    EXPECT_EQ(w->HoverColIndex, -1);
    // Without a header at all the wrapper still works.
    HWND bare = Raw(WC_LISTVIEWW, LVS_LIST, 20, 150, 200, 100);
    auto plain = Wrap<TacListViewWnd>(bare, u"EDIT");
    CaptureByPrint(bare);
    // The print before this must get through without a header, and the view style must then be
    // read from the window's own style.
    EXPECT_EQ(plain->ViewStyle(), vsList);
}

} // namespace
} // namespace skin
