// The track halves of a form's skinned scroll bars, painted and in a drag step, over sections that
// let the background through: they show the form image at the bar's own place, with and without
// extended borders.
#include "skin/windows/test/scrollform_win32.h"

namespace skin {
namespace {

using namespace skin::testing;

TEST_F(FormScrollBars, TrackHalvesPaintedAndDraggedShowTheFormImageAtTheirPlace)
{
    // Both halves of the vertical bar let the whole background through: no border mask over them.
    TConstantSkinData& skin = manager.ConstData;
    for (const int section : {skin.IndexScrollBar1V, skin.IndexScrollBar2V})
        manager.gd[size_t(section)].Transparency = manager.gd[size_t(section)].HotTransparency = 100;
    skin.MaskScrollBar1V = skin.MaskScrollBar2V = -1;
    struct Case {
        const char* what;
        bool extended;
    } cases[] = {{"plain frame", false}, {"extended borders", true}};
    for (const Case& c : cases) {
        if (!MakeWith(c.extended, c.what))
            continue;
        HWND h = form->Handle();
        SetScrollPos(h, SB_VERT, 37, FALSE);
        TacScrollWnd* sw = provider->ListSW.get();
        ASSERT_NE(sw, nullptr) << c.what;
        const POINT origin = ImageOrigin();
        RECT window{}, v{};
        GetWindowRect(h, &window);
        sw->VertBarRect(h, v);
        OffsetRect(&v, -window.left, -window.top);
        const int arrow = GetScrollMetric(*sw->sBarVert, 0, true);
        // One point of each half: above the thumb and below it, whether painted or dragged.
        const struct {
            const char* what;
            POINT at;
        } probes[] = {{"first half", {(v.left + v.right) / 2, v.top + arrow + 2}},
                      {"second half", {(v.left + v.right) / 2, v.bottom - arrow - 3}}};
        auto expected = [&](POINT p) {
            ui::Bitmap* image = provider->SkinData()->CacheBmp();
            return image ? At(*image, p.x + origin.x, p.y + origin.y) : 0xFFFFFFFFu;
        };

        ui::Bitmap shown(window.right - window.left, window.bottom - window.top, ui::pf24bit);
        sw->PaintScrolls(h, -1, shown.Canvas().Handle());
        for (const auto& p : probes)
            EXPECT_EQ(At(shown, p.at.x, p.at.y), expected(p.at)) << c.what << ", painted: " << p.what;

        // The thumb taken 30 pixels down by the mouse: each step paints the whole bar.
        RECT screen{};
        sw->VertBarRect(h, screen);
        int length = 0, pos = 0;
        GetThumbPos(*sw->sBarVert, screen, length, pos);
        const POINT grip{(screen.left + screen.right) / 2, pos + length / 2};
        SendMessageW(h, WM_NCLBUTTONDOWN, HTVSCROLL, MAKELPARAM(grip.x, grip.y));
        SetCursorPos(grip.x, grip.y + 30);
        PostMessageW(h, WM_NULL, 0, 0);
        MSG m;
        PeekMessageW(&m, h, WM_NULL, WM_NULL, PM_REMOVE); // the message position follows the cursor
        SendMessageW(h, WM_MOUSEMOVE, 0, 0);
        EXPECT_TRUE(sw->fThumbTracking) << c.what;
        GdiFlush();
        HDC dc = GetWindowDC(h);
        for (const auto& p : probes)
            EXPECT_EQ(uint32_t(GetPixel(dc, p.at.x, p.at.y)), expected(p.at)) << c.what << ", dragged: " << p.what;
        ReleaseDC(h, dc);
        SendMessageW(h, WM_LBUTTONUP, 0, 0);
        form.reset();
        provider = nullptr;
    }
}

} // namespace
} // namespace skin
