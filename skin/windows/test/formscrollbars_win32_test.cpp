// The skinned scroll bars of a form that scrolls its client area, under a form skin provider: what
// lies behind them (the corner square, a dimmed bar) comes from the form image at the bars' own
// place, with and without extended borders.
#include "skin/engine/painting/formutils.h"
#include "skin/windows/test/scrollform_win32.h"
#include "skin/windows/testwriters/windowtestskin.h"

#include <cstdlib>

namespace skin {
namespace {

using namespace skin::testing;

BOOL WINAPI UnavailableBar(HWND, LONG, PSCROLLBARINFO info)
{
    info->rgstate[0] = STATE_SYSTEM_UNAVAILABLE;
    return TRUE;
}

// background + 0.4 × (bar - background), per channel, within rounding.
bool IsDimmed(uint32_t got, uint32_t bar, uint32_t background)
{
    for (int shift = 0; shift < 24; shift += 8) {
        const int b = int(bar >> shift & 0xFF), g = int(background >> shift & 0xFF);
        if (std::abs(int(got >> shift & 0xFF) - (g + (b - g) * 2 / 5)) > 2)
            return false;
    }
    return true;
}

TEST_F(FormScrollBars, CornerAndDimmedBarShowTheFormImageAtTheirPlace)
{
    struct Case {
        const char* what;
        bool extended;
    } cases[] = {{"plain frame", false}, {"extended borders", true}};
    for (const Case& c : cases) {
        WindowSkinningApi().GetScrollBarInfo = nullptr;
        if (!MakeWith(c.extended, c.what))
            continue;
        HWND h = form->Handle();
        TacScrollWnd* sw = provider->ListSW.get();
        ASSERT_NE(sw, nullptr) << c.what;
        ASSERT_TRUE(sw->sBarHorz->fScrollVisible && sw->sBarVert->fScrollVisible) << c.what;
        ASSERT_EQ(provider->BorderForm() != nullptr, c.extended) << c.what;
        const POINT origin = ImageOrigin();
        RECT window{}, v{}, hb{};
        GetWindowRect(h, &window);
        sw->VertBarRect(h, v);
        sw->HorzBarRect(h, hb);
        OffsetRect(&v, -window.left, -window.top);
        OffsetRect(&hb, -window.left, -window.top);
        const int arrow = GetScrollMetric(*sw->sBarVert, 0, true);

        auto paint = [&] {
            auto bmp = std::make_unique<ui::Bitmap>(window.right - window.left, window.bottom - window.top,
                                                    ui::pf24bit);
            sw->PaintScrolls(h, -1, bmp->Canvas().Handle());
            return bmp;
        };
        // The corner square, away from its grip.
        const POINT corner{v.left + 1, hb.top + 1};
        auto shown = paint();
        ui::Bitmap* image = provider->SkinData()->CacheBmp();
        ASSERT_NE(image, nullptr) << c.what;
        EXPECT_EQ(At(*shown, corner.x, corner.y), At(*image, corner.x + origin.x, corner.y + origin.y)) << c.what;

        // A bar that cannot scroll is blended toward the image under it: at its outer edge too.
        WindowSkinningApi().GetScrollBarInfo = UnavailableBar;
        const POINT track{v.right - 2, v.bottom - arrow - 3};
        auto dimmed = paint();
        image = provider->SkinData()->CacheBmp();
        const uint32_t under = At(*image, track.x + origin.x, track.y + origin.y);
        EXPECT_TRUE(IsDimmed(At(*dimmed, track.x, track.y), WindowTestColor(wtBar2V, 0), under))
            << c.what << ": got " << std::hex << At(*dimmed, track.x, track.y) << " over " << under;
        form.reset();
        provider = nullptr;
    }
}

} // namespace
} // namespace skin
