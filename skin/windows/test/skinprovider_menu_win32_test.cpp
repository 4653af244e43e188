// The skinned form's menu line on real forms with real main menus: which forms show it, the hooking
// of the form's menus, the rows it wraps into, its painting into a form image, and the hot and
// pressed items the system draws.
#include "skin/engine/data/command.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/manager/skinengine.h"
#include "skin/engine/test/fakedwm_win32.h"
#include "skin/windows/wrappers/mainwnd.h"
#include "skin/windows/form/skinmenus.h"
#include "skin/windows/form/skinprovider.h"
#include "skin/windows/form/sysmenu.h"
#include "skin/windows/testwriters/windowtestmanager_win32.h"
#include "skin/windows/startup/windowskinning.h"
#include "ui/bitmap.h"
#include "ui/menu.h"
#include "ui/test/uitest.h"

#include <functional>

namespace skin {
namespace {

using namespace skin::testing;

// Image() fills its bitmaps with this colour, so a pixel that still reads 0x123456 was not painted
// and one that reads anything else was. It must stay different from the skin colours the tests
// expect.
constexpr COLORREF kSentinel = 0x123456;
// Drops the top byte, so a 32-bit skin colour can be compared with a pixel read back from a
// canvas: 0xFF102030 becomes 0x102030.
uint32_t Rgb(uint32_t color) { return color & 0xFFFFFF; }

// Tests add items with Top(), then call Show(), which gives the form its window and then its
// provider. After that they ask the provider directly, send messages to the window, or let
// PaintMenuLine draw into an Image() and read pixels. Items added after Show() are not in the menu
// the provider started with, which the UpdateMenu test relies on.
class MenuLineTest : public ui::test::UiTest {
protected:
    MenuLineTest()
    {
        // The engine comes up before window skinning, and the default manager is set before Show()
        // makes a provider. The menu, its items and the provider are raw pointers made with the
        // form as owner; the fixture deletes none of them itself.
        InitSkinEngine();
        InitWindowSkinning();
        SetDefaultManager(&manager);
        form = std::make_unique<ui::Form>(nullptr);
        menu = new ui::MainMenu(form.get());
    }
    ~MenuLineTest() override
    {
        // The form goes first, while the manager and the engine are still up, and the rest is
        // undone in the reverse order of the constructor. The painter's menu infos are shared by
        // the whole process, so they are cleared here or the next test would count them.
        provider = nullptr;
        form.reset();
        TsMenuPainter::ClearMenuInfos();
        SetDefaultManager(nullptr);
        DoneWindowSkinning();
        DoneSkinEngine();
    }

    // Each top item gets one child, "Inner", so tests can reach a drop-down item as Items(0) and
    // compare its hooks with those of the item on the line.
    ui::MenuItem* Top(core::StringView caption)
    {
        auto* item = new ui::MenuItem(form.get());
        item->SetCaption(caption);
        menu->Items()->Add(item);
        auto* sub = new ui::MenuItem(form.get());
        sub->SetCaption(u"Inner");
        item->Add(sub);
        return item;
    }
    // Style, bounds and menu are set before HandleNeeded, so the window already has them when the
    // provider is made. AfterConstruction is called by hand right after the constructor, and Pump
    // lets queued messages run before the test looks at anything.
    void Show(int width, ui::FormBorderStyle style = ui::bsSizeable)
    {
        form->SetBorderStyle(style);
        form->SetBounds(50, 50, width, 300);
        form->SetMenu(menu);
        form->HandleNeeded();
        provider = new TsSkinProvider(form.get());
        provider->AfterConstruction();
        form->Show();
        Pump();
    }
    // A form image of the window's size, filled with the sentinel colour.
    std::unique_ptr<ui::Bitmap> Image()
    {
        // The menu line lies outside the client area, so the image takes its size from the window
        // rectangle and its pixel (0, 0) is the window's top left corner.
        RECT w{};
        GetWindowRect(form->Handle(), &w);
        auto b = std::make_unique<ui::Bitmap>(w.right - w.left, w.bottom - w.top, ui::pf24bit);
        HBRUSH brush = CreateSolidBrush(kSentinel);
        RECT all{0, 0, b->Width(), b->Height()};
        FillRect(b->Canvas().Handle(), &all, brush);
        DeleteObject(brush);
        return b;
    }
    // The item's rectangle in window coordinates.
    RECT ItemRect(int position)
    {
        // GetMenuItemRect answers in screen coordinates. Taking off the window's origin gives the
        // coordinates of Image(): an item at x = 60 on the screen, in a window at x = 50, lies at
        // x = 10 in the image.
        RECT r{}, w{};
        GetMenuItemRect(form->Handle(), menu->Handle(), UINT(position), &r);
        GetWindowRect(form->Handle(), &w);
        OffsetRect(&r, -w.left, -w.top);
        return r;
    }
    // The y at which the first menu row starts in window coordinates: the border plus the caption
    // of the provider's current frame. Tests add multiples of MenuHeight() to it to find the later
    // rows.
    int TitleBottom() const
    {
        const FormFrame f = provider->Frame();
        return PlainBorderWidth(f, false) + CaptionHeight(f, true);
    }

    WindowTestMenuManager manager;
    std::unique_ptr<ui::Form> form;
    ui::MainMenu* menu = nullptr;
    TsSkinProvider* provider = nullptr;
};

TEST_F(MenuLineTest, TheFormsMenusAreHookedIntoThePainter)
{
    ui::MenuItem* file = Top(u"&File");
    // This menu is never assigned to the form; it only has the form as its owner. That its item
    // ends up hooked shows that owned popup menus are covered as well as the main menu.
    auto* popup = new ui::PopupMenu(form.get());
    auto* pitem = new ui::MenuItem(form.get());
    pitem->SetCaption(u"Popup item");
    popup->Items()->Add(pitem);
    Show(400);
    EXPECT_TRUE(menu->OwnerDraw());
    EXPECT_TRUE(TsMenuPainter::HasOurLineHandlers(file));
    EXPECT_TRUE(TsMenuPainter::HasOurHandlers(file->Items(0)));
    EXPECT_TRUE(TsMenuPainter::HasOurHandlers(pitem));
    EXPECT_TRUE(popup->OwnerDraw());
    // Taking the skin away gives the menus back as they were.
    provider->InitMenuItems(false);
    EXPECT_FALSE(menu->OwnerDraw());
    EXPECT_FALSE(file->HasOwnerDrawHandlers());
    EXPECT_FALSE(file->Items(0)->HasOwnerDrawHandlers());
    EXPECT_FALSE(pitem->HasOwnerDrawHandlers());
}

TEST_F(MenuLineTest, WhichFormsShowALine)
{
    ui::MenuItem* file = Top(u"File");
    Show(400);
    EXPECT_TRUE(provider->MenuPresent());
    // A row is one pixel less than the system's menu height, so a metric of 20 gives 19.
    EXPECT_EQ(provider->MenuHeight(), GetSystemMetrics(SM_CYMENU) - 1);
    file->SetVisible(false);
    EXPECT_FALSE(provider->MenuPresent()) << "no visible item";
    file->SetVisible(true);
    // The menu stays assigned and its item is visible again, so the border style alone must take
    // the line away.
    form->SetBorderStyle(ui::bsDialog);
    EXPECT_FALSE(provider->MenuPresent());
    auto image = Image();
    provider->MenuLineBmp.reset();  // the form image painted the line while it was shown
    provider->PaintMenuLine(image.get());
    EXPECT_EQ(provider->MenuLineBmp, nullptr);
    // Probes two pixels below the title, where the first row would start. The sentinel still being
    // there shows that PaintMenuLine drew nothing into the image.
    EXPECT_EQ(image->Canvas().Pixel(image->Width() / 2, TitleBottom() + 2), kSentinel);
    form->SetMenu(nullptr);
    EXPECT_FALSE(provider->MenuPresent());
    EXPECT_EQ(provider->MenuHeight(), 0);
}

TEST_F(MenuLineTest, RowsWrapAndTheClientOffsetGrowsByARowHeight)
{
    // Twelve items cannot fit into one row of a window 220 pixels wide, which forces the wrap
    // checked below.
    for (int i = 0; i < 12; ++i)
        Top(u"Item " + core::IntToStr(i));
    Show(220);
    const int rows = provider->MenuLinesCount();
    EXPECT_GE(rows, 2);
    EXPECT_EQ(provider->FLinesCount, rows);
    // A local copy of the frame, so changing its row count does not touch the provider. With 3
    // rows of 19 pixels the offset must grow by 2 * 19 = 38 over that of a single row.
    FormFrame f = provider->Frame();
    f.ExBorders = true;
    f.MenuLines = 1;
    const int one = OffsetY(f);
    f.MenuLines = rows;
    EXPECT_EQ(OffsetY(f) - one, (rows - 1) * provider->MenuHeight());

    // A wide form needs one row; RepaintMenu counts again (the form image asks at once).
    form->SetBounds(50, 50, 1200, 300);
    Pump();
    provider->RepaintMenu();
    EXPECT_EQ(provider->MenuLinesCount(), 1);
}

TEST_F(MenuLineTest, LineIsPaintedIntoTheFormImageWithItsItems)
{
    for (int i = 0; i < 8; ++i)
        Top(u"Menu " + core::IntToStr(i));
    Show(260);
    const int rows = provider->MenuLinesCount();
    ASSERT_GE(rows, 2);
    auto image = Image();
    provider->PaintMenuLine(image.get());
    ASSERT_NE(provider->MenuLineBmp, nullptr);
    EXPECT_EQ(provider->MenuLineBmp->Height(), rows * provider->MenuHeight());
    EXPECT_EQ(provider->MenuLineBmp->Width(), image->Width());
    ui::Canvas& c = image->Canvas();
    // Base for the row positions. The first probe below is taken 8 pixels from the right edge on
    // the last row, so it holds only while the items of that row end before that point.
    const int top = TitleBottom();
    // The line's section covers every row; the items lie on it in the normal "MENUITEM" state.
    EXPECT_EQ(c.Pixel(image->Width() - 8, top + rows * provider->MenuHeight() - 2), Rgb(kMenuLineColor));
    int onLaterRows = 0;
    for (int p = 0; p < 8; ++p) {
        const RECT r = ItemRect(p);
        EXPECT_EQ(c.Pixel(r.right - 2, (r.top + r.bottom) / 2), Rgb(kMenuItemColor)) << p;
        // The comparison adds 0 or 1, counting items that start on the second row or lower.
        // Without that count the colour checks could pass with all items on the first row.
        onLaterRows += r.top >= top + provider->MenuHeight();
    }
    EXPECT_GT(onLaterRows, 0);
    // The line's background was taken before the items were drawn.
    EXPECT_EQ(provider->MenuLineBmp->Canvas().Pixel(provider->MenuLineBmp->Width() - 8, 2), Rgb(kMenuLineColor));
}

TEST_F(MenuLineTest, HotAndPressedItemsTheSystemDraws)
{
    Top(u"File");
    ui::MenuItem* edit = Top(u"Edit");
    Show(400);
    auto image = Image();
    provider->PaintMenuLine(image.get());
    // Hot and selected items share one colour. The 0 in the disabled row is never compared,
    // because that row takes the else branch below.
    const struct {
        UINT state;
        bool enabled;
        uint32_t color;
    } cases[] = {
        {0, true, kMenuItemColor},
        {ODS_HOTLIGHT, true, kMenuItemHotColor},
        {ODS_SELECTED, true, kMenuItemHotColor},
        {ODS_SELECTED, false, 0}, // disabled: blended with the line, never pressed
    };
    for (const auto& c : cases) {
        edit->SetEnabled(c.enabled);
        // The enabled state has just changed, so the line is painted again before the item is
        // drawn. The item itself goes into a fresh capture, which keeps the pixels of one case out
        // of the next.
        provider->PaintMenuLine(image.get());
        auto capture = Image();
        // Builds by hand the request Windows sends for an owner-drawn menu item. The item is named
        // by its command in itemData, and wParam is 0, as it is for menus.
        DRAWITEMSTRUCT draw{};
        draw.CtlType = ODT_MENU;
        draw.itemData = edit->Command();
        draw.itemState = c.state | (c.enabled ? 0 : ODS_GRAYED);
        draw.rcItem = ItemRect(1);
        draw.hDC = capture->Canvas().Handle();
        SendMessageW(form->Handle(), WM_DRAWITEM, 0, LPARAM(&draw));
        const COLORREF at = capture->Canvas().Pixel(draw.rcItem.right - 2, (draw.rcItem.top + draw.rcItem.bottom) / 2);
        if (c.enabled) {
            EXPECT_EQ(at, Rgb(c.color)) << c.state;
        } else {
            // The exact blended colour is left open. It must only differ from the hot colour and
            // from the sentinel, which would mean that nothing was drawn.
            EXPECT_NE(at, Rgb(kMenuItemHotColor));
            EXPECT_NE(at, kSentinel);
        }
    }
}

// Closes whatever menu is up from a timer callback, so the modal loop returns.
VOID CALLBACK CloseMenu(HWND, UINT, UINT_PTR id, DWORD)
{
    // A timer made without a window repeats until it is killed by the id passed here. Left
    // running, it would tick again 100 ms later and close the next menu too early.
    KillTimer(nullptr, id);
    EndMenu();
}

TEST_F(MenuLineTest, MenusMadeAfterTheSkinAreHookedWhenTheyShowOrTheFormActivates)
{
    Top(u"File");
    Show(400);
    // The system menu is the provider's own: it is hooked as it drops.
    ASSERT_NE(provider->SystemMenu, nullptr);
    // Undoes the hooking done so far, so the true read after the drop can only come from the drop
    // itself. The timer has to be set before DropSysMenu, which does not return until the menu is
    // closed.
    provider->SystemMenu->SetOwnerDraw(false);
    SetTimer(nullptr, 0, 100, CloseMenu);
    provider->DropSysMenu(100, 100);
    EXPECT_TRUE(provider->SystemMenu->OwnerDraw());
    EXPECT_TRUE(TsMenuPainter::HasOurHandlers(provider->SystemMenu->Items()->Items(0)));
    // A context menu that belongs to no form component is hooked when it is asked for.
    ui::PopupMenu context(nullptr);
    auto* item = new ui::MenuItem(&context);
    item->SetCaption(u"Context item");
    context.Items()->Add(item);
    form->SetPopupMenu(&context);
    SetTimer(nullptr, 0, 100, CloseMenu);
    SendMessageW(form->Handle(), WM_CONTEXTMENU, WPARAM(form->Handle()), MAKELPARAM(100, 100));
    EXPECT_TRUE(context.OwnerDraw());
    EXPECT_TRUE(TsMenuPainter::HasOurHandlers(item));
    // The context menu is a local variable and the form outlives it, so the form must let go of it
    // before the test ends.
    form->SetPopupMenu(nullptr);
    // A popup menu of the form made after it was skinned is hooked at its next activation.
    auto* later = new ui::PopupMenu(form.get());
    auto* laterItem = new ui::MenuItem(form.get());
    laterItem->SetCaption(u"Later item");
    later->Items()->Add(laterItem);
    EXPECT_FALSE(later->OwnerDraw());
    SendMessageW(form->Handle(), WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_TRUE(later->OwnerDraw());
    EXPECT_TRUE(TsMenuPainter::HasOurHandlers(laterItem));
}

TEST_F(MenuLineTest, TheWindowMenuIsRebuiltForColoursSkinRefreshesAndTheFirstFramePaintOrPrint)
{
    Top(u"File");
    Show(400);
    HWND h = form->Handle();
    // Each cause has to replace the window's menu, which shows as a new HMENU from GetMenu, and
    // leave MenusInitialized set.
    struct Case {
        const char* what;
        std::function<void()> cause;
    } cases[] = {
        {"system colours", [&] { SendMessageW(h, WM_SYSCOLORCHANGE, 0, 0); }},
        {"skin refresh", [&] { SendAcMessage(h, scSkinRefresh, LPARAM(static_cast<SkinManager*>(&manager))); }},
        {"first frame paint",
         [&] {
             // Show() has already painted the frame once, so the flag is cleared to return to the
             // state before the first painting.
             provider->MenusInitialized = false;
             SendMessageW(h, WM_NCPAINT, 0, 0);
         }},
        {"a print before the first frame paint",
         [&] {
             provider->MenusInitialized = false;
             ui::Bitmap picture(form->Width(), form->Height());
             SendMessageW(h, WM_PRINT, WPARAM(picture.Canvas().Handle()), PRF_CLIENT | PRF_NONCLIENT);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HMENU before = GetMenu(h);
        c.cause();
        EXPECT_NE(GetMenu(h), before);
        EXPECT_TRUE(provider->MenusInitialized);
    }
}

TEST_F(MenuLineTest, ANewSkinDropsTheMenuBackgroundsOfTheOldOne)
{
    ui::MenuItem* file = Top(u"File");
    Show(400);
    // Puts an entry into the cache first; the assertion after it makes sure that the zero at the
    // end means entries were dropped.
    manager.Painter()->GetMenuInfo(file->Items(0), 120, 60, nullptr);
    ASSERT_GT(TsMenuPainter::MenuInfoCount(), 0u);
    SendAcMessage(form->Handle(), scSkinLoaded, LPARAM(static_cast<SkinManager*>(&manager)));
    EXPECT_EQ(TsMenuPainter::MenuInfoCount(), 0u);
}

TEST_F(MenuLineTest, UnderCompositionTheLineIsOwnerDrawnAgainAtEachImage)
{
    ui::MenuItem* file = Top(u"File");
    Show(400);
    for (bool composition : {false, true}) {
        SCOPED_TRACE(composition ? "composition" : "no composition");
        test::FakeDwm dwm(composition);
        // The system redrew the bar itself and forgot the line's handlers.
        file->OnAdvancedDrawItem = nullptr;
        file->OnMeasureItem = nullptr;
        auto image = Image();
        provider->PaintMenuLine(image.get());
        EXPECT_EQ(TsMenuPainter::HasOurLineHandlers(file), composition);
    }
}

TEST_F(MenuLineTest, UpdateMenuRebuildsTheWindowMenuOnlyWithItems)
{
    Show(400);
    EXPECT_FALSE(provider->UpdateMenu()) << "no items";
    Top(u"File");
    HMENU before = GetMenu(form->Handle());
    EXPECT_TRUE(provider->UpdateMenu());
    EXPECT_NE(GetMenu(form->Handle()), before);
    EXPECT_TRUE(provider->MenuChanged);
}

TEST_F(MenuLineTest, UpdateMenuIsNotReenteredFromTheMessagesItCauses)
{
    Top(u"File");
    Show(400);
    // Giving the window its new menu sends it messages; one of them asks for another update.
    bool outer = false, asked = false, innerResult = true;
    // Kept so that it can be put back at the end: the replacement refers to local variables of
    // this test, and the form lives on after they are gone.
    ui::WndMethod inner = form->WindowProc();
    form->SetWindowProc([&](ui::Message& m) {
        // Only the first message that arrives during the outer call asks again, so there is
        // exactly one nested update. innerResult starts as true, so the false expected later must
        // come from that call.
        if (outer && !asked) {
            asked = true;
            innerResult = provider->UpdateMenu();
        }
        inner(m);
    });
    outer = true;
    EXPECT_TRUE(provider->UpdateMenu());
    outer = false;
    EXPECT_TRUE(asked);
    EXPECT_FALSE(innerResult);
    // Once it has returned the next update runs again.
    EXPECT_TRUE(provider->UpdateMenu());
    form->SetWindowProc(inner);
}

} // namespace
} // namespace skin
