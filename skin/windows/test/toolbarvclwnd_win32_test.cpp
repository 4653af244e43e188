// The wrapper of the class library's tool bar on a real bar: buttons and background from the skin
// through the bar's custom-draw events, hot tracking that repaints exactly the buttons it leaves
// and enters, and the events given back when the wrapper goes.
#include "skin/engine/painting/graphutils.h"
#include "skin/windows/form/ctrladapter.h"
#include "skin/windows/form/skinprovider.h"
#include "skin/windows/test/swatch_win32.h"
#include "skin/windows/test/toolbarvcl_win32.h"
#include "skin/windows/testwriters/windowtestskin.h"

#include <vector>

namespace skin {
namespace {

using namespace skin::testing;

// The skin's composite colours serve as the expected values: state 0 of the button section for an
// enabled button, state 0 of the bar section for the background.
TEST_F(ToolBarVCLWndTest, BarAndButtonsPaintFromTheSkin)
{
    EXPECT_EQ(data->SkinSection(), u"TOOLBAR");
    bar->Buttons(2)->SetEnabled(false);
    // RDW_UPDATENOW paints before the call returns. Without it the pixels read below could predate
    // the disabling of button 2.
    RedrawWindow(bar->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    const uint32_t face = WindowTestCompositeColor(wcToolButton, 0);
    EXPECT_EQ(Pixel(0), face);
    HDC dc = GetDC(bar->Handle());
    const COLORREF background = GetPixel(dc, bar->Width() - 3, bar->Height() - 3);
    ReleaseDC(bar->Handle(), dc);
    EXPECT_EQ(background, WindowTestCompositeColor(wcToolBar, 0));
    const uint32_t disabled = Pixel(2);
    EXPECT_NE(disabled, face) << "a disabled button is blended with the background";
}

// A graphic child has no window of its own and appears only if the bar's painting draws it, so a
// skinned background that skipped or covered such children would fail here.
TEST_F(ToolBarVCLWndTest, GraphicChildrenShowOverTheSkinnedBar)
{
    auto* swatch = new Swatch(form.get());
    swatch->SetParent(bar);
    const RECT last = bar->Buttons(2)->BoundsRect();
    swatch->SetBounds(last.right + 20, last.top + 4, 20, 16);
    RedrawWindow(bar->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    HDC dc = GetDC(bar->Handle());
    // The swatch runs from 20 to 40 pixels right of the last button, so 30 falls inside it and 60
    // beyond it. Row 12 lies within its rows 4 to 20.
    const COLORREF inside = GetPixel(dc, last.right + 30, last.top + 12);
    const COLORREF beside = GetPixel(dc, last.right + 60, last.top + 12);
    ReleaseDC(bar->Handle(), dc);
    EXPECT_EQ(inside, Swatch::kColor);
    EXPECT_EQ(beside, WindowTestCompositeColor(wcToolBar, 0));
}

// The steps build on each other, since each starts from the hot button the previous one left. The
// log is compared as a sequence: going from button 0 to 1 must give {0, 1}, the button left first
// and then the one entered.
TEST_F(ToolBarVCLWndTest, HotTrackingRepaintsExactlyTheTwoButtons)
{
    RedrawWindow(bar->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    struct Step {
        const char* what;
        int to; // -1: the mouse leaves the bar
        std::vector<int> repainted;
        int hot;
    } steps[] = {
        {"enter the first", 0, {0}, 0},
        {"move within it", 0, {}, 0},
        {"on to the second", 1, {0, 1}, 1},
        {"leave the bar", -1, {1}, -1},
    };
    for (const Step& s : steps) {
        wrapper->repainted.clear();
        if (s.to >= 0)
            MoveTo(s.to);
        else
            bar->Perform(ui::CM_MOUSELEAVE, 0, 0);
        EXPECT_EQ(wrapper->repainted, s.repainted) << s.what;
        EXPECT_EQ(wrapper->HotButtonIndex, s.hot) << s.what;
        // The pixels are read without a redraw requested here, so they show what the wrapper's own
        // repaints left: state 1 for the hot button and state 0 for the other.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(Pixel(i), WindowTestCompositeColor(wcToolButton, i == s.hot ? 1 : 0)) << s.what << " " << i;
    }
    // A flat bar leaves hot tracking to the system.
    wrapper->repainted.clear();
    bar->SetFlat(true);
    // The same move repainted button 0 in the first step, so an empty log now comes from the flat
    // style.
    MoveTo(0);
    EXPECT_TRUE(wrapper->repainted.empty());
}

// Two departures are compared. In the first both events are still the wrapper's own and both are
// cleared. In the second one event was replaced meanwhile, so only the other is cleared.
TEST_F(ToolBarVCLWndTest, EventsAreClearedOnlyWhileTheyAreTheWrappers)
{
    ASSERT_TRUE(bar->OnAdvancedCustomDraw);
    wrapper.reset();
    EXPECT_FALSE(bar->OnAdvancedCustomDraw);
    EXPECT_FALSE(bar->OnAdvancedCustomDrawButton);
    wrapper = TacMainWnd::Create<LoggingToolBarWnd>(bar->Handle(), data.get(), nullptr, u"");
    bool mine = false;
    bar->OnAdvancedCustomDraw = [&](ui::ToolBar*, const RECT&, ui::CustomDrawStage, bool&) { mine = true; };
    wrapper.reset();
    EXPECT_TRUE(bar->OnAdvancedCustomDraw) << "someone else's handler stays";
    EXPECT_FALSE(bar->OnAdvancedCustomDrawButton);
}

// Only the notification is delivered and the button itself stays. An index kept after a real
// deletion would point at a missing or different button.
TEST_F(ToolBarVCLWndTest, DeletingTheHotButtonForgetsIt)
{
    MoveTo(2);
    ASSERT_EQ(wrapper->HotButtonIndex, 2);
    NMHDR hdr{bar->Handle(), 0, UINT(TBN_DELETINGBUTTON)};
    bar->Perform(ui::CN_NOTIFY, 0, LPARAM(&hdr));
    EXPECT_EQ(wrapper->HotButtonIndex, -1);
}

TEST_F(ToolBarVCLWndTest, AdapterOfASkinnedFormWrapsTheBarAndGivesItBack)
{
    // The fixture's own wrapper has to leave first, so that the one found on the window afterwards
    // can only come from the adapter.
    wrapper.reset();
    // The class name must be listed before the adapter is built and collects the form's controls.
    manager.lists[15].Add(u"TToolBar");
    auto* provider = new TsSkinProvider(form.get());
    provider->AfterConstruction();
    provider->Adapter = std::make_unique<TacCtrlAdapter>(provider);
    provider->Adapter->AddAllItems(nullptr);
    auto* w = dynamic_cast<TacToolBarVCLWnd*>(GetWrapper(bar->Handle()));
    ASSERT_NE(w, nullptr);
    EXPECT_NE(w->ToolBar, nullptr);
    EXPECT_TRUE(bar->OnAdvancedCustomDraw);
    // Dropping the adapter must release the wrapper as well: the window no longer has one, and
    // both events are empty while the bar lives on.
    provider->Adapter.reset();
    EXPECT_EQ(GetWrapper(bar->Handle()), nullptr);
    EXPECT_FALSE(bar->OnAdvancedCustomDraw);
    EXPECT_FALSE(bar->OnAdvancedCustomDrawButton);
}

} // namespace
} // namespace skin
