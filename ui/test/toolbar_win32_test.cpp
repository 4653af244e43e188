// The tool bar on a real form: its buttons reach the system window with their styles and states,
// and the two custom-draw events paint the bar and its buttons in place of the system.
#include "ui/test/uitest.h"
#include "ui/imagelist.h"
#include "ui/toolbar.h"

#include <commctrl.h>

namespace ui::test {
namespace {

// Puts a tool bar on a shown form and compares what the wrapper reports with what the system
// window answers to toolbar messages. The constructor builds form and bar and shows the form, so
// tests work on a live window. Painting is checked through PixelOf, which forces a repaint and
// reads one pixel back, and that repaint is also what brings in the custom-draw events.
class ToolBarTest : public UiTest {
protected:
    ToolBarTest()
    {
        form = std::make_unique<Form>(nullptr);
        form->SetBounds(100, 100, 300, 150);
        bar = new ToolBar(form.get());
        bar->SetParent(form.get());
        bar->SetButtonSize(40, 30);
        form->Show();
    }
    COLORREF PixelOf(int x, int y)
    {
        // RDW_UPDATENOW paints before the call returns; without it the pixel could be read before
        // the custom-draw events had run.
        RedrawWindow(bar->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        HDC dc = GetDC(bar->Handle());
        const COLORREF c = GetPixel(dc, x, y);
        ReleaseDC(bar->Handle(), dc);
        return c;
    }

    std::unique_ptr<Form> form;
    // Owned by the form passed to its constructor, so it is not deleted here.
    ToolBar* bar = nullptr;
};

TEST_F(ToolBarTest, ButtonsReachTheSystemWindowWithStyleAndState)
{
    struct Case {
        ToolButtonStyle style;
        BYTE nativeStyle;
    } cases[] = {{tbsButton, BTNS_BUTTON}, {tbsCheck, BTNS_CHECK}, {tbsDropDown, BTNS_DROPDOWN}, {tbsSeparator, BTNS_SEP}};
    for (const Case& c : cases)
        bar->AddButton(u"", c.style, 0);
    bar->Buttons(0)->SetEnabled(false);
    bar->Buttons(1)->SetDown(true);
    HWND h = bar->Handle();
    ASSERT_EQ(SendMessageW(h, TB_BUTTONCOUNT, 0, 0), 4);
    for (int i = 0; i < 4; ++i) {
        TBBUTTON b{};
        ASSERT_TRUE(SendMessageW(h, TB_GETBUTTON, WPARAM(i), LPARAM(&b)));
        // The low four bits hold the separator, check, group and drop-down flags; the mask leaves
        // out layout flags such as BTNS_AUTOSIZE.
        EXPECT_EQ(b.fsStyle & 0x0F, cases[i].nativeStyle) << i;
        // The native button carries a pointer to its ToolButton, which is how a system message can
        // be traced back to the object.
        EXPECT_EQ(reinterpret_cast<ToolButton*>(b.dwData), bar->Buttons(i));
        EXPECT_EQ(bar->Buttons(i)->Index(), i);
    }
    // TB_GETSTATE takes a command identifier, not a position, so these two checks rely on button i
    // having the identifier i.
    EXPECT_EQ(SendMessageW(h, TB_GETSTATE, 0, 0) & TBSTATE_ENABLED, 0);
    EXPECT_NE(SendMessageW(h, TB_GETSTATE, 1, 0) & TBSTATE_CHECKED, 0);
    const RECT r = bar->Buttons(1)->BoundsRect();
    EXPECT_EQ(r.right - r.left, 40);
    EXPECT_EQ(bar->ButtonAt(r.left + 2, r.top + 2), bar->Buttons(1));
    EXPECT_EQ(bar->ButtonAt(-5, -5), nullptr);
    // Four buttons have the indexes 0 to 3. An index past the end raises, whereas a point outside
    // the buttons gives null.
    EXPECT_THROW(bar->Buttons(4), core::EListError);
}

// The bar's window holds the list's system handle: a list that gets a new handle or is freed must
// not leave the window painting from a destroyed one.
TEST_F(ToolBarTest, TheBarFollowsItsImageListsNewHandleAndForgetsAFreedList)
{
    // The form owns both lists, but they are deleted early below to see the bar let go of them.
    auto* images = new ImageList(form.get(), 16, 16);
    auto* hot = new ImageList(form.get(), 16, 16);
    bar->SetImages(images);
    bar->SetHotImages(hot);
    bar->AddButton(u"", tbsButton, 0);
    HWND h = bar->Handle();
    EXPECT_EQ(HIMAGELIST(SendMessageW(h, TB_GETIMAGELIST, 0, 0)), images->Handle());

    images->SetSize(24, 24);  // a new system list replaces the old one
    EXPECT_EQ(HIMAGELIST(SendMessageW(h, TB_GETIMAGELIST, 0, 0)), images->Handle());

    delete images;
    EXPECT_EQ(bar->Images(), nullptr);
    // Clearing the bar's pointer is not enough: the window keeps a handle of its own, which has to
    // be reset as well.
    EXPECT_EQ(HIMAGELIST(SendMessageW(h, TB_GETIMAGELIST, 0, 0)), nullptr);
    delete hot;
    EXPECT_EQ(bar->HotImages(), nullptr);
    // Paints once with both lists gone, which would fail here if the window still used a destroyed
    // handle.
    RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    bar->AddButton(u"", tbsButton, 0);  // updates the buttons without a list
    EXPECT_EQ(SendMessageW(h, TB_BUTTONCOUNT, 0, 0), 2);

    // A list set aside stops reaching the bar.
    auto* first = new ImageList(form.get(), 16, 16);
    auto* second = new ImageList(form.get(), 16, 16);
    bar->SetImages(first);
    bar->SetImages(second);
    // The replaced list gets a new handle. If the bar still listened to it, the window would be
    // switched away from the second list.
    first->SetSize(32, 32);
    EXPECT_EQ(HIMAGELIST(SendMessageW(h, TB_GETIMAGELIST, 0, 0)), second->Handle());
    // Freeing a list that is no longer in use must not clear the current one.
    delete first;
    EXPECT_EQ(bar->Images(), second);
}

TEST_F(ToolBarTest, CustomDrawEventsPaintTheBarAndEachButton)
{
    bar->AddButton(u"", tbsButton);
    bar->AddButton(u"", tbsCheck);
    bar->Buttons(1)->SetDown(true);
    // The state is stored by value, because the event gets it as a reference that belongs to the
    // drawing in progress.
    std::vector<std::pair<ToolButton*, CustomDrawState>> drawn;
    int backgrounds = 0;
    bar->OnAdvancedCustomDraw = [&](ToolBar* sender, const RECT& rect, CustomDrawStage stage, bool& defaultDraw) {
        ++backgrounds;
        EXPECT_EQ(stage, cdPrePaint);
        // A COLORREF has blue in the high byte, 0x00BBGGRR, so 0xFF0000 is blue and not red.
        HBRUSH blue = CreateSolidBrush(0xFF0000);
        FillRect(sender->Canvas().Handle(), &rect, blue);
        DeleteObject(blue);
        // Tells the bar that the background is done; left true, the system's own drawing would
        // follow.
        defaultDraw = false;
    };
    bar->OnAdvancedCustomDrawButton = [&](ToolBar* sender, ToolButton* button, CustomDrawState& state,
                                          CustomDrawStage, ToolBarDrawFlags&, bool& defaultDraw) {
        drawn.push_back({button, state});
        // The first is ours, the second the system's.
        if (button->Index() == 0) {
            const RECT r = button->BoundsRect();
            HBRUSH green = CreateSolidBrush(0x00FF00);
            FillRect(sender->Canvas().Handle(), &r, green);
            DeleteObject(green);
            defaultDraw = false;
        }
    };
    const RECT first = bar->Buttons(0)->BoundsRect();
    // This call triggers the painting, so the checks on backgrounds and drawn have to come after
    // it.
    EXPECT_EQ(PixelOf((first.left + first.right) / 2, (first.top + first.bottom) / 2), COLORREF(0x00FF00));
    // Three pixels from the right edge lies beyond the two 40-pixel buttons, where the blue
    // background shows.
    EXPECT_EQ(PixelOf(bar->Width() - 3, 3), COLORREF(0xFF0000));
    EXPECT_GE(backgrounds, 1);
    // A lower bound, since the window may paint more than once; the first two entries must still
    // come in button order.
    ASSERT_GE(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].first, bar->Buttons(0));
    EXPECT_EQ(drawn[1].first, bar->Buttons(1));
    EXPECT_NE(drawn[1].second & cdsChecked, 0u);
    EXPECT_FALSE(bar->Canvas().HandleAllocated()) << "the canvas is unbound after drawing";
}

} // namespace
} // namespace ui::test
