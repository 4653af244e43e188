// Frame bar, scroll box, splitter, glyph list and shell folder support on real windows.
#include "skin/controls/button.h"
#include "skin/controls/framebar.h"
#include "ui/application.h"
#include "ui/label.h"
#include "ui/menu.h"
#include "skin/controls/glyphs.h"
#include "skin/controls/shellfolder.h"
#include "skin/controls/splitter.h"
#include "ui/test/uitest.h"

namespace skin {
namespace {

using ui::test::UiTest;

// Exercises the frame bar on a real form, along with the scroll box, splitter, button glyphs and
// shell folders. The bar lays titles out from top to bottom and opens a frame under a title, over
// several passes if animated. Two hooks make this visible to the tests: one receives the length of
// each pause between passes, the other is called for titles as they are walked. Positions are
// worked out from the bar's work rectangle, with titles 28 high and 2 pixels between parts. Tests
// that replace a hook or the window procedure with one using their own locals take it out again
// when that matters after the test body.
class FrameBarTest : public UiTest {
protected:
    FrameBarTest()
    {
        InitSkinControls();
        form->SetClientSize(400, 420);
        form->Show();
        bar = new TsFrameBar(form.get());
        bar->SetParent(form.get());
        bar->SetPauseHook([this](unsigned ms) { pauses.push_back(ms); });
    }
    ~FrameBarTest() override { DoneSkinControls(); }

    // Adds a title whose frame is made only when it is first needed. The height is captured by
    // value because the handler runs long after this call has returned, and the new frame is
    // handed back through the reference parameter.
    TsTitleItem* AddItem(const char16_t* caption, int frameHeight)
    {
        TsTitleItem* item = bar->Items().Add();
        item->SetCaption(caption);
        item->OnCreateFrame = [this, frameHeight](core::Object*, TFrame*& frame) {
            frame = new TFrame(form.get());
            frame->SetHeight(frameHeight);
            ++framesMade;
        };
        return item;
    }

    std::unique_ptr<ui::Form> form{new ui::Form()};
    TsFrameBar* bar = nullptr;
    std::vector<unsigned> pauses;
    int framesMade = 0;
};

TEST_F(FrameBarTest, NewBarAndTitleButtonNames)
{
    EXPECT_EQ(bar->Align(), ui::alLeft);
    EXPECT_EQ(bar->TitleHeight(), 28);
    EXPECT_TRUE(bar->Animation());
    EXPECT_FALSE(bar->AllowAllClose());
    EXPECT_FALSE(bar->AllowAllOpen());
    EXPECT_EQ(bar->BarBorderWidth(), 2);
    EXPECT_EQ(bar->SkinData()->SkinSection(), u"BAR");
    EXPECT_EQ(SendAcMessage(bar->Handle(), scIsSkinAware, 0), 1);
    auto* a = AddItem(u"魔兽世界", 100);
    auto* b = AddItem(u"反恐精英", 100);
    EXPECT_EQ(a->TitleButton->Name(), u"sTitleButton1");
    EXPECT_EQ(b->TitleButton->Name(), u"sTitleButton2");
    EXPECT_EQ(a->TitleButton->Caption(), u"魔兽世界");
    EXPECT_EQ(a->TitleButton->SkinData()->SkinSection(), u"BARTITLE");
    EXPECT_EQ(a->TitleButton->TitleItem, a);
    EXPECT_EQ(a->TitleButton->Alignment(), ui::taLeftJustify);
    EXPECT_EQ(a->TitleButton->Margin(), 5);
    EXPECT_EQ(a->TitleButton->Spacing(), 8);
    bar->Items().Delete(0);
    auto* c = AddItem(u"星际争霸", 100);
    // The number 1 was freed by deleting the first title, so the new one takes it although it
    // stands last in the bar.
    EXPECT_EQ(c->TitleButton->Name(), u"sTitleButton1");
    // Titles stack from the work rectangle's top.
    RECT work = bar->WorkRect();
    EXPECT_EQ(b->TitleButton->Top(), work.top);
    // A closed title takes its height of 28 plus a gap of 2, so the second one starts 30 below the
    // first.
    EXPECT_EQ(c->TitleButton->Top(), work.top + 28 + 2);
    EXPECT_EQ(b->TitleButton->Width(), work.right - work.left);
}

// Names must be unique among the bar's components, whatever their case, and the numbers fill gaps
// from 1 upwards. With 2 held by the frame, four titles get 1, 3, 4 and 5.
TEST_F(FrameBarTest, TitleNamesTakeTheSmallestFreeNumber)
{
    // Another component of the bar holds the second name, in other letters.
    auto* other = new TFrame(bar);
    other->SetName(u"STITLEBUTTON2");
    std::vector<TsTitleItem*> items;
    for (int i = 0; i < 4; ++i)
        items.push_back(AddItem(u"x", 10));
    auto names = [&] {
        std::vector<core::String> out;
        for (int i = 0; i < bar->Items().Count(); ++i)
            out.push_back(bar->Items()[i]->TitleButton->Name());
        return out;
    };
    EXPECT_EQ(names(), (std::vector<core::String>{u"sTitleButton1", u"sTitleButton3", u"sTitleButton4", u"sTitleButton5"}));
    // Takes out the title numbered 4, and the foreign holder of 2 goes next. The three titles
    // added afterwards get 2, 4 and 6 in turn, while the remaining ones keep their names.
    bar->Items().Delete(2);
    delete other;
    for (int i = 0; i < 3; ++i)
        AddItem(u"x", 10);
    EXPECT_EQ(names(), (std::vector<core::String>{u"sTitleButton1", u"sTitleButton3", u"sTitleButton5", u"sTitleButton2",
                                                  u"sTitleButton4", u"sTitleButton6"}));
    bar->Items().Clear();
    EXPECT_EQ(AddItem(u"x", 10)->TitleButton->Name(), u"sTitleButton1");
}

TEST_F(FrameBarTest, TitlesAddedInAnUpdateAreLaidOutOnceAtItsEnd)
{
    int arrangements = 0;
    // Makes the window before the procedure is replaced, so that messages of its creation are not
    // counted.
    bar->Handle();
    ui::WndMethod own = bar->WindowProc();
    bar->SetWindowProc([&](ui::Message& message) {
        // An arrangement switches redrawing off once at its start, so these messages count the
        // arrangements.
        if (message.Msg == WM_SETREDRAW && message.WParam == FALSE)
            ++arrangements;
        own(message);
    });
    // Without the bracket each new title lays the bar out again.
    AddItem(u"before", 50);
    AddItem(u"before", 50);
    EXPECT_EQ(arrangements, 2);

    arrangements = 0;
    TsTitles& titles = bar->Items();
    titles.BeginUpdate();
    // Opened twice on purpose: the first EndUpdate only leaves the inner bracket and must not lay
    // anything out.
    titles.BeginUpdate();
    titles.Clear();
    TsTitleItem* a = AddItem(u"A", 50);
    AddItem(u"B", 50);
    TsTitleItem* c = AddItem(u"C", 50);
    // Removes B before it was ever placed, so only A and C are there to be laid out at the end.
    titles.Delete(1);
    a->SetVisible(false);
    a->SetVisible(true);
    titles.EndUpdate();
    EXPECT_EQ(arrangements, 0);
    EXPECT_EQ(c->TitleButton->Parent(), nullptr) << "not placed yet";
    titles.EndUpdate();
    EXPECT_EQ(arrangements, 1);
    EXPECT_FALSE(titles.Updating());
    const RECT work = bar->WorkRect();
    EXPECT_EQ(a->TitleButton->Parent(), bar);
    EXPECT_EQ(a->TitleButton->Top(), work.top);
    EXPECT_EQ(c->TitleButton->Parent(), bar);
    EXPECT_EQ(c->TitleButton->Top(), work.top + 28 + 2);
    EXPECT_EQ(c->TitleButton->Width(), work.right - work.left);
    // Two closed titles take 2 * 30 = 60 pixels, followed by 2 + 2 at the end. B must leave no
    // room behind.
    EXPECT_EQ(bar->VertScrollBar().Range(), work.top + 2 * (28 + 2) + 2 + 2);
    // An unbalanced end changes nothing.
    titles.EndUpdate();
    EXPECT_EQ(arrangements, 1);
    // The lambda refers to locals of this test, while the bar lives until the form goes. The bar's
    // own procedure has to be back before then.
    bar->SetWindowProc(nullptr);
}

TEST_F(FrameBarTest, ResizingSetsTheTitleWidthsAndRepaintsTheFrame)
{
    TsTitleItem* item = AddItem(u"A", 40);
    int frameRepaints = 0;
    bool sizing = false;
    ui::WndMethod own = bar->WindowProc();
    bar->SetWindowProc([&](ui::Message& message) {
        if (message.Msg == WM_NCPAINT && sizing)
            ++frameRepaints;
        // Marks the outermost WM_SIZE only, so a size message nested in it does not clear the flag
        // too early. Frame paints count only while the flag is set, which ties them to the
        // resizing.
        const bool outer = message.Msg == WM_SIZE && !sizing;
        if (outer)
            sizing = true;
        own(message);
        if (outer)
            sizing = false;
    });
    bar->SetWidth(bar->Width() + 30);
    const RECT work = bar->WorkRect();
    EXPECT_EQ(item->TitleButton->Width(), work.right - work.left);
    EXPECT_GE(frameRepaints, 1);
    bar->SetWindowProc(nullptr);
}

// Records where it was asked to show instead of showing.
class RecordingMenu : public ui::PopupMenu {
public:
    using ui::PopupMenu::PopupMenu;
    std::vector<POINT> shown;
    // Does not call the base, whose menu would run a message loop of its own and hold up the test
    // until it was closed.
    void Popup(int x, int y) override { shown.push_back({x, y}); }
};

TEST_F(FrameBarTest, TitleMenusShowOnARightClickAreCopiedAndForgottenWhenFreed)
{
    bar->SetAnimation(false);
    auto* menu = new RecordingMenu(form.get());
    TsTitleItem* a = AddItem(u"A", 40);
    TsTitleItem* b = AddItem(u"B", 40);
    a->SetPopupMenu(menu);
    EXPECT_EQ(a->TitleButton->PopupMenu(), menu);
    // Copies the caption and the menu, so B is called "A" from here on. The click below goes to B
    // to show that a copied menu works like one set directly.
    b->Assign(*a);
    EXPECT_EQ(b->PopupMenu(), menu);
    EXPECT_EQ(b->Caption(), u"A");

    TsTitleButton* title = b->TitleButton;
    POINT at{title->Left() + 10, title->Top() + 5};
    // The title button has no window, so the click goes to the bar's window at a point inside the
    // title.
    SendMessageW(bar->Handle(), WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(at.x, at.y));
    SendMessageW(bar->Handle(), WM_RBUTTONUP, 0, MAKELPARAM(at.x, at.y));
    // Converted only after the clicks, which need client coordinates; a popup menu is placed in
    // screen coordinates.
    ClientToScreen(bar->Handle(), &at);
    ASSERT_EQ(menu->shown.size(), 1u);
    EXPECT_EQ(menu->shown[0].x, at.x);
    EXPECT_EQ(menu->shown[0].y, at.y);
    EXPECT_EQ(menu->PopupComponent(), title);
    EXPECT_EQ(b->State, stClosed) << "a right click opens no frame";

    delete menu;
    // The titles were told of the menu's end, so neither keeps a pointer to freed memory.
    EXPECT_EQ(a->PopupMenu(), nullptr);
    EXPECT_EQ(b->PopupMenu(), nullptr);
}

// Tells when a component is freed, and whether that happened inside the bar's handling of a
// mouse-up, that is under the freed title button's own message.
class FreeWatch : public core::Component {
public:
    FreeWatch(core::Component* watched, const bool& insideMouseUp) : m_inside(insideMouseUp)
    {
        // Signs up to be told when the watched component goes. It is the only one this object
        // signs up with, so the handler need not compare the component.
        watched->FreeNotification(this);
    }
    bool freed = false;
    bool freedInsideMouseUp = false;

protected:
    void Notification(core::Component* component, core::Operation operation) override
    {
        core::Component::Notification(component, operation);
        if (operation == core::opRemove) {
            freed = true;
            // The flag is held by reference and read at this moment, so it tells whether the
            // freeing took place during a mouse-up, not how things stood when the watch was made.
            freedInsideMouseUp = m_inside;
        }
    }

private:
    const bool& m_inside;
};

// Picks the first item of the popup menu once it is open, from the keyboard; closes it should the
// keys not reach it.
UINT_PTR g_menuFallback = 0;
// An open menu runs its own message loop inside the mouse-up, so the test cannot act after it. A
// timer is set beforehand instead, and the menu's loop delivers it. The callbacks capture nothing,
// as the system takes plain function pointers, and this is why the second timer's number is kept
// in a global.
void PickFirstMenuItemSoon()
{
    SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR id, DWORD) {
        // A timer repeats until it is killed, so it is ended on its first call.
        KillTimer(nullptr, id);
        // "#32768" is the system's window class for menus. The down key marks the first item and
        // Return picks it.
        if (HWND menu = FindWindowW(L"#32768", nullptr)) {
            PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
            PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
        }
        // If the keys do not arrive, the menu is closed after a second so that the test fails and
        // does not hang.
        g_menuFallback = SetTimer(nullptr, 0, 1000, [](HWND, UINT, UINT_PTR id2, DWORD) {
            KillTimer(nullptr, id2);
            EndMenu();
        });
    });
}

// A title can be deleted by a handler that its own mouse-up called. The button must then leave the
// bar at once but be freed later, as the code handling that mouse-up still uses it. Both ways are
// tried: the item of the title's menu, and its click.
TEST_F(FrameBarTest, TitleRemovedFromItsOwnMenuOrClickIsFreedOnceItsMouseUpIsDone)
{
    bar->SetAnimation(false);
    auto* menu = new ui::PopupMenu(form.get());
    auto* remove = new ui::MenuItem(form.get());
    remove->SetCaption(u"Remove");
    menu->Items()->Add(remove);
    menu->OnPopup = [](core::Object*) { PickFirstMenuItemSoon(); };
    bool insideMouseUp = false;
    const ui::WndMethod barProc = bar->WindowProc();
    bar->SetWindowProc([&](ui::Message& message) {
        const bool up = message.Msg == WM_LBUTTONUP || message.Msg == WM_RBUTTONUP;
        // Stays set for messages handled within the mouse-up, such as those of the menu's loop,
        // and is cleared when the bar is done with it.
        insideMouseUp = insideMouseUp || up;
        barProc(message);
        if (up)
            insideMouseUp = false;
    });
    // A menu needs its application in the foreground to get the keyboard.
    SetForegroundWindow(ui::App().Handle());

    const struct {
        const char* what;
        UINT down, up;
        std::function<void(TsTitleItem*)> arm;
    } roads[] = {
        {"its menu's item deletes the title", WM_RBUTTONDOWN, WM_RBUTTONUP,
         [&](TsTitleItem* item) {
             item->SetPopupMenu(menu);
             // Asks for the index when the menu item is picked, so it is right for wherever the
             // title stands by then.
             remove->OnClick = [this, item](core::Object*) { bar->Items().Delete(item->Index()); };
         }},
        {"its click clears the bar", WM_LBUTTONDOWN, WM_LBUTTONUP,
         [&](TsTitleItem* item) { item->OnClick = [this](core::Object*) { bar->Items().Clear(); }; }},
    };
    for (const auto& road : roads) {
        AddItem(u"A", 40);
        TsTitleItem* item = AddItem(u"B", 40);
        road.arm(item);
        // Fetched before the clicks, as the item itself may be gone after them.
        TsTitleButton* title = item->TitleButton;
        FreeWatch watch(title, insideMouseUp);
        const POINT at{title->Left() + 10, title->Top() + 5};
        SendMessageW(bar->Handle(), road.down, road.down == WM_LBUTTONDOWN ? MK_LBUTTON : MK_RBUTTON,
                     MAKELPARAM(at.x, at.y));
        SendMessageW(bar->Handle(), road.up, 0, MAKELPARAM(at.x, at.y));
        // Stops the fallback, which could otherwise end the menu of a later round.
        KillTimer(nullptr, g_menuFallback);
        EXPECT_EQ(bar->Items().IndexOf(item), -1) << road.what;
        EXPECT_FALSE(watch.freedInsideMouseUp) << road.what << ": freed under its own mouse-up";
        // The pointer may be used only while the button still exists, hence the condition. A
        // button waiting to be freed must already have no parent.
        if (!watch.freed) {
            EXPECT_EQ(title->Parent(), nullptr) << road.what << ": still on the bar";
        }
        // Handles the posted messages, after which the put-off freeing must have happened.
        Pump();
        EXPECT_TRUE(watch.freed) << road.what << ": left behind";
        bar->Items().Clear();
        Pump();
    }
    bar->SetWindowProc(nullptr);
}

TEST_F(FrameBarTest, ClickOpensWithAnimatedPassesAndClosesTheOpenOne)
{
    auto* a = AddItem(u"A", 90);
    auto* b = AddItem(u"B", 60);
    std::vector<core::Object*> senders;
    a->OnClick = [&](core::Object* sender) { senders.push_back(sender); };
    a->TitleButton->Click();
    // The handler gets the title button as its sender, not the title item.
    EXPECT_EQ(senders, std::vector<core::Object*>{a->TitleButton});
    EXPECT_EQ(a->State, stOpened);
    ASSERT_NE(a->Frame, nullptr);
    EXPECT_EQ(a->FrameSize, 90);
    EXPECT_TRUE(a->Frame->Visible());
    EXPECT_TRUE(a->TitleButton->Active());
    // Four passes, a pause after each opening step but the first (H = 0 then).
    EXPECT_EQ(pauses.size(), 4u);
    RECT work = bar->WorkRect();
    EXPECT_EQ(a->Frame->Top(), work.top + 28);
    // The open title pushes B down by its own 28 + 2, the frame's 90 and a gap of 2, which makes
    // 122 below the top. Closed again, A takes 30.
    EXPECT_EQ(b->TitleButton->Top(), work.top + 28 + 2 + 90 + 2);

    // A click on the open item without AllowAllClose leaves it open.
    a->TitleButton->Click();
    EXPECT_EQ(a->State, stOpened);
    // The click is reported although it changes nothing in the bar.
    EXPECT_EQ(senders.size(), 2u);

    // Opening B closes A, whose frame goes.
    pauses.clear();
    b->TitleButton->Click();
    EXPECT_EQ(b->State, stOpened);
    EXPECT_EQ(a->State, stClosed);
    // The closed title's frame is destroyed, not just hidden, and the pointer to it is cleared.
    EXPECT_EQ(a->Frame, nullptr);
    EXPECT_FALSE(a->TitleButton->Active());
    EXPECT_EQ(b->TitleButton->Top(), work.top + 28 + 2);
    EXPECT_FALSE(pauses.empty());

    bar->SetAllowAllClose(true);
    // The same click on the only open title that left A open above now closes it.
    b->TitleButton->Click();
    EXPECT_EQ(b->State, stClosed);
}

TEST_F(FrameBarTest, WithoutAnimationOneShortPassAndNoPauses)
{
    bar->SetAnimation(false);
    auto* a = AddItem(u"A", 80);
    a->TitleButton->Click();
    EXPECT_EQ(a->State, stOpened);
    EXPECT_TRUE(pauses.empty());
    // OpenItem puts its item straight into the open state, also with animation allowed.
    bar->SetAnimation(true);
    auto* b = AddItem(u"B", 40);
    // Opens by index, here B, and closes A as a click would.
    bar->OpenItem(1, true);
    EXPECT_EQ(b->State, stOpened);
    EXPECT_EQ(a->State, stClosed);
}

// Each title a layout, a width change or a click's closing pass walks is told to the owner, who can
// keep its windows answering through a bar of a million titles.
TEST_F(FrameBarTest, EveryWalkOverTheTitlesIsTold)
{
    bar->SetAnimation(false);
    constexpr int kTitles = 50;
    // The bracket saves an arrangement for each of the 50 titles.
    bar->Items().BeginUpdate();
    for (int i = 0; i < kTitles; ++i)
        AddItem(u"T", 0);
    bar->Items().EndUpdate();
    int walked = 0;
    bar->SetTitleWalkHook([&] { ++walked; });
    bar->Rearrange();
    // Lower bounds are used because a title may be reported by more than one pass. A click walks
    // the titles at least twice, hence 100 for it.
    EXPECT_GE(walked, kTitles);  // the layout, then the widths
    walked = 0;
    bar->Items()[0]->TitleButton->Click();
    EXPECT_EQ(bar->Items()[0]->State, stOpened);
    EXPECT_GE(walked, 2 * kTitles);  // the closing pass, the layout, the widths
    walked = 0;
    bar->SetBounds(bar->Left(), bar->Top(), bar->Width() + 10, bar->Height());
    bar->UpdateWidths();
    EXPECT_GE(walked, kTitles);
    // The hook refers to a local counter and is removed before that goes out of scope.
    bar->SetTitleWalkHook(nullptr);
}

// The owner's walk hook hands over the messages other threads sent: a size or a caption that comes
// so during a layout or a width pass is answered without a walk inside the walk, and the size is
// taken up once the walk is over.
TEST_F(FrameBarTest, MessagesSentDuringAWalkStartNoWalkInsideIt)
{
    bar->SetAnimation(false);
    std::vector<TsTitleItem*> items;
    for (int i = 0; i < 5; ++i)
        items.push_back(AddItem(u"T", 0));
    bar->Rearrange();
    const struct {
        const char* name;
        bool autoFrameSize;
        void (*walk)(TsFrameBar&);
    } cases[] = {
        {"layout", false, [](TsFrameBar& b) { b.Rearrange(); }},
        {"width pass", false, [](TsFrameBar& b) { b.UpdateWidths(); }},
        {"layout filling the height", true, [](TsFrameBar& b) { b.Rearrange(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bar->SetAutoFrameSize(c.autoFrameSize);
        int walked = 0, nested = 0, arrangingLost = 0;
        bool inside = false;
        bar->SetTitleWalkHook([&] {
            // Reached only if the messages below start a walk of their own, which is what must not
            // happen. Returning at once also keeps the hook from calling itself without end.
            if (inside) {
                ++nested;
                return;
            }
            // Lets just the second call of a walk through: the counter is 0 at the first, 1 at the
            // second and 2 at the third. The messages thus arrive with the walk under way and
            // titles still to come.
            if (walked++ != 1)
                return;
            inside = true;
            // The new size reaches the bar while it is walking, and the text message follows. Both
            // are handled before these calls return, just like messages sent by another thread.
            bar->SetBounds(bar->Left(), bar->Top(), bar->Width() + 20, bar->Height());
            SendMessageW(bar->Handle(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L" "));
            inside = false;
            // Arranging must still be set after the nested messages. Had they cleared it, the rest
            // of the walk would run without its guard.
            arrangingLost += bar->Arranging ? 0 : 1;
        });
        c.walk(*bar);
        bar->SetTitleWalkHook(nullptr);
        EXPECT_EQ(nested, 0);
        EXPECT_EQ(arrangingLost, 0);
        EXPECT_FALSE(bar->Arranging);
        const RECT work = bar->WorkRect();
        // The 20 pixels added in mid-walk must show in all the titles, also in those passed before
        // the size changed.
        for (TsTitleItem* item : items)
            EXPECT_EQ(item->TitleButton->Width(), work.right - work.left);
    }
    bar->SetAutoFrameSize(false);
}

TEST_F(FrameBarTest, ScrollRangeFollowsTheLaidOutHeight)
{
    bar->SetAnimation(false);
    auto* a = AddItem(u"A", 80);
    AddItem(u"B", 80);
    a->TitleButton->Click();
    RECT work = bar->WorkRect();
    // The open title takes 28 + 2 + 80 + 2 = 112 and the closed one 30, so the titles end 142
    // below the top. The range adds 2 + 2 to that.
    int y = work.top + (28 + 2 + 80 + 2) + (28 + 2);
    EXPECT_EQ(bar->VertScrollBar().Range(), y + 2 + 2);
}

TEST_F(FrameBarTest, ArrangementFollowsTheNativeScrollPosition)
{
    bar->SetAnimation(false);
    // An aligned bar would get its height from the form; without alignment it stays at 120, less
    // than the 6 * 30 = 180 the titles need.
    bar->SetAlign(ui::alNone);
    bar->SetBounds(0, 0, 150, 120);
    std::vector<TsTitleItem*> items;
    for (int i = 0; i < 6; ++i)
        items.push_back(AddItem(u"item", 40));
    bar->Rearrange();
    ASSERT_GT(bar->VertScrollBar().Range(), bar->ClientHeight());
    bar->VertScrollBar().SetPosition(40);
    ASSERT_EQ(GetScrollPos(bar->Handle(), SB_VERT), 40);
    bar->Rearrange();
    RECT work = bar->WorkRect();
    // Controls are placed relative to the visible part, so the scroll position of 40 is taken off:
    // the first title starts 40 above the work rectangle, the second 10 above it.
    EXPECT_EQ(items[0]->TitleButton->Top(), work.top - 40);
    EXPECT_EQ(items[1]->TitleButton->Top(), work.top + 30 - 40);
}

TEST_F(FrameBarTest, DefaultFrameIsTheRedNotice)
{
    bar->SetAnimation(false);
    TsTitleItem* item = bar->Items().Add();
    item->TitleButton->Click();
    ASSERT_NE(item->Frame, nullptr);
    EXPECT_EQ(item->Frame->Height(), 150);
    ASSERT_EQ(item->Frame->ControlCount(), 1);
    auto* label = dynamic_cast<ui::Label*>(item->Frame->Controls(0));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->Caption(), u"Frame creation\r\nevent has not been defined.");
    // A colour value has red in its lowest byte, so 255 is pure red.
    EXPECT_EQ(label->Font().FontColor(), 255u);
    // The frame is skinned by its adapter, in the bar's panel section.
    TsFrameAdapter* adapter = nullptr;
    // The adapter is a component of the frame and not a child control, so it is looked for among
    // the components; the label is the only control there.
    for (int i = 0; i < item->Frame->ComponentCount() && !adapter; ++i)
        adapter = dynamic_cast<TsFrameAdapter*>(item->Frame->Components(i));
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->Frame(), item->Frame);
    EXPECT_EQ(adapter->SkinData()->SkinSection(), u"BARPANEL");
    EXPECT_EQ(SendAcMessage(item->Frame->Handle(), scIsSkinAware, 0), 1);
}

TEST_F(FrameBarTest, EmptyFramesKeepTheItemOpeningAndFramesCanBeKept)
{
    bar->SetAnimation(false);
    TsTitleItem* item = bar->Items().Add();
    int asked = 0;
    // Leaves the frame pointer null, as a handler may do that has nothing to show.
    item->OnCreateFrame = [&](core::Object*, TFrame*& frame) { ++asked; };
    // Put into the opening state by hand, so that the arrangement alone decides what becomes of an
    // item without a frame.
    item->State = stOpening;
    bar->ArrangeTitles();
    // Without animation and without a frame size the item counts as open at once.
    EXPECT_EQ(item->State, stOpened);
    EXPECT_EQ(item->Frame, nullptr);
    // A frame kept by OnFrameDestroy stays with its closed item, hidden.
    auto* kept = AddItem(u"kept", 50);
    // The handler can refuse the destruction through its reference parameter. Closing then only
    // hides the frame, and the item keeps the pointer.
    kept->OnFrameDestroy = [](core::Object*, TFrame*&, bool& canDestroy) { canDestroy = false; };
    bar->OpenItem(1, false);
    ASSERT_NE(kept->Frame, nullptr);
    bar->CloseItem(1, false);
    EXPECT_EQ(kept->State, stClosed);
    ASSERT_NE(kept->Frame, nullptr);
    EXPECT_FALSE(kept->Frame->Visible());
}

TEST_F(FrameBarTest, AutoFrameSizeGivesTheOpenFrameTheFreeHeight)
{
    bar->SetAnimation(false);
    bar->SetAutoFrameSize(true);
    auto* a = AddItem(u"A", 10);
    AddItem(u"B", 10);
    a->TitleButton->Click();
    RECT work = bar->WorkRect();
    // The open title takes 28 + 2 + 2 without its frame and the closed one 30, so 62 and the top
    // offset are used up. The frame gets the rest of the height, whatever height it was created
    // with.
    int used = work.top + (28 + 2 + 2) + (28 + 2);
    EXPECT_EQ(a->Frame->Height(), (work.bottom - work.top) - used);
}

TEST_F(FrameBarTest, FlagsComeBackAfterAnArrangementAlsoOnAnException)
{
    ui::App().SetShowHint(true);
    auto* a = AddItem(u"A", 50);
    // Thrown in the middle of an arrangement, when the flags checked below are in use. Those of
    // the engine and the application are shared by all windows, so one left set would be felt far
    // beyond this bar.
    a->OnCreateFrame = [](core::Object*, TFrame*&) { throw core::Exception(u"frame failed"); };
    EXPECT_THROW(a->TitleButton->Click(), core::Exception);
    EXPECT_FALSE(bar->Arranging);
    EXPECT_FALSE(Engine().FadingSuspended);
    EXPECT_FALSE(Engine().HoverSuspended);
    EXPECT_FALSE(Engine().HintsSuppressed);
    EXPECT_TRUE(ui::App().ShowHint());
    EXPECT_FALSE(bar->SkinData()->FUpdating);
    // Redrawing is on again: the window accepts a paint.
    EXPECT_TRUE(IsWindowVisible(bar->Handle()));
}

// An arrangement handles messages between its passes, so a click elsewhere can delete the items it
// is working on. It has to notice the change and stop, and not go on with items that are gone or
// new.
TEST_F(FrameBarTest, ItemsChangedDuringAnAnimationStopTheArrangement)
{
    auto* a = AddItem(u"A", 60);
    // A button whose click (handled between two passes) replaces the bar's items.
    auto* button = new TsButton(form.get());
    button->SetParent(form.get());
    button->SetLeft(300);
    button->OnClick = [&](core::Object*) {
        bar->Items().Clear();
        // Added in the opening state, so the old arrangement would have something to animate if it
        // went on.
        AddItem(u"new", 60)->State = stOpening;
    };
    bool posted = false;
    bar->SetPauseHook([&](unsigned ms) {
        pauses.push_back(ms);
        if (!posted) {
            posted = true;
            // Posted, not sent: it is handled when the bar next takes messages and not within the
            // pause hook. The flag limits it to the first pause.
            PostMessageW(button->Handle(), BM_CLICK, 0, 0);
        }
    });
    a->TitleButton->Click();
    ASSERT_EQ(bar->Items().Count(), 1);
    EXPECT_EQ(bar->Items()[0]->Caption(), u"new");
    // Only the first pass ran: the new item was not animated by the old arrangement.
    EXPECT_EQ(pauses.size(), 1u);
    EXPECT_FALSE(bar->Arranging);
    bar->ArrangeTitles();
    // A fresh arrangement finishes what the stopped one left alone.
    EXPECT_EQ(bar->Items()[0]->State, stOpened);
}

TEST_F(FrameBarTest, ScrollBoxDefaultsAndScrollEvents)
{
    auto* box = new TsScrollBox(form.get());
    box->SetParent(form.get());
    EXPECT_EQ(box->Width(), 185);
    EXPECT_EQ(box->Height(), 41);
    EXPECT_TRUE(box->AutoScroll());
    EXPECT_FALSE(box->TabStop());
    EXPECT_EQ(box->BorderStyle(), ui::bsSingleBorder);
    EXPECT_EQ(box->SkinData()->SkinSection(), u"PANEL_LOW");
    auto* child = new TFrame(form.get());
    child->SetParent(box);
    child->SetBounds(0, 0, 100, 300);
    std::vector<int> events;
    // The numbers 51 and 52 only label the two events; the list shows that each came once and in
    // this order.
    box->OnBeforeScroll = [&](core::Object*) { events.push_back(51); };
    box->OnAfterScroll = [&](core::Object*) { events.push_back(52); };
    box->ScrollBy(0, -20);
    EXPECT_EQ(events, (std::vector<int>{51, 52}));
    EXPECT_EQ(child->Top(), -20);
}

TEST_F(FrameBarTest, WheelForwardingFallsBackToTheVerticalBar)
{
    auto* box = new TsScrollBox(form.get());
    box->SetParent(form.get());
    box->SetBounds(0, 0, 150, 100);
    auto* tall = new TFrame(form.get());
    tall->SetParent(box);
    tall->SetBounds(0, 0, 100, 600);
    box->SetAutoMouseWheel(true);
    box->VertScrollBar().SetIncrement(8);
    box->VertScrollBar().SetPosition(40);
    // The cases build on each other, starting from 40 with steps of 8. A delta of 240 is two
    // notches and scrolls up to 40 - 16 = 24; 60 is less than one notch of 120 and moves nothing;
    // -120 scrolls down one step to 32.
    struct Case {
        int delta, position;
    } cases[] = {{240, 24}, {60, 24}, {-120, 32}};
    for (const auto& c : cases) {
        SendMessageW(box->Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, short(c.delta)), MAKELPARAM(10, 10));
        EXPECT_EQ(box->VertScrollBar().Position(), c.position) << c.delta;
    }
}

TEST_F(FrameBarTest, SplitterSnapsCollapsedNeighboursAndSwitchesHints)
{
    auto* top = new TFrame(form.get());
    top->SetParent(form.get());
    top->SetAlign(ui::alTop);
    // A height of 0 makes this the collapsed neighbour that the splitter has to deal with.
    top->SetHeight(0);
    auto* splitter = new TsSplitter(form.get());
    splitter->SetParent(form.get());
    splitter->SetAlign(ui::alTop);
    EXPECT_EQ(splitter->SkinData()->SkinSection(), u"SPLITTER");
    EXPECT_TRUE(splitter->ControlStyle() & ui::csAcceptsControls);
    EXPECT_EQ(SendAcMessageTo(splitter, scIsSkinAware, 0), 1);
    splitter->SetTop(40);
    ui::App().SetShowHint(true);
    // The splitter has no window, so the press is sent to the form at a point worked out from the
    // splitter's position.
    POINT p{splitter->Left() + 5, splitter->Top() + 2};
    SendMessageW(form->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
    EXPECT_FALSE(ui::App().ShowHint());
    EXPECT_TRUE(splitter->Sizing());
    SendMessageW(form->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
    EXPECT_TRUE(ui::App().ShowHint());
    EXPECT_FALSE(splitter->Sizing());
    // The collapsed neighbour has been put at the splitter's own position.
    EXPECT_EQ(top->Top(), splitter->Top());
}

TEST(ButtonGlyphs, FivePicturesOf48By16WithAlpha)
{
    InitSkinControls();
    TsAlphaImageList* glyphs = ButtonGlyphs();
    ASSERT_NE(glyphs, nullptr);
    EXPECT_EQ(glyphs->Width(), 48);
    EXPECT_EQ(glyphs->Height(), 16);
    ASSERT_EQ(glyphs->Count(), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        ui::Bitmap image;
        ASSERT_TRUE(glyphs->GetBitmap32(i, &image));
        ASSERT_EQ(image.GetPixelFormat(), ui::pf32bit);
        // Shapes drawn by their alpha: clear around them, solid in the strokes, nothing between.
        int clear = 0, solid = 0, partial = 0;
        ui::PixelView v = image.Pixels();
        for (int y = 0; y < v.Height(); ++y)
            for (int x = 0; x < v.Width(); ++x) {
                // The alpha value is the top byte of a 32-bit pixel, so 0xFF000000 gives 255 and
                // counts as solid.
                const uint32_t alpha = v.ReadPixel(x, y) >> 24;
                (alpha == 0 ? clear : alpha == 255 ? solid : partial)++;
            }
        EXPECT_EQ(v.ReadPixel(0, 0) >> 24, 0u);
        EXPECT_GT(solid, 0);
        EXPECT_EQ(partial, 0);
        // A picture has 48 * 16 = 768 pixels and none of them is partly transparent, so more than
        // 384 must be clear.
        EXPECT_GT(clear, solid);
    }
    DoneSkinControls();
    // The list belongs to the control support and goes with it; a pointer fetched earlier must not
    // be used any more.
    EXPECT_EQ(ButtonGlyphs(), nullptr);
}

TEST(ShellFolders, DesktopObjectAfterOleAndLevels)
{
    // An apartment already made by someone else is fine.
    HRESULT before = OleInitialize(nullptr);
    InitShellFolders();
    TacShellFolder* desktop = DesktopFolder();
    ASSERT_NE(desktop, nullptr);
    EXPECT_EQ(desktop->Level(), 0);
    EXPECT_EQ(desktop->Parent(), nullptr);
    EXPECT_NE(desktop->ShellFolder(), nullptr);
    // The first child of the desktop: level 0 under the desktop, level 1 below that.
    IEnumIDList* items = nullptr;
    ASSERT_EQ(desktop->ShellFolder()->EnumObjects(nullptr, SHCONTF_FOLDERS, &items), S_OK);
    LPITEMIDLIST child = nullptr;
    ULONG fetched = 0;
    if (items->Next(1, &child, &fetched) == S_OK) {
        TacShellFolder first(desktop, desktop->ShellFolder(), child);
        EXPECT_EQ(first.Level(), 0);
        EXPECT_FALSE(first.DisplayName().empty());
        // Uses the same child once more below the first folder. Such a folder need not exist, as
        // only the level and the length of its ID are looked at.
        TacShellFolder second(&first, desktop->ShellFolder(), child);
        EXPECT_EQ(second.Level(), 1);
        // An absolute ID is the parent's followed by the child's own, so the second is longer than
        // the first by just the child's part.
        EXPECT_EQ(ItemIdListSize(reinterpret_cast<const uint8_t*>(second.AbsoluteID())),
                  ItemIdListSize(reinterpret_cast<const uint8_t*>(first.AbsoluteID())) + ItemCount(reinterpret_cast<const uint8_t*>(child)));
        CoTaskMemFree(child);
    }
    // The enumerator is released before the desktop folder and OLE are shut down.
    items->Release();
    DoneShellFolders();
    EXPECT_EQ(DesktopFolder(), nullptr);
    if (SUCCEEDED(before))
        OleUninitialize();
}

} // namespace
} // namespace skin
