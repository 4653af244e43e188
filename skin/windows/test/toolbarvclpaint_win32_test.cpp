// What the skinned tool bar's background leaves to others: the corners its border mask cuts show
// the parent, and an opaque child window keeps its place when the bar alone is repainted.
#include "skin/windows/test/toolbarvcl_win32.h"
#include "skin/windows/testwriters/windowtestskin.h"
#include "ui/panel.h"

namespace skin {
namespace {

using namespace skin::testing;

TEST_F(ToolBarVCLWndTest, BackgroundShowsTheParentInItsCutCornersAndLeavesOpaqueChildrenOut)
{
    // The bar's border mask with the corner pixels of every state in the key colour.
    ASSERT_GE(data->BorderIndex, 0);
    MaskData& mask = manager.ma[size_t(data->BorderIndex)];
    ASSERT_TRUE(mask.Bmp && mask.ImageCount == 3);
    auto keyed = std::make_shared<ui::Bitmap>(mask.Bmp->Width(), mask.Bmp->Height(), ui::pf24bit);
    BitBlt(keyed->Canvas().Handle(), 0, 0, keyed->Width(), keyed->Height(), mask.Bmp->Canvas().Handle(), 0, 0, SRCCOPY);
    const int cell = keyed->Width() / 3, rows = keyed->Height();
    for (int state = 0; state < 3; ++state)
        for (const POINT p : {POINT{0, 0}, POINT{cell - 1, 0}, POINT{0, rows - 1}, POINT{cell - 1, rows - 1}})
            SetPixel(keyed->Canvas().Handle(), state * cell + p.x, p.y, 0xFF00FF);
    mask.Bmp = keyed;
    constexpr uint32_t kFormColor = 0x3050F0;
    form->SetColor(ui::Color(kFormColor));

    // An opaque child window beyond the buttons.
    auto* child = new ui::Panel(form.get());
    child->SetParent(bar);
    const RECT last = bar->Buttons(2)->BoundsRect();
    child->SetBounds(last.right + 20, last.top + 2, 30, 20);
    child->SetControlStyle(child->ControlStyle() | ui::csOpaque);
    constexpr uint32_t kChildColor = 0x20C020;
    child->SetColor(ui::Color(kChildColor));
    Pump();

    // The bar alone repainted, its background anew: the child window is not.
    data->BGChanged = true;
    ValidateRect(child->Handle(), nullptr);
    RedrawWindow(bar->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    const int w = bar->Width(), h = bar->Height();
    HDC dc = GetDC(bar->Handle());
    auto at = [&](int x, int y) { return uint32_t(GetPixel(dc, x, y)); };
    const struct {
        const char* what;
        int x, y;
        uint32_t color;
    } probes[] = {
        {"top-left corner", 0, 0, kFormColor},
        {"bottom-right corner", w - 1, h - 1, kFormColor},
        {"bar beside the corner", w - 2, h - 1, WindowTestCompositeColor(wcToolBar, 0)},
        {"child", last.right + 35, last.top + 12, kChildColor},
        {"bar beyond the child", last.right + 60, last.top + 12, WindowTestCompositeColor(wcToolBar, 0)},
    };
    for (const auto& p : probes)
        EXPECT_EQ(at(p.x, p.y), p.color) << std::hex << p.what << ": " << at(p.x, p.y);
    ReleaseDC(bar->Handle(), dc);
}

} // namespace
} // namespace skin
