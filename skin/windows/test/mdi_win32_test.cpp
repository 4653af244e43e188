// Skinned MDI frames on real windows under the window test skin: the client window's wrapper and
// its life with the skin and the provider, the client's background and frame from the form image,
// the rebuild after tiling and cascading, the maximised child's icon and buttons in the frame's
// menu line with their commands, merged child menus, the icon cover of a menu loop, and the skin
// manager's broadcasts and freezing around MDI frames.
#include "skin/engine/data/command.h"
#include "skin/engine/painting/formutils.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/manager/skinengine.h"
#include "skin/engine/painting/skinnedforms.h"
#include "skin/engine/manager/tsskinmanager.h"
#include "skin/windows/wrappers/mainwnd.h"
#include "skin/windows/form/mdiform.h"
#include "skin/windows/form/mdiwnd.h"
#include "skin/windows/form/skinmenus.h"
#include "skin/windows/form/skinprovider.h"
#include "skin/windows/test/swatch_win32.h"
#include "skin/windows/testwriters/windowtestmanager_win32.h"
#include "skin/windows/testwriters/windowtestskin.h"
#include "skin/windows/startup/windowskinning.h"
#include "ui/menu.h"
#include "ui/test/uitest.h"

#include <algorithm>

namespace skin {
namespace {

using namespace skin::testing;

// Gives the pixel in COLORREF order, red in the low byte, with the top byte masked off. A pixel
// painted with RGB(0, 0, 255) therefore reads as 0xFF0000, and expected colours that may carry a
// high byte are masked the same way before comparing.
uint32_t At(ui::Bitmap& bmp, int x, int y) { return uint32_t(ui::ColorToRGB(bmp.PixelColor(x, y))) & 0xFFFFFF; }

// The midpoint rounds down: a span from 10 to 31 gives 20. It stays in the coordinates of the
// rectangle, so button rectangles give points relative to the frame window's corner, not to the
// screen.
POINT Center(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// Records the WParam of one message on its way to a window's own procedure.
class MessageLog {
public:
    // Subclasses the window on top of whatever procedure it has at this moment, so a message is
    // recorded before the skin's own handling if the skin hooked the window first.
    MessageLog(HWND wnd, UINT msg) : m_wnd(wnd), m_msg(msg)
    {
        // The property must be there before the procedure is swapped, because Proc finds its
        // object through it. The name is fixed, so a window can carry one log at a time.
        SetPropW(wnd, kProp, this);
        m_old = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc)));
    }
    // Safe to run after the window has died during the test: with no window there is neither a
    // procedure nor a property left to restore.
    ~MessageLog()
    {
        if (!IsWindow(m_wnd))
            return;
        // Only while nobody has replaced the procedure since.
        if (GetWindowLongPtrW(m_wnd, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&Proc))
            SetWindowLongPtrW(m_wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_old));
        RemovePropW(m_wnd, kProp);
    }
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;
    std::vector<WPARAM> params;

private:
    static constexpr const wchar_t* kProp = L"MDITestMessageLog";
    static LRESULT CALLBACK Proc(HWND wnd, UINT msg, WPARAM wparam, LPARAM lparam)
    {
        // Without the property the log object can't be reached, and the previous procedure is
        // known only to that object, so the default procedure answers.
        auto* self = static_cast<MessageLog*>(GetPropW(wnd, kProp));
        if (!self)
            return DefWindowProcW(wnd, msg, wparam, lparam);
        // Recorded before the message is passed on, so messages sent from inside its handling come
        // later in the list than the message that caused them.
        if (msg == self->m_msg)
            self->params.push_back(wparam);
        // The saved value may be a handle rather than a plain function address, so it has to go
        // through CallWindowProcW and must not be called directly.
        return CallWindowProcW(self->m_old, wnd, msg, wparam, lparam);
    }
    HWND m_wnd;
    UINT m_msg;
    WNDPROC m_old = nullptr;
};

// A 16 x 16 icon of one colour.
struct SolidIcon {
    // Builds the icon from a one-bit mask and a colour bitmap, both filled through one memory DC.
    // A zero mask bit means the colour pixel is shown, so the black mask makes the whole square
    // opaque.
    explicit SolidIcon(COLORREF color)
    {
        HDC screen = GetDC(nullptr);
        HBITMAP image = CreateCompatibleBitmap(screen, 16, 16);
        HBITMAP mask = CreateBitmap(16, 16, 1, 1, nullptr);
        HDC dc = CreateCompatibleDC(screen);
        HGDIOBJ old = SelectObject(dc, mask);
        PatBlt(dc, 0, 0, 16, 16, BLACKNESS); // opaque everywhere
        // Selecting the colour bitmap also takes the mask out of the DC. Both must be out of it
        // before the icon is made from them, which is why the old bitmap goes back in further
        // down.
        SelectObject(dc, image);
        HBRUSH brush = CreateSolidBrush(color);
        RECT all{0, 0, 16, 16};
        FillRect(dc, &all, brush);
        DeleteObject(brush);
        SelectObject(dc, old);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
        ICONINFO info{TRUE, 0, 0, mask, image};
        // CreateIconIndirect copies both bitmaps, so they still belong to this code and are
        // deleted right after. The icon itself is destroyed in the destructor.
        handle = CreateIconIndirect(&info);
        DeleteObject(mask);
        DeleteObject(image);
    }
    ~SolidIcon() { DestroyIcon(handle); }
    SolidIcon(const SolidIcon&) = delete;
    SolidIcon& operator=(const SolidIcon&) = delete;
    HICON handle = nullptr;
};

// Each test starts with a shown and activated MDI frame of 520 x 400 that has a provider but no
// menu and no children. Tests add those through the helpers, then drive the frame by messages and
// read the provider's state or the pixels of its image.
class MDISkinTest : public ui::test::UiTest {
protected:
    // The order matters: engine, window skinning and default manager are in place before a
    // provider is made, and the frame's window exists before the provider is attached to it.
    MDISkinTest()
    {
        InitSkinEngine();
        InitWindowSkinning();
        InitSkinCommand();
        SetDefaultManager(&manager);
        frame = std::make_unique<ui::Form>(nullptr);
        frame->SetFormStyle(ui::fsMDIForm);
        frame->SetBounds(80, 60, 520, 400);
        frame->HandleNeeded();
        provider = new TsSkinProvider(frame.get());
        provider->AfterConstruction();
        frame->Show();
        Pump();
        // Sent by hand so that the provider takes the frame for active even when the system has
        // not given the test process the foreground. Tests on button colours and activation rely
        // on FormActive.
        SendMessageW(frame->Handle(), WM_NCACTIVATE, 1, 0);
        Pump();
    }
    // The frame goes first, while the engine and manager are still there for whatever is skinned
    // on it. The default manager is cleared here because the member it points to is destroyed
    // right after this body.
    ~MDISkinTest() override
    {
        frame.reset();
        TsMenuPainter::ClearMenuInfos();
        SetDefaultManager(nullptr);
        DoneWindowSkinning();
        DoneSkinEngine();
    }

    // skinned: the child gets a provider of its own, as children of a skinned application do; with
    // items (caption and group), a main menu of them.
    ui::Form* AddChild(bool skinned = false, std::initializer_list<std::pair<const char16_t*, int>> items = {})
    {
        // The child is made with the frame as its owner and tests don't delete it. Style, bounds
        // and menu are set before the window is created.
        auto* child = new ui::Form(frame.get());
        child->SetFormStyle(ui::fsMDIChild);
        child->SetBounds(0, 0, 200, 150);
        if (items.size()) {
            auto* menu = new ui::MainMenu(child);
            for (auto [caption, group] : items)
                Top(menu, caption, group);
            child->SetMenu(menu);
        }
        if (skinned) {
            // The window is created before the provider here. The opposite order has a test of its
            // own, AChildSkinnedBeforeItsWindowIsMadeIsPreparedWhenItShows.
            child->HandleNeeded();
            (new TsSkinProvider(child))->AfterConstruction();
        }
        child->Show();
        Pump();
        return child;
    }
    // Adds a top-level item with one inner item, which makes it a popup and not a plain command.
    // Both belong to the menu's owner, the frame or the child. The group index decides where the
    // item lands when menus are merged.
    ui::MenuItem* Top(ui::MainMenu* menu, core::StringView caption, int group)
    {
        auto* item = new ui::MenuItem(menu->Owner());
        item->SetCaption(caption);
        item->SetGroupIndex(group);
        menu->Items()->Add(item);
        auto* sub = new ui::MenuItem(menu->Owner());
        sub->SetCaption(u"Inner");
        item->Add(sub);
        return item;
    }
    // The frame with a main menu of its own, its items hooked into the skinned line.
    ui::MainMenu* GiveFrameMenu()
    {
        // Groups 0 and 9 leave a gap, so a child's items with groups from 1 to 8 would merge
        // between the two. InitMenuItems must follow SetMenu, since it works on the items the
        // frame has by then.
        auto* menu = new ui::MainMenu(frame.get());
        Top(menu, u"&File", 0);
        Top(menu, u"&Window", 9);
        frame->SetMenu(menu);
        provider->InitMenuItems(true);
        Pump();
        return menu;
    }
    // The frame's image rebuilt now.
    ui::Bitmap& Image()
    {
        // The row count of -1 and the two flags discard the cached layout and picture, so
        // PaintFormCache can't reuse them. The button rectangles are laid out afresh too, which is
        // why tests call this before reading them. The bitmap belongs to the provider's skin data.
        provider->FLinesCount = -1;
        provider->MenuChanged = true;
        provider->SkinData()->BGChanged = true;
        provider->PaintFormCache();
        return *provider->SkinData()->CacheBmp();
    }
    // Takes a point relative to the corner of the whole window, borders and caption included, so
    // ClientToScreen would be wrong here. With the frame at 80, 60 the point 10, 5 becomes 90, 65.
    POINT ToScreen(POINT p)
    {
        RECT w{};
        GetWindowRect(frame->Handle(), &w);
        return POINT{p.x + w.left, p.y + w.top};
    }
    void Maximize(ui::Form* child)
    {
        // Goes through the client window, the MDI way to maximise a child, and not through
        // WM_SYSCOMMAND, so logs and tests of the child's own commands are not mixed up with the
        // preparation.
        SendMessageW(Client(), WM_MDIMAXIMIZE, WPARAM(child->Handle()), 0);
        Pump();
    }
    HWND Client() const { return frame->ClientHandle(); }
    void Broadcast(int subCode)
    {
        // LPARAM carries no type, so the pointer is converted to the base class first. A receiver
        // that casts it back to SkinManager* then gets the right address.
        ui::Message m{SM_SKINCMD, SkinWParam(subCode), LPARAM(static_cast<SkinManager*>(&manager)), 0};
        BroadcastToSkinnedForms(m);
    }

    // Declared before the frame so that it would outlive it even without the explicit reset in the
    // destructor.
    WindowTestMenuManager manager;
    std::unique_ptr<ui::Form> frame;
    // A plain pointer that the destructor leaves alone. It is null until the constructor has run,
    // and dangling in the test that deletes the provider itself.
    TsSkinProvider* provider = nullptr;
};

// Follows the wrapper through connect, reconnect, refresh and skin removal. The window's
// registered wrapper and the one held in ListSW have to be the same object at each stage.
TEST_F(MDISkinTest, TheClientWindowHasOneWrapperWhileTheSkinLasts)
{
    ASSERT_NE(Client(), nullptr);
    ASSERT_TRUE(provider->MDIForm);
    EXPECT_EQ(ProviderState().MainMDIProvider, provider);
    auto* wrapper = dynamic_cast<TacMDIWnd*>(GetWrapper(Client()));
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper, provider->MDIForm->ListSW.get());
    EXPECT_EQ(wrapper->FForm, frame.get());
    EXPECT_EQ(wrapper->MDISkinData, provider->SkinData());

    // Connecting again keeps the wrapper; a refresh replaces it, still one.
    provider->MDIForm->ConnectToClient();
    EXPECT_EQ(GetWrapper(Client()), wrapper);
    // The pointer taken above may be dead after this call, so from here on the registered wrapper
    // is compared with ListSW and no longer with the old address.
    provider->MDIForm->RefreshMDIScrolls();
    // Needed beside the next check, which two null pointers would pass as well.
    EXPECT_NE(GetWrapper(Client()), nullptr);
    EXPECT_EQ(GetWrapper(Client()), provider->MDIForm->ListSW.get());

    // The registry's broadcast reaches the client window too; the removal leaves no wrapper.
    AddChild();
    // Removing the skin takes away the wrapper and the MDIForm object, but the client window and
    // the child on it must survive.
    Broadcast(scSkinRemoved);
    EXPECT_EQ(GetWrapper(Client()), nullptr);
    EXPECT_FALSE(provider->MDIForm);
    EXPECT_TRUE(IsWindow(Client()));
    EXPECT_EQ(frame->MDIChildCount(), 1);
}

// The provider is deleted while the frame and a maximised child live on, the state in which a
// leftover hook on the client window would be called after its owner is gone.
TEST_F(MDISkinTest, FreeingTheFrameProviderClearsTheMainMDIProviderAndTheWrapper)
{
    AddChild();
    SendMessageW(Client(), WM_MDIMAXIMIZE, WPARAM(frame->MDIChildren(0)->Handle()), 0);
    ASSERT_NE(GetWrapper(Client()), nullptr);
    // The fixture's pointer dangles from here on. Nothing below uses it, and the destructor works
    // through the frame alone.
    delete provider;
    EXPECT_EQ(ProviderState().MainMDIProvider, nullptr);
    EXPECT_EQ(GetWrapper(Client()), nullptr);
    EXPECT_EQ(frame->MDIChildCount(), 1);
    EXPECT_EQ(m_errors.size(), 0u);
}

// Compares three sources of the same picture: the form image in memory, the client window as
// painted on screen, and the client window as printed.
TEST_F(MDISkinTest, TheClientsBackgroundAndFrameComeFromTheFormImage)
{
    ASSERT_NE(GetWrapper(Client()), nullptr);
    // The form image holds "MDIAREA" where the client window lies.
    const uint32_t client = kMDIAreaColor;
    ui::Bitmap& image = Image();
    RECT place{};
    MDIClientOffsetRect(provider, place);
    EXPECT_EQ(At(image, Center(place).x, Center(place).y), client);
    // The corner pixel belongs to the client area while the pixel one to its left does not, which
    // pins the place to the exact column.
    EXPECT_EQ(At(image, place.left, place.top), client);
    EXPECT_NE(At(image, place.left - 1, Center(place).y), client) << "the frame's border stays";
    // RDW_FRAME makes the non-client part repaint as well, and RDW_UPDATENOW has it all done
    // before the capture reads the pixels.
    RedrawWindow(Client(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
    auto shot = CaptureWindowDC(Client());
    // These are the sizes of the whole client window, frame included, so column 0 and column w - 2
    // are both frame pixels.
    const int w = shot->Width(), h = shot->Height();
    struct Point {
        int x, y;
    };
    // The frame's two pixels on each side, and the background inside.
    for (Point p : {Point{0, 0}, Point{1, h / 2}, Point{w / 2, h - 1}, Point{w - 2, h / 2}, Point{w / 2, h / 2},
                    Point{5, 5}})
        EXPECT_EQ(At(*shot, p.x, p.y), client) << p.x << "," << p.y;

    // Printed, the background is the same image without the edge offset.
    auto printed = CaptureByPrint(Client());
    EXPECT_EQ(At(*printed, printed->Width() / 2, printed->Height() / 2), client);

    // A maximised child covers the client: erasing paints nothing and still answers 1.
    ui::Form* child = AddChild();
    SendMessageW(Client(), WM_MDIMAXIMIZE, WPARAM(child->Handle()), 0);
    HDC dc = GetDC(Client());
    // An answer of 1 tells the system that the background is taken care of, so it does not fill it
    // with the class brush.
    EXPECT_EQ(SendMessageW(Client(), WM_ERASEBKGND, WPARAM(dc), 0), 1);
    ReleaseDC(Client(), dc);
    // A WParam of 1 stands for the whole window in place of an update region handle.
    EXPECT_EQ(SendMessageW(Client(), WM_NCPAINT, 1, 0), 1);
}

TEST_F(MDISkinTest, TheFramesFadePictureShowsItsChildrenOverTheClientsBackground)
{
    ui::Form* child = AddChild(true);
    child->SetBounds(10, 10, 160, 120);
    Pump();
    RECT frameAt{}, childAt{}, clientAt{};
    GetWindowRect(frame->Handle(), &frameAt);
    GetWindowRect(child->Handle(), &childAt);
    GetWindowRect(Client(), &clientAt);
    // The background is sampled 10 pixels in from the client's right edge. This makes sure the
    // child ends more than 20 pixels before that edge, so the sample can't hit it.
    ASSERT_LT(childAt.right + 20, clientAt.right);
    // The picture the frame fades in with.
    ui::Bitmap picture(frame->Width(), frame->Height(), ui::pf32bit);
    PaintControlToBitmap(picture, frame.get(), 0, provider, 0);
    // The child's left border, in the skin's colours.
    const uint32_t childPixel = At(picture, childAt.left + 1 - frameAt.left, Center(childAt).y - frameAt.top);
    EXPECT_TRUE(childPixel == kFormBorderColors[0] || childPixel == kFormBorderColors[1])
        << std::hex << childPixel << ": the child's border";
    EXPECT_EQ(At(picture, clientAt.right - 10 - frameAt.left, clientAt.bottom - 10 - frameAt.top), kMDIAreaColor)
        << "the client window's background beside the child";

    // Printed alone, without its child windows, the frame still shows its client window's background.
    ui::Bitmap printed(frame->Width(), frame->Height(), ui::pf24bit);
    // PRF_CHILDREN is left out on purpose: the client window is not asked to draw itself, so its
    // background has to come from the frame's own painting.
    SendMessageW(frame->Handle(), WM_PRINT, WPARAM(printed.Canvas().Handle()), PRF_CLIENT | PRF_NONCLIENT);
    EXPECT_EQ(At(printed, clientAt.right - 10 - frameAt.left, clientAt.bottom - 10 - frameAt.top), kMDIAreaColor);
}

TEST_F(MDISkinTest, AWindowlessControlBesideTheClientWindowIsPaintedOverTheFormImage)
{
    auto* band = new Swatch(frame.get());
    band->filled = 50; // the right half shows the frame
    band->SetParent(frame.get());
    band->SetAlign(ui::alTop);
    band->SetHeight(24);
    Pump();
    HWND wnd = frame->Handle();
    RECT clientAt{};
    GetWindowRect(Client(), &clientAt);
    // Two points are converted in one call, the corners of the rectangle, from screen to frame
    // client coordinates.
    MapWindowPoints(nullptr, wnd, reinterpret_cast<POINT*>(&clientAt), 2);
    ASSERT_GE(clientAt.top, 24) << "the client window lies below the control";
    const int w = frame->ClientWidth();
    // Drawn from its image (a textured section would be), rebuilt for the new layout.
    provider->SkinData()->CtrlSkinState &= ~uint16_t(1);
    // Precondition for the rest: with the lowest state bit cleared, the frame has to report that
    // it is drawn from its cached image.
    ASSERT_TRUE(provider->SkinData()->NeedsCachePaint());
    provider->SkinData()->BGChanged = true;
    // Stale pixels in the band, then the frame painted again.
    HDC dc = GetDC(wnd);
    // The band gets a colour that neither the control nor the form image is expected to have, so a
    // part left unpainted shows up in the checks below.
    const RECT bandRect{0, 0, w, 24};
    HBRUSH stale = CreateSolidBrush(0xFF00FF);
    FillRect(dc, &bandRect, stale);
    DeleteObject(stale);
    RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    EXPECT_EQ(GetPixel(dc, w / 4, 12), Swatch::kColor) << "the control";
    // The control fills its left half only, so the column at a quarter must show the control and
    // the one at three quarters the frame behind it.
    const uint32_t beside = GetPixel(dc, w * 3 / 4, 12);
    EXPECT_TRUE(beside == kFormClientColors[0] || beside == kFormClientColors[1])
        << std::hex << beside << ": the form image's client beside it";
    ReleaseDC(wnd, dc);
}

TEST_F(MDISkinTest, AChildPaintsItsFrameOnlyWhereItCanBeSeen)
{
    ui::Form* behind = AddChild(true);
    ui::Form* front = AddChild(true);
    // The maximised child covers the whole client window, so the other child is still shown as a
    // window but can't be seen.
    Maximize(front);
    auto providerOf = [](ui::Form* child) { return dynamic_cast<TsSkinProvider*>(ProviderOf(child)); };
    ASSERT_TRUE(providerOf(behind) && providerOf(front));
    ui::Bitmap printed(frame->Width(), frame->Height(), ui::pf24bit);
    struct Case {
        const char* what;
        ui::Form* child;
        UINT msg;
        bool fading;
        bool painted;
    } cases[] = {
        {"the maximised child", front, WM_NCPAINT, false, true},
        {"a child behind it", behind, WM_NCPAINT, false, false},
        {"a child behind it, printed", behind, WM_PRINT, false, false},
        {"the maximised child, printed", front, WM_PRINT, false, true},
        {"the maximised child while the frame fades in", front, WM_NCPAINT, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TsSkinProvider* p = providerOf(c.child);
        // The flag serves as a probe: painting the frame rebuilds the image and clears it, while a
        // skipped paint leaves it set.
        p->SkinData()->BGChanged = true;
        // Engine-wide state, so it is set just for the one message and put back before anything is
        // checked.
        Engine().FormAnimationActive = c.fading;
        // WParam is the target DC for WM_PRINT and 1, the whole window, for WM_NCPAINT. The print
        // flags have a meaning for WM_PRINT alone.
        SendMessageW(c.child->Handle(), c.msg,
                     c.msg == WM_PRINT ? WPARAM(printed.Canvas().Handle()) : 1, PRF_CLIENT | PRF_NONCLIENT);
        Engine().FormAnimationActive = false;
        EXPECT_EQ(!p->SkinData()->BGChanged, c.painted) << "the image is built only for a frame that is painted";
    }
}

// Covers both triggers, a child being shown and the frame being activated, each with the child
// restored and maximised. The line holds child buttons in the maximised cases only, so only there
// is a new layout expected.
TEST_F(MDISkinTest, TheFramesLineIsLaidOutAgainWhileItHoldsAMaximisedChildsButtons)
{
    GiveFrameMenu();
    ui::Form* child = AddChild(true);
    MessageLog frameNCPaints(frame->Handle(), WM_NCPAINT);
    struct Case {
        const char* what;
        bool maximised;
        HWND target;
        UINT msg;
    } cases[] = {
        {"a restored child shown", false, child->Handle(), WM_SHOWWINDOW},
        {"a maximised child shown", true, child->Handle(), WM_SHOWWINDOW},
        {"the frame activated over a restored child", false, frame->Handle(), WM_NCACTIVATE},
        {"the frame activated over a maximised child", true, frame->Handle(), WM_NCACTIVATE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sets the starting state anew for each case, since the cases alternate between restored
        // and maximised.
        SendMessageW(Client(), c.maximised ? WM_MDIMAXIMIZE : WM_MDIRESTORE, WPARAM(child->Handle()), 0);
        Pump();
        ASSERT_EQ(provider->MDIChildButtonsShown(), c.maximised);
        frameNCPaints.params.clear();
        provider->FLinesCount = 0; // a layout that must not be trusted
        // WParam 1 means shown for one message and active for the other. The message is sent
        // directly, so the child's real visibility does not change.
        SendMessageW(c.target, c.msg, 1, 0);
        EXPECT_EQ(provider->FLinesCount != 0, c.maximised) << "the line is laid out again";
        if (c.msg == WM_SHOWWINDOW)
            EXPECT_EQ(!frameNCPaints.params.empty(), c.maximised) << "and painted";
        else
            EXPECT_TRUE(provider->FormActive);
    }
}

// The provider has no window to work on when AfterConstruction runs, so its preparation has to be
// made up for once Show creates the window.
TEST_F(MDISkinTest, AChildSkinnedBeforeItsWindowIsMadeIsPreparedWhenItShows)
{
    auto* child = new ui::Form(frame.get());
    child->SetFormStyle(ui::fsMDIChild);
    child->SetBounds(0, 0, 200, 150);
    auto* childProvider = new TsSkinProvider(child);
    childProvider->AfterConstruction();
    child->Show();
    Pump();
    ASSERT_TRUE(child->HandleAllocated());
    EXPECT_TRUE(childProvider->SystemMenu) << "prepared";
    EXPECT_TRUE(childProvider->SkinData()->Skinned());
}

TEST_F(MDISkinTest, TilingAndCascadingRebuildTheFormImageAndMenuLine)
{
    AddChild();
    AddChild();
    for (auto arrange : {&ui::Form::Tile, &ui::Form::Cascade}) {
        // Frozen, so that no paint builds the image again before it is looked at.
        provider->LockFormPaint(false);
        // The flag and the row count are seeded with values other than the expected ones, so true
        // and -1 below can only come from the arranging.
        provider->SkinData()->BGChanged = false;
        provider->FLinesCount = 3;
        (frame.get()->*arrange)();
        EXPECT_TRUE(provider->SkinData()->BGChanged);
        EXPECT_EQ(provider->FLinesCount, -1);
        provider->UnlockFormPaint(false);
        // The skinned frame draws the active child's system menu itself.
        EXPECT_FALSE(GetWindowLongPtrW(frame->ActiveMDIChild()->Handle(), GWL_STYLE) & WS_SYSMENU);
    }
}

TEST_F(MDISkinTest, TheChildButtonsCommandTheActiveChild)
{
    // Without a child the commands go nowhere.
    provider->MDIForm->CloseClick();
    provider->MDIForm->MinClick();

    ui::Form* other = AddChild();
    ui::Form* child = AddChild();
    std::vector<std::string> log;
    // Both children log and refuse to close, so the log tells which one was asked and both are
    // still there for the steps after it.
    for (ui::Form* f : {other, child})
        f->OnClose = [&log, f, child](core::Object*, ui::CloseAction& action) {
            log.push_back(f == child ? "close active" : "close other");
            action = ui::caNone;
        };
    // The child shown last is the active one, and the commands below are expected to reach it and
    // leave the other alone.
    ASSERT_EQ(frame->ActiveMDIChild(), child);
    SendMessageW(Client(), WM_MDIMAXIMIZE, WPARAM(child->Handle()), 0);
    provider->MDIForm->RestoreClick();
    EXPECT_EQ(child->WindowState(), ui::wsNormal);
    provider->MDIForm->CloseClick();
    EXPECT_EQ(log, std::vector<std::string>{"close active"});
    provider->MDIForm->MinClick();
    EXPECT_EQ(child->WindowState(), ui::wsMinimized);
    EXPECT_EQ(other->WindowState(), ui::wsNormal);
}

// Checks the frame's line by geometry and by pixels. Rectangles from the system are in screen
// coordinates and are shifted by the frame's corner, while the button rectangles are already
// relative to it.
TEST_F(MDISkinTest, AMaximisedChildPutsItsIconFirstAndItsButtonsLastInTheFramesLine)
{
    GiveFrameMenu();
    SolidIcon icon(RGB(0, 0, 255));
    ui::Form* child = AddChild(true);
    child->SetIcon(icon.handle);
    EXPECT_FALSE(provider->MDIChildButtonsShown());
    Maximize(child);
    ASSERT_TRUE(IsZoomed(child->Handle()));
    ASSERT_TRUE(provider->MDIChildButtonsShown());
    ui::Bitmap& image = Image();

    // The icon in the place the system keeps for it at the line's start, the frame's items after it.
    const FormFrame f = provider->Frame();
    // The row where the menu line starts, counted from the top of the window: the border and then
    // the caption.
    const int top = PlainBorderWidth(f, false) + CaptionHeight(f, true);
    RECT slot{}, first{}, w{};
    HMENU bar = GetMenu(frame->Handle());
    // While a child is maximised the system puts the child's icon in the bar as item 0, so the
    // frame's first own item moves to position 1.
    ASSERT_TRUE(GetMenuItemRect(frame->Handle(), bar, 0, &slot));
    ASSERT_TRUE(GetMenuItemRect(frame->Handle(), bar, 1, &first));
    GetWindowRect(frame->Handle(), &w);
    const int iconX = (slot.left + slot.right) / 2 - w.left, iconY = top + provider->MenuHeight() / 2;
    EXPECT_LE(slot.right - w.left, SysBorderWidth(f, true) + provider->MenuHeight());
    // The icon is pure blue, which is 0xFF0000 in COLORREF order.
    EXPECT_EQ(At(image, iconX, iconY), 0xFF0000u);
    EXPECT_EQ(At(image, first.right - w.left - 2, (first.top + first.bottom) / 2 - w.top), kMenuItemColor & 0xFFFFFF);

    // The buttons at the line's right end: minimise, restore (the skin's "SICONNORM"), close.
    const RECT rects[] = {provider->MDIMin.Rect, provider->MDIMax.Rect, provider->MDIClose.Rect};
    EXPECT_EQ(provider->MDIButtonWidth(), kFormButtonSize);
    const int right = CaptionWidth(f) - SysBorderWidth(f, true);
    // The close button ends one pixel before the inner edge of the border. With a width of 520 and
    // a border of 8 the edge is 512, and the button's right side must be 511.
    EXPECT_EQ(rects[2].right, right - 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rects[i].right - rects[i].left, kFormButtonSize) << i;
        EXPECT_GE(rects[i].top, top) << i;
        EXPECT_LE(rects[i].bottom, top + provider->MenuHeight()) << i;
        if (i > 0) {
            // Neighbours may touch but not overlap: if the previous button's right side is 480, a
            // left side of 480 passes and 479 fails.
            EXPECT_GT(rects[i].left, rects[i - 1].right - 1) << i;
        }
    }
    ASSERT_TRUE(provider->FormActive);
    EXPECT_EQ(At(image, Center(rects[0]).x, Center(rects[0]).y), WindowTestFormButtonColor(wfbMin, 0));
    EXPECT_EQ(At(image, Center(rects[1]).x, Center(rects[1]).y), WindowTestFormButtonColor(wfbSNorm, 0));
    EXPECT_NE(At(image, Center(rects[2]).x, Center(rects[2]).y), kMenuLineColor & 0xFFFFFF);

    // Without a close mask the buttons fall back to 16 x 16.
    const int mask = provider->MDIClose.ImageIndex;
    provider->MDIClose.ImageIndex = -1;
    EXPECT_EQ(provider->MDIButtonWidth(), 16);
    EXPECT_EQ(provider->MDIButtonHeight(), 16);
    provider->MDIClose.ImageIndex = mask;

    // Restored, the buttons and the icon leave the line.
    SendMessageW(Client(), WM_MDIRESTORE, WPARAM(child->Handle()), 0);
    Pump();
    EXPECT_FALSE(provider->MDIChildButtonsShown());
    ui::Bitmap& after = Image();
    EXPECT_NE(At(after, iconX, iconY), 0xFF0000u);
}

// Plays a full click on each button: hit test, press, release, and then the system command that
// has to arrive at the child.
TEST_F(MDISkinTest, TheChildButtonsAreHitAndClickedInTheLine)
{
    GiveFrameMenu();
    ui::Form* child = AddChild(true);
    child->OnClose = [](core::Object*, ui::CloseAction& action) { action = ui::caNone; };
    MessageLog log(child->Handle(), WM_SYSCOMMAND);
    struct Case {
        // A pointer to member and not a copied rectangle, since the buttons are laid out again in
        // each round and the place must be read after that.
        TsCaptionButton TsSkinProvider::*button;
        int code;
        WPARAM command;
    } cases[] = {
        {&TsSkinProvider::MDIMax, htMDIRestore, SC_RESTORE},
        {&TsSkinProvider::MDIMin, htMDIMinimize, SC_MINIMIZE},
        {&TsSkinProvider::MDIClose, htMDIClose, SC_CLOSE},
    };
    std::vector<WPARAM> expected;
    for (const Case& c : cases) {
        // Needed in each round, because restoring and minimising take the child out of the
        // maximised state and the buttons out of the line.
        Maximize(child);
        Image();
        // Cleared after the preparation, so the first entry belongs to the click.
        log.params.clear();
        const POINT p = ToScreen(Center((provider->*c.button).Rect));
        const LPARAM at = MAKELPARAM(p.x, p.y);
        EXPECT_EQ(SendMessageW(frame->Handle(), WM_NCHITTEST, 0, at), c.code);
        SendMessageW(frame->Handle(), WM_NCLBUTTONDOWN, WPARAM(c.code), at);
        EXPECT_EQ((provider->*c.button).State, 2) << c.code;
        SendMessageW(frame->Handle(), WM_NCLBUTTONUP, WPARAM(c.code), at);
        Pump();
        ASSERT_FALSE(log.params.empty()) << c.code;
        // The system uses the low four bits of this WParam for itself, so they are masked off
        // before comparing.
        EXPECT_EQ(log.params.front() & 0xFFF0, c.command) << c.code;
        EXPECT_EQ(provider->CurrentHT, 0);
    }
    EXPECT_TRUE(IsWindow(child->Handle()));
    EXPECT_EQ(m_errors.size(), 0u);
}

// Runs the child's system commands from different starting states and checks two things apart:
// whether the frame was locked during the command, and whether begin and end update were announced
// to it. After each command all locks have to be gone.
TEST_F(MDISkinTest, ChildCommandsFreezeTheFrameAndReleaseIt)
{
    GiveFrameMenu();
    ui::Form* child = AddChild(true);
    ui::Form* other = AddChild(true);
    // The answer comes back as a bare number that holds a FormSkinProvider pointer. It is cast to
    // exactly that type first, and only then down to the concrete provider.
    auto* childProvider = dynamic_cast<TsSkinProvider*>(reinterpret_cast<FormSkinProvider*>(
        SendMessageW(child->Handle(), SM_SKINCMD, SkinWParam(scGetProvider), 0)));
    ASSERT_NE(childProvider, nullptr);
    MessageLog announced(frame->Handle(), SM_SKINCMD);
    // What the frame looks like while the child's own handling runs.
    int lockedDuring = -1;
    // OnResize runs in the middle of the command, the moment when a lock would be in force. The
    // highest count is kept; if no resize happens the value stays at -1, which counts as not
    // frozen.
    child->OnResize = [&](core::Object*) { lockedDuring = std::max(lockedDuring, provider->LockCount); };
    enum Start { Normal, Maximized, Minimized };
    struct Case {
        Start start;
        WPARAM command;
        ui::WindowState after;
        bool frozen; // the frame's painting is switched off while the command runs
        bool update; // the frame's skin state is updated around the command
    } cases[] = {
        {Normal, SC_MAXIMIZE, ui::wsMaximized, false, true},
        {Maximized, SC_RESTORE, ui::wsNormal, true, true},
        {Minimized, SC_RESTORE, ui::wsNormal, true, true},
        {Maximized, SC_MINIMIZE, ui::wsMinimized, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.command));
        // The other child was shown last and is active, so the one under test is brought forward
        // first.
        SendMessageW(Client(), WM_MDIACTIVATE, WPARAM(child->Handle()), 0);
        if (c.start == Maximized)
            Maximize(child);
        else if (c.start == Minimized)
            ShowWindow(child->Handle(), SW_MINIMIZE);
        Pump();
        // Drops what the preparation announced and counted, so the checks see the command alone.
        announced.params.clear();
        lockedDuring = -1;
        SendMessageW(child->Handle(), WM_SYSCOMMAND, c.command, 0);
        Pump();
        EXPECT_EQ(child->WindowState(), c.after);
        EXPECT_EQ(lockedDuring > 0, c.frozen);
        const auto updates = std::count(announced.params.begin(), announced.params.end(), SkinWParam(scBeginUpdate));
        EXPECT_EQ(updates > 0, c.update);
        // Nothing left locked: painting on again and the last announcement ends the update.
        EXPECT_EQ(provider->LockCount, 0);
        EXPECT_EQ(childProvider->LockCount, 0);
        EXPECT_FALSE(provider->SkinData()->FUpdating);
        EXPECT_TRUE(IsWindowVisible(frame->Handle()));
        EXPECT_TRUE(IsWindowVisible(child->Handle()));
        // Searches from the end for the last begin or end. Several pairs may be announced, but the
        // final one of them has to be an end.
        auto last = std::find_if(announced.params.rbegin(), announced.params.rend(), [](WPARAM w) {
            return w == SkinWParam(scBeginUpdate) || w == SkinWParam(scEndUpdate);
        });
        if (c.update) {
            ASSERT_NE(last, announced.params.rend());
            EXPECT_EQ(*last, SkinWParam(scEndUpdate));
        }
        if (c.after == ui::wsMaximized) {
            EXPECT_EQ(ProviderState().LastMDIChildProvider, childProvider);
            EXPECT_TRUE(provider->MDIChildButtonsShown());
        }
        if (c.after == ui::wsNormal) {
            // The skinned frame draws the child's system menu itself.
            EXPECT_FALSE(GetWindowLongPtrW(child->Handle(), GWL_STYLE) & WS_SYSMENU);
        }
    }
    // The handler refers to local variables of this test, and the child outlives them, so it is
    // taken off.
    child->OnResize = nullptr;

    // Closing the maximised child: the frame's line loses its buttons and nothing stays frozen.
    Maximize(other);
    // caFree lets the close go through and frees the form, so the pointer is not used again after
    // the command.
    other->OnClose = [](core::Object*, ui::CloseAction& action) { action = ui::caFree; };
    SendMessageW(other->Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
    Pump();
    EXPECT_EQ(frame->MDIChildCount(), 1);
    EXPECT_FALSE(provider->InMenu);
    EXPECT_FALSE(provider->SkinData()->FUpdating);
    EXPECT_EQ(provider->LockCount, 0);
    EXPECT_FALSE(provider->MDIChildButtonsShown());

    // The frame's own commands rebuild its image.
    provider->SkinData()->BGChanged = false;
    provider->FLinesCount = 3;
    SendMessageW(frame->Handle(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    // The count was seeded with 3, so 1 shows that the rows were counted again: the two short
    // items fit in one row.
    EXPECT_EQ(provider->FLinesCount, 1);
    EXPECT_TRUE(IsZoomed(frame->Handle()));
    SendMessageW(frame->Handle(), WM_SYSCOMMAND, SC_RESTORE, 0);
    Pump();
    EXPECT_EQ(m_errors.size(), 0u);
}

TEST_F(MDISkinTest, TheMinimiseButtonEndsItsUpdateAndRestorePressesOnlyWhenTheFrameMayMaximise)
{
    GiveFrameMenu();
    // A child without a provider does not end the update the button began: the click ends it.
    for (bool skinned : {false, true}) {
        ui::Form* child = AddChild(skinned);
        Maximize(child);
        Image();
        if (skinned) {
            const POINT p = ToScreen(Center(provider->MDIMin.Rect));
            const LPARAM at = MAKELPARAM(p.x, p.y);
            SendMessageW(frame->Handle(), WM_NCLBUTTONDOWN, htMDIMinimize, at);
            SendMessageW(frame->Handle(), WM_NCLBUTTONUP, htMDIMinimize, at);
        } else {
            provider->MDIButtonClick(htMDIMinimize);
        }
        Pump();
        EXPECT_EQ(child->WindowState(), ui::wsMinimized) << skinned;
        EXPECT_FALSE(provider->SkinData()->FUpdating) << skinned;
        EXPECT_EQ(provider->LockCount, 0) << skinned;
    }

    // A maximised frame may not maximise: the child's restore button does not press.
    ui::Form* child = AddChild(true);
    Maximize(child);
    // The order matters. With the frame maximised the press is refused and the child stays
    // maximised, which is the state the second round starts from; there the click goes through and
    // restores it.
    for (bool frameMaximized : {true, false}) {
        ShowWindow(frame->Handle(), frameMaximized ? SW_MAXIMIZE : SW_RESTORE);
        Pump();
        Image();
        const POINT p = ToScreen(Center(provider->MDIMax.Rect));
        const LPARAM at = MAKELPARAM(p.x, p.y);
        SendMessageW(frame->Handle(), WM_NCLBUTTONDOWN, htMDIRestore, at);
        EXPECT_EQ(provider->MDIMax.State == 2, !frameMaximized);
        // A refused press leaves no hit code behind, so the release that follows has nothing to
        // act on.
        EXPECT_EQ(provider->CurrentHT, frameMaximized ? 0 : htMDIRestore);
        SendMessageW(frame->Handle(), WM_NCLBUTTONUP, htMDIRestore, at);
        Pump();
        EXPECT_EQ(bool(IsZoomed(child->Handle())), frameMaximized);
    }
}

// The rebuild is held back only when both conditions meet, an update in progress and a maximised
// child. Each of the two later parts removes one of them.
TEST_F(MDISkinTest, TheFrameImageWaitsWhileAChildCommandHasTheMenuHalfChanged)
{
    GiveFrameMenu();
    ui::Form* child = AddChild(true);
    Maximize(child);
    Image();
    TsCommonData* data = provider->SkinData();
    data->BeginUpdate();
    data->BGChanged = true;
    provider->MenuChanged = true;
    provider->PaintFormCache();
    // Both flags must stay set when the rebuild is put off. They are what makes the next
    // PaintFormCache after EndUpdate do the work.
    EXPECT_TRUE(data->BGChanged);
    EXPECT_TRUE(provider->MenuChanged);
    data->EndUpdate();
    provider->PaintFormCache();
    EXPECT_FALSE(data->BGChanged);
    EXPECT_FALSE(provider->MenuChanged);

    // With the child restored the image is rebuilt even during an update.
    SendMessageW(Client(), WM_MDIRESTORE, WPARAM(child->Handle()), 0);
    Pump();
    data->BeginUpdate();
    data->BGChanged = true;
    provider->MenuChanged = true;
    provider->PaintFormCache();
    EXPECT_FALSE(data->BGChanged);
    data->EndUpdate();
}

// Frame groups 0, 2, 4 meet child groups 2, 3, 5. The child's group 2 replaces Frame B, 3 goes
// before Frame C with its 4, and 5 goes last, giving A, X, Y, C, Z.
TEST_F(MDISkinTest, MergedChildItemsTakeTheirGroupsPlacesInTheLine)
{
    auto* menu = new ui::MainMenu(frame.get());
    ui::MenuItem* a = Top(menu, u"Frame A", 0);
    Top(menu, u"Frame B", 2);
    ui::MenuItem* c = Top(menu, u"Frame C", 4);
    frame->SetMenu(menu);
    // Narrow enough that the three frame items fill one row at most, while the long captions of
    // the merged child items force a second one.
    frame->SetBounds(80, 60, 360, 400);
    provider->InitMenuItems(true);
    Pump();
    provider->FLinesCount = -1;
    EXPECT_EQ(provider->MenuLinesCount(), 1);

    ui::Form* child = AddChild(true, {{u"Child X replaces frame B", 2}, {u"Child Y after it", 3}, {u"Child Z after C", 5}});
    ui::MenuItem* x = child->Menu()->Items()->Items(0);
    ui::MenuItem* y = child->Menu()->Items()->Items(1);
    ui::MenuItem* z = child->Menu()->Items()->Items(2);
    // Activated, the child's menu is merged into the frame's bar.
    SendMessageW(Client(), WM_MDIACTIVATE, WPARAM(child->Handle()), 0);
    frame->MergeMDIMenus();
    Pump();
    HMENU bar = GetMenu(frame->Handle());
    const std::vector<ui::MenuItem*> order{a, x, y, c, z};
    // The child is not maximised, so no icon takes position 0 and the bar's positions match the
    // expected order directly.
    ASSERT_EQ(GetMenuItemCount(bar), int(order.size()));
    ui::Bitmap& image = Image();
    RECT w{};
    GetWindowRect(frame->Handle(), &w);
    for (size_t i = 0; i < order.size(); ++i) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_DATA;
        ASSERT_TRUE(GetMenuItemInfoW(bar, UINT(i), TRUE, &info));
        // The native item's data holds the command number of the menu item, which leads back to
        // the object whether it belongs to the frame or to the child.
        EXPECT_EQ(ui::Menu::FindCommand(UINT(info.dwItemData)), order[i]) << i;
        // Each item, the child's as well, is painted by the skinned line at its place.
        RECT r{};
        ASSERT_TRUE(GetMenuItemRect(frame->Handle(), bar, UINT(i), &r));
        EXPECT_EQ(At(image, r.right - w.left - 2, (r.top + r.bottom) / 2 - w.top), kMenuItemColor & 0xFFFFFF) << i;
    }
    // The merged items need a second row on this narrow frame: the rows count them too.
    EXPECT_GE(provider->MenuLinesCount(), 2);
}

// An item list that is not empty is not enough for a menu line: hidden items don't count, but
// visible items of the active child do.
TEST_F(MDISkinTest, AFrameWhoseOwnItemsAreHiddenShowsTheLineForItsActiveChildsItems)
{
    ui::MainMenu* menu = GiveFrameMenu();
    for (int i = 0; i < menu->Items()->Count(); ++i)
        menu->Items()->Items(i)->SetVisible(false);
    EXPECT_FALSE(provider->MenuPresent());
    ui::Form* child = AddChild(true, {{u"Child item", 1}});
    SendMessageW(Client(), WM_MDIACTIVATE, WPARAM(child->Handle()), 0);
    Pump();
    ASSERT_EQ(frame->ActiveMDIChild(), child);
    EXPECT_TRUE(provider->MenuPresent());
}

TEST_F(MDISkinTest, TheIconCoverShowsOnlyDuringAMenuLoopOverAMaximisedChild)
{
    GiveFrameMenu();
    ui::Form* child = AddChild(true);
    // The loop messages are sent alone and no menu is opened, so the test does not get stuck in a
    // modal loop.
    SendMessageW(frame->Handle(), WM_ENTERMENULOOP, 0, 0);
    EXPECT_EQ(provider->MDIIconsForm(), nullptr) << "no maximised child";
    SendMessageW(frame->Handle(), WM_EXITMENULOOP, 0, 0);

    Maximize(child);
    // Lays out the line, so that the close button has its place before the cover copies that part
    // of the image.
    Image();
    SendMessageW(frame->Handle(), WM_ENTERMENULOOP, 0, 0);
    ui::Form* cover = provider->MDIIconsForm();
    ASSERT_NE(cover, nullptr);
    EXPECT_TRUE(provider->InMenu);
    EXPECT_EQ(cover->Tag(), -98);
    EXPECT_EQ(cover->Name(), u"acMDIIcons");
    HWND h = cover->Handle();
    EXPECT_TRUE(IsWindowVisible(h));
    // The cover must not take the activation, or the frame would be drawn inactive while its menu
    // is open.
    EXPECT_NE(GetActiveWindow(), h);
    RECT r{}, fr{};
    GetWindowRect(h, &r);
    GetWindowRect(frame->Handle(), &fr);
    const FormFrame f = provider->Frame();
    // The cover is 60 pixels wide and sits against the inside of the frame's right border, at the
    // height of the menu line.
    EXPECT_EQ(r.right, fr.right - SysBorderWidth(f, false));
    EXPECT_EQ(r.right - r.left, 60);
    EXPECT_EQ(r.top, fr.top + SysBorderWidth(f, false) + CaptionHeight(f, false));
    EXPECT_EQ(r.bottom - r.top, GetSystemMetrics(SM_CYMENU) + 3);
    // It shows the skinned close button where the system would draw its own.
    UpdateWindow(h);
    auto shot = CaptureWindowDC(h);
    const POINT close = Center(provider->MDIClose.Rect);
    // The button's place is relative to the frame, the capture to the cover. With the frame at 80
    // and the cover at 532 the shift is 452, so a centre at 500 is read at column 48.
    EXPECT_EQ(At(*shot, close.x - (r.left - fr.left), close.y - (r.top - fr.top)),
              At(*provider->SkinData()->CacheBmp(), close.x, close.y));

    // The cover form is gone after this, so only its window handle, taken earlier, is still used.
    SendMessageW(frame->Handle(), WM_EXITMENULOOP, 0, 0);
    EXPECT_EQ(provider->MDIIconsForm(), nullptr);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(provider->InMenu);
}

TEST_F(MDISkinTest, TheManagersBroadcastsReachTheClientWindowAndItsFreezingSkipsChildren)
{
    ui::Form* child = AddChild(true);
    ASSERT_TRUE(std::count(SkinnedForms().begin(), SkinnedForms().end(), child));
    {
        // The block ends the log before the locking starts, so the client window has its own
        // procedure back by then.
        MessageLog log(Client(), SM_SKINCMD);
        ui::Message m{SM_SKINCMD, SkinWParam(scUpdateDone), 0, 0};
        BroadcastToSkinnedForms(m);
        EXPECT_EQ(std::count(log.params.begin(), log.params.end(), SkinWParam(scUpdateDone)), 1);
        log.params.clear();
        BroadcastToAppForms(m);
        EXPECT_GE(std::count(log.params.begin(), log.params.end(), SkinWParam(scUpdateDone)), 1);
    }
    // Frozen for a skin change: the frame stops drawing (the system hides it from painting); the
    // child, drawn inside the frame, is left alone.
    LockSkinnedForms(&manager);
    EXPECT_FALSE(GetWindowLongPtrW(frame->Handle(), GWL_STYLE) & WS_VISIBLE);
    // The style bit is read directly because IsWindowVisible also looks at the parents and would
    // answer false for the child while the frame is frozen.
    EXPECT_TRUE(GetWindowLongPtrW(child->Handle(), GWL_STYLE) & WS_VISIBLE);
    UnlockSkinnedForms(&manager, false);
    EXPECT_TRUE(GetWindowLongPtrW(frame->Handle(), GWL_STYLE) & WS_VISIBLE);
    EXPECT_TRUE(GetWindowLongPtrW(child->Handle(), GWL_STYLE) & WS_VISIBLE);
}

} // namespace
} // namespace skin
