// Owner-drawn combo boxes on a real form: the system asks for each item through WM_DRAWITEM, which
// reaches OnDrawItem with the combo's canvas bound to the item's DC.
#include "ui/combobox.h"
#include "ui/test/uitest.h"

#include <vector>

namespace ui::test {
namespace {

// Shows a form with a fixed-height owner-drawn combo whose second item is chosen, forces a repaint
// and checks the result from two sides. The handler records the index and state of each call and
// fills the item green; a pixel read back from the window then proves that the fill reached the
// screen.
TEST_F(UiTest, OwnerDrawnComboDrawsItsItemsThroughTheEvent)
{
    auto form = std::make_unique<Form>(nullptr);
    form->SetBounds(100, 100, 300, 200);
    auto* combo = new ComboBox(form.get());
    combo->SetParent(form.get());
    combo->SetStyle(csOwnerDrawFixed);
    combo->SetBounds(10, 10, 150, 24);
    combo->Items().Add(u"first");
    combo->Items().Add(u"second");
    combo->SetItemIndex(1);
    struct Drawn {
        int index;
        OwnerDrawState state;
    };
    std::vector<Drawn> drawn;
    combo->OnDrawItem = [&](WinControl* control, int index, const RECT& rect, OwnerDrawState state) {
        drawn.push_back({index, state});
        HBRUSH green = CreateSolidBrush(0x00FF00);
        FillRect(static_cast<ComboBox*>(control)->Canvas().Handle(), &rect, green);
        DeleteObject(green);
    };
    form->Show();
    EXPECT_NE(GetWindowLongW(combo->Handle(), GWL_STYLE) & CBS_OWNERDRAWFIXED, 0);
    // RDW_UPDATENOW has the window painted before the call returns, so the handler has run by the
    // next line without a message loop.
    RedrawWindow(combo->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.back().index, 1);
    EXPECT_NE(drawn.back().state & odComboBoxEdit, 0u);
    COMBOBOXINFO info{};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetComboBoxInfo(combo->Handle(), &info));
    HDC dc = GetDC(combo->Handle());
    const COLORREF face = GetPixel(dc, info.rcItem.left + 4, (info.rcItem.top + info.rcItem.bottom) / 2);
    ReleaseDC(combo->Handle(), dc);
    EXPECT_EQ(face, COLORREF(0x00FF00));
    // The canvas is bound to the item's DC just for the event; afterwards it must hold no handle.
    EXPECT_FALSE(combo->Canvas().HandleAllocated());
    EXPECT_EQ(combo->ItemIndex(), 1);
}

} // namespace
} // namespace ui::test
