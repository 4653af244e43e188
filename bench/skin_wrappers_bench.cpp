// The wrappers of simple windows on a window of 40 standard controls (edits, lists, buttons, check
// boxes, radio buttons, group boxes, statics, links, spins and trees): the whole window repainted
// with frames and children, wrapped against the same window unwrapped (medians of one run, as a
// ratio; target at most 3x), and the cache bytes of all wrappers against 3 bytes per pixel of the
// wrapped windows (target at most 1.1x). Then a window of the composite controls (a tab control, a
// tool bar, a status bar and a report list view of 500 rows) repainted wrapped against unwrapped
// (target at most 3x).
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/manager/skinengine.h"
#include "skin/windows/wrappers/btnwnd.h"
#include "skin/windows/wrappers/editwnd.h"
#include "skin/windows/wrappers/panelwnd.h"
#include "skin/windows/wrappers/spinwnd.h"
#include "skin/windows/wrappers/staticwnd.h"
#include "skin/windows/testwriters/windowtestmanager_win32.h"
#include "skin/windows/wrappers/treewnd.h"
#include "bench/timing.h"
#include "skin/windows/startup/windowskinning.h"
#include "skin/windows/wrappers/wrapperkit.h"

#include <commctrl.h>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRounds = 100;
// 4 columns of 10 kinds make the 40 controls; kKinds must match the rows of kKindsOf.
constexpr int kColumns = 4, kKinds = 10;

// One row of the control table: what CreateWindowExW needs, and the name under which
// FindWrapperClass looks up the wrapper.
struct Kind {
    const wchar_t* cls;
    const wchar_t* text;
    DWORD style, exStyle;
    const char16_t* wrapper;
};

// The order matters: MakeControls picks sizes and list items by the indices 1, 5, 8 and 9, and
// main finds the wrapper of control i at i % kKinds. A row inserted or moved here needs those
// indices changed too.
const Kind kKindsOf[kKinds] = {
    {L"EDIT", L"edit", ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, u"TacEditWnd"},
    {L"LISTBOX", L"", WS_VSCROLL, WS_EX_CLIENTEDGE, u"TacEditWnd"},
    {L"BUTTON", L"Button", BS_PUSHBUTTON, 0, u"TacBtnWnd"},
    {L"BUTTON", L"Check", BS_AUTOCHECKBOX, 0, u"TacCheckBoxWnd"},
    {L"BUTTON", L"Radio", BS_AUTORADIOBUTTON, 0, u"TacCheckBoxWnd"},
    {L"BUTTON", L"Group", BS_GROUPBOX, 0, u"TacGroupBoxWnd"},
    {L"STATIC", L"Static text", 0, 0, u"TacStaticWnd"},
    {L"STATIC", L"<A>link</A>", 0, 0, u"TacLinkWnd"},
    {UPDOWN_CLASSW, L"", 0, 0, u"TacSpinWnd"},
    {WC_TREEVIEWW, L"", 0, WS_EX_CLIENTEDGE, u"TacTreeViewWnd"},
};

// Fills the window column by column, so that controls[i] is of kind i % kKinds: control 13 is the
// check box (kind 3) of column 1, at x = 10 + 130 = 140 and y = 10 + 3 * 56 = 178.
std::vector<HWND> MakeControls(HWND parent)
{
    std::vector<HWND> controls;
    for (int column = 0; column < kColumns; ++column)
        for (int k = 0; k < kKinds; ++k) {
            const Kind& kind = kKindsOf[k];
            // Spins are narrow; list boxes, group boxes and trees are tall. At most 110 x 50 on a
            // grid of 130 x 56, the controls do not overlap, and the last ends at 510 x 564,
            // inside the 540 x 580 window.
            const int w = k == 8 ? 20 : 110, h = k == 1 || k == 5 || k == 9 ? 50 : 26;
            HWND wnd = CreateWindowExW(kind.exStyle, kind.cls, kind.text, WS_CHILD | WS_VISIBLE | kind.style,
                                       10 + column * 130, 10 + k * 56, w, h, parent, nullptr,
                                       GetModuleHandleW(nullptr), nullptr);
            if (k == 1)
                for (int i = 0; i < 5; ++i)
                    SendMessageW(wnd, LB_ADDSTRING, 0, LPARAM(L"item"));
            controls.push_back(wnd);
        }
    return controls;
}

double MedianRepaint(HWND top)
{
    return bench::MedianOf(kRounds, [&] {
        // RDW_UPDATENOW paints before the call returns, and GdiFlush brings GDI's batched drawing
        // into the measured time.
        RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
        GdiFlush();
    });
}

// Bytes of a 24-bit bitmap with rows padded to 4 bytes.
uint64_t BitmapBytes(const ui::Bitmap& bmp)
{
    // Adding 3 and clearing the low two bits rounds a row up to a multiple of 4: 110 pixels take
    // 330 bytes, stored as 332.
    return uint64_t((bmp.Width() * 3 + 3) & ~3) * uint64_t(bmp.Height());
}

// A control with its wrapper's name and the skin section handed to the wrapper's factory.
struct Composite {
    HWND wnd;
    const char16_t* wrapper;
    const char16_t* section;
};

// Builds the same four controls on each call, so the wrapped and unwrapped runs paint equal
// content. The tab control and the list start at y = 50, which leaves the top of the window to the
// tool bar.
std::vector<Composite> MakeComposite(HWND parent)
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    HWND tab = CreateWindowExW(0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 10, 50, 240, 200,
                               parent, nullptr, instance, nullptr);
    for (int i = 0; i < 4; ++i) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<wchar_t*>(L"Page");
        SendMessageW(tab, TCM_INSERTITEMW, WPARAM(i), LPARAM(&item));
    }
    // Tool bar and status bar are created with zero sizes because they place and size themselves
    // along the parent's edges.
    HWND bar = CreateWindowExW(0, TOOLBARCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | CCS_TOP, 0, 0, 0, 0,
                               parent, nullptr, instance, nullptr);
    // The tool bar must know the size of TBBUTTON before any button is added.
    SendMessageW(bar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    TBBUTTON buttons[6] = {};
    for (int i = 0; i < 6; ++i) {
        buttons[i].idCommand = 100 + i;
        buttons[i].fsState = TBSTATE_ENABLED;
        buttons[i].fsStyle = i == 3 ? BTNS_SEP : BTNS_BUTTON;
        buttons[i].iBitmap = -1;
        buttons[i].iString = INT_PTR(L"Tool");
    }
    SendMessageW(bar, TB_ADDBUTTONSW, 6, LPARAM(buttons));
    HWND status = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0, 0, parent,
                                  nullptr, instance, nullptr);
    // Right edges of the parts; -1 stretches the last one to the end of the bar.
    int parts[] = {150, 300, -1};
    SendMessageW(status, SB_SETPARTS, 3, LPARAM(parts));
    HWND list = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 260, 50, 270,
                                460, parent, nullptr, instance, nullptr);
    for (int c = 0; c < 3; ++c) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.cx = 80;
        column.pszText = const_cast<wchar_t*>(L"Column");
        SendMessageW(list, LVM_INSERTCOLUMNW, WPARAM(c), LPARAM(&column));
    }
    // Far more rows than 460 pixels can show, so the list also has a vertical scroll bar to paint.
    for (int i = 0; i < 500; ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.pszText = const_cast<wchar_t*>(L"row");
        SendMessageW(list, LVM_INSERTITEMW, 0, LPARAM(&item));
    }
    return {{tab, u"TacTabControlWnd", u""},
            {bar, u"TacToolBarWnd", u"TOOLBAR"},
            {status, u"TacStatusBarWnd", u""},
            {list, u"TacListViewWnd", u"EDIT"}};
}

// The composite window repainted unwrapped, then wrapped; the skin manager must be the default.
void CompositeFigure(HWND top)
{
    // The unwrapped set is timed and destroyed before the second is built, since both occupy the
    // same places in top.
    std::vector<Composite> plain = MakeComposite(top);
    UpdateWindow(top);
    const double plainTime = MedianRepaint(top);
    for (const Composite& c : plain)
        DestroyWindow(c.wnd);
    std::vector<Composite> controls = MakeComposite(top);
    std::vector<std::unique_ptr<skin::TacMainWnd>> wrappers;
    for (const Composite& c : controls) {
        // The factory found by name is called without a check, so each name in the table must be
        // one that FindWrapperClass knows.
        wrappers.push_back(skin::FindWrapperClass(c.wrapper)(c.wnd, nullptr, nullptr, c.section, true));
        wrappers.back()->SkinData->UpdateIndexes();
    }
    UpdateWindow(top);
    const double wrappedTime = MedianRepaint(top);
    std::printf("repaint of tab control, tool bar, status bar and a report list of 500 rows: wrapped %.1f us, "
                "unwrapped %.1f us, ratio %.2f (target at most 3)\n",
                wrappedTime * 1e6, plainTime * 1e6, wrappedTime / plainTime);
    // Wrappers are released before the windows they are attached to are destroyed.
    wrappers.clear();
    for (const Composite& c : controls)
        DestroyWindow(c.wnd);
}

} // namespace

int main()
{
    skin::InitSkinEngine();
    skin::InitWindowSkinning();
    // These classes must be registered before the spins, trees and composite controls are created,
    // or CreateWindowExW fails for them.
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_UPDOWN_CLASS | ICC_TREEVIEW_CLASSES | ICC_TAB_CLASSES | ICC_BAR_CLASSES |
                                              ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&icc);
    // WS_CLIPCHILDREN keeps the window's own erasing off the areas of its children.
    HWND top = CreateWindowExW(0, L"STATIC", L"bench", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 540, 580,
                               nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);

    std::vector<HWND> plain = MakeControls(top);
    UpdateWindow(top);
    const double plainTime = MedianRepaint(top);
    for (HWND w : plain)
        DestroyWindow(w);

    // Set only after the unwrapped timing, so that the baseline runs without a default manager.
    skin::testing::WindowTestSkinManager manager;
    skin::SetDefaultManager(&manager);
    std::vector<HWND> controls = MakeControls(top);
    std::vector<std::unique_ptr<skin::TacMainWnd>> wrappers;
    for (size_t i = 0; i < controls.size(); ++i) {
        auto make = skin::FindWrapperClass(kKindsOf[i % kKinds].wrapper);
        wrappers.push_back(make(controls[i], nullptr, nullptr, {}, true));
        wrappers.back()->SkinData->UpdateIndexes();
    }
    UpdateWindow(top);
    const double wrappedTime = MedianRepaint(top);

    uint64_t cacheBytes = 0, windowPixels = 0;
    // Read after the repaints, with the wrappers still alive, since the caches are reached through
    // them.
    for (size_t i = 0; i < controls.size(); ++i) {
        RECT r{};
        // The real size is asked for because a window may differ from what was requested: a
        // standard list box shortens itself to whole rows.
        GetWindowRect(controls[i], &r);
        windowPixels += uint64_t(r.right - r.left) * uint64_t(r.bottom - r.top);
        // A control with no cache, or an empty one, adds no bytes, but its pixels still count and
        // lower the ratio.
        if (ui::Bitmap* cache = wrappers[i]->SkinData->CacheBmp(); cache && !cache->Empty())
            cacheBytes += BitmapBytes(*cache);
    }

    std::printf("repaint of %zu controls: wrapped %.1f us, unwrapped %.1f us, ratio %.2f (target at most 3)\n",
                controls.size(), wrappedTime * 1e6, plainTime * 1e6, wrappedTime / plainTime);
    // Row padding alone can lift the ratio slightly above 1: a full-size cache 110 pixels wide
    // gives 332 / 330, about 1.006.
    std::printf("cache memory: %llu bytes for %llu window pixels, ratio to 3 bytes a pixel %.2f (target at most 1.1)\n",
                static_cast<unsigned long long>(cacheBytes), static_cast<unsigned long long>(windowPixels),
                double(cacheBytes) / (3.0 * double(windowPixels)));
    wrappers.clear();
    for (HWND w : controls)
        DestroyWindow(w);
    // Runs once the simple controls are gone, as it reuses their window, and while the manager is
    // still the default.
    CompositeFigure(top);
    DestroyWindow(top);
    skin::SetDefaultManager(nullptr);
    skin::DoneWindowSkinning();
    skin::DoneSkinEngine();
    return 0;
}
