// The standard controls driven by real messages on a real form.
#include "ui/test/uitest.h"
#include "ui/button.h"
#include "ui/canvas.h"
#include "ui/checkbox.h"
#include "ui/combobox.h"
#include "ui/edit.h"
#include "ui/groupbox.h"
#include "ui/label.h"
#include "ui/listbox.h"
#include "ui/memo.h"
#include "ui/panel.h"
#include "ui/radiobutton.h"
#include "ui/scrollbox.h"
#include "ui/speedbutton.h"
#include "ui/splitter.h"
#include "ui/statusbar.h"

#include "core/testing/growth.h"

#include <commctrl.h>

#include <chrono>
#include <functional>

namespace ui::test {
namespace {

// Drives controls on a visible 400 by 300 form and compares what the control objects say with what
// their windows answer. Add builds a control and places it in the form or in a container; tests
// then set handlers that count or record through captured references, and send messages as a
// user's input would. Sent messages are handled before the call returns, so results can be checked
// on the next line, while posted ones need Pump first. Controls without a window get their mouse
// input through the form's window.
class Controls : public UiTest {
protected:
    // The client size is the base for numbers further down, such as a 20 pixel panel at 280 ending
    // at the bottom edge, or 400 less a right panel's 50. The form is shown before a test adds its
    // controls.
    Controls()
    {
        form->SetClientSize(400, 300);
        form->Show();
    }

    // The form is passed to the constructor even when the control is placed in another container:
    // parent decides just where it is shown. A null parent means the form itself.
    template <class T>
    T* Add(WinControl* parent = nullptr)
    {
        auto* control = new T(form.get());
        control->SetParent(parent ? parent : form.get());
        return control;
    }

    // Asks the window and not the control object, so a text that never reached the window is
    // noticed. The buffer holds 255 characters and the terminator; longer text is cut.
    static std::wstring WindowText(HWND window)
    {
        wchar_t buffer[256]{};
        GetWindowTextW(window, buffer, 256);
        return buffer;
    }

    std::unique_ptr<Form> form{new Form()};
};

TEST_F(Controls, EditTakesTypedTextMasksPasswordsAndRaisesOnChange)
{
    auto* user = Add<Edit>();
    auto* pass = Add<Edit>();
    pass->SetTop(30);
    pass->SetPasswordChar(u'*');
    int changes = 0;
    user->OnChange = [&](core::Object*) { ++changes; };
    user->SetText(u"张三");
    EXPECT_EQ(WindowText(user->Handle()), L"张三");
    // Setting the text from code raises OnChange too, once for the whole text. The two characters
    // typed below add one each, which makes 3.
    EXPECT_EQ(changes, 1);
    // Puts the caret behind the two characters already there, so that typing appends to them.
    user->SetSelStart(2);
    // Posted, not sent: the characters wait in the queue, and the edit has none of them until Pump
    // has run.
    for (wchar_t ch : std::wstring(L"ab"))
        PostMessageW(user->Handle(), WM_CHAR, ch, 1);
    Pump();
    EXPECT_EQ(user->Text(), u"张三ab");
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(SendMessageW(pass->Handle(), EM_GETPASSWORDCHAR, 0, 0), L'*');
    pass->SetText(u"secret");
    EXPECT_EQ(pass->Text(), u"secret");
    // Text survives the window being made again.
    pass->RecreateWnd();
    EXPECT_EQ(pass->Text(), u"secret");
    // The mask belongs to the window, so the new window has to be given it again along with the
    // text.
    EXPECT_EQ(SendMessageW(pass->Handle(), EM_GETPASSWORDCHAR, 0, 0), L'*');
}

TEST_F(Controls, EnterInAnEditPressesTheDefaultButtonButAMemoKeepsIt)
{
    auto* edit = Add<Edit>();
    auto* memo = Add<Memo>();
    memo->SetTop(40);
    auto* ok = Add<Button>();
    ok->SetTop(200);
    ok->SetDefault(true);
    int clicks = 0;
    ok->OnClick = [&](core::Object*) { ++clicks; };
    auto* cancel = Add<Button>();
    cancel->SetTop(240);
    cancel->SetCancel(true);
    std::u16string typed;
    edit->OnKeyPress = [&](core::Object*, core::Char& key) { typed += key; };
    // The character that follows a key the form took never reaches the edit; the next one does.
    const struct {
        WPARAM key;
        wchar_t ch;
    } taken[] = {{VK_RETURN, L'\r'}, {VK_ESCAPE, 27}};
    for (const auto& c : taken) {
        SendMessageW(edit->Handle(), WM_KEYDOWN, c.key, 1);
        // Sent by hand, since the translation of a key into its character belongs to a message
        // loop and these messages bypass it.
        SendMessageW(edit->Handle(), WM_CHAR, c.ch, 1);
        SendMessageW(edit->Handle(), WM_CHAR, L'x', 1);
    }
    EXPECT_EQ(typed, u"xx");
    // Just the Enter round counts: Escape goes to the cancel button, which has no handler here.
    EXPECT_EQ(clicks, 1);
    // The same key that pressed the button from the edit must leave the count at 1 when it goes to
    // the memo.
    SendMessageW(memo->Handle(), WM_KEYDOWN, VK_RETURN, 1);
    EXPECT_EQ(clicks, 1);
    memo->Lines().Add(u"PPTP连接：最常用的连接方式");
    memo->Lines().Add(u"second");
    EXPECT_EQ(memo->Lines().Count(), 2);
    EXPECT_EQ(memo->Lines().Get(1), u"second");
    // Lines are joined by CR LF, with no break after the last one.
    EXPECT_EQ(memo->Text(), u"PPTP连接：最常用的连接方式\r\nsecond");
    memo->Lines().Delete(0);
    EXPECT_EQ(memo->Text(), u"second");
    // One line is left after the delete, so index 5 is out of range; Get throws instead of
    // returning an empty text.
    EXPECT_THROW(memo->Lines().Get(5), core::EStringListError);
}

TEST_F(Controls, KeyPreviewLetsTheFormSeeAndDropKeysFirst)
{
    auto* edit = Add<Edit>();
    form->SetKeyPreview(true);
    // The key comes by reference, and setting it to 0 drops it before the edit handles it. Of x
    // and y just the y is inserted.
    form->OnKeyPress = [](core::Object*, core::Char& key) {
        if (key == u'x')
            key = 0;
    };
    SendMessageW(edit->Handle(), WM_CHAR, L'x', 1);
    SendMessageW(edit->Handle(), WM_CHAR, L'y', 1);
    EXPECT_EQ(edit->Text(), u"y");
}

TEST_F(Controls, LabelSizesToItsTextAndItsAcceleratorFocusesItsControl)
{
    auto* label = Add<Label>();
    auto* edit = Add<Edit>();
    edit->SetTop(40);
    label->SetCaption(u"用户名(&U):");
    int shortWidth = label->Width();
    label->SetCaption(u"用户名用户名用户名(&U):");
    EXPECT_GT(label->Width(), shortWidth);
    EXPECT_GT(label->Height(), 0);
    // Right-aligned auto-sized text keeps its right edge.
    auto* right = Add<Label>();
    right->SetAlignment(taRightJustify);
    right->SetBounds(100, 100, 200, 20);
    right->SetCaption(u"选择地区：");
    // The right edge was set to 100 + 200 = 300. Fitting the width to the text must therefore move
    // Left by as much as the width changes.
    EXPECT_EQ(right->Left() + right->Width(), 300);
    label->SetFocusControl(edit);
    // Bit 29 of the LPARAM says that Alt is held down, and the low word is the repeat count. The
    // key goes to the form, which has to find the label with this accelerator and focus the
    // control tied to it.
    SendMessageW(form->Handle(), WM_SYSKEYDOWN, 'U', LPARAM(1) | (LPARAM(1) << 29));
    EXPECT_TRUE(edit->Focused());
}

TEST_F(Controls, CheckBoxTogglesOnClickAndRaisesOnClickForEveryChange)
{
    auto* box = Add<CheckBox>();
    box->SetCaption(u"记住密码");
    int clicks = 0;
    box->OnClick = [&](core::Object*) { ++clicks; };
    SendMessageW(box->Handle(), BM_CLICK, 0, 0);
    EXPECT_TRUE(box->Checked());
    EXPECT_EQ(SendMessageW(box->Handle(), BM_GETCHECK, 0, 0), BST_CHECKED);
    box->SetChecked(false);
    EXPECT_EQ(SendMessageW(box->Handle(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    box->SetChecked(false);
    // The click on the box and the first SetChecked(false) each changed the state. The second
    // SetChecked(false) found the box already unchecked and raised nothing.
    EXPECT_EQ(clicks, 2);
    box->SetAllowGrayed(true);
    box->Toggle();
    // With the grayed state allowed, a toggle from unchecked goes to grayed and not straight to
    // checked.
    EXPECT_EQ(box->State(), cbGrayed);
}

TEST_F(Controls, RadioButtonsOfOneParentExcludeEachOther)
{
    auto* group = Add<GroupBox>();
    group->SetCaption(u"连接协议");
    auto* pptp = Add<RadioButton>(group);
    pptp->SetCaption(u"PPTP");
    pptp->SetChecked(true);
    auto* l2tp = Add<RadioButton>(group);
    l2tp->SetCaption(u"L2TP");
    l2tp->SetLeft(60);
    // Its parent is the form and not the group box, so it has to keep its mark when a button
    // inside the group is clicked.
    auto* elsewhere = Add<RadioButton>();
    elsewhere->SetTop(150);
    elsewhere->SetChecked(true);
    SendMessageW(l2tp->Handle(), BM_CLICK, 0, 0);
    EXPECT_TRUE(l2tp->Checked());
    EXPECT_FALSE(pptp->Checked());
    // The object and its window each hold a checked state; both must be cleared when another
    // button of the group takes over.
    EXPECT_EQ(SendMessageW(pptp->Handle(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_TRUE(elsewhere->Checked());
    EXPECT_EQ(GetParent(pptp->Handle()), group->Handle());
}

TEST_F(Controls, ComboBoxRaisesOnChangeOnlyForTheUsersChoice)
{
    auto* combo = Add<ComboBox>();
    combo->SetStyle(csDropDownList);
    int changes = 0, clicks = 0;
    combo->OnChange = [&](core::Object*) { ++changes; };
    combo->OnClick = [&](core::Object*) { ++clicks; };
    EXPECT_EQ(combo->ItemIndex(), -1);
    combo->Items().Add(u"电信节点");
    combo->Items().Add(u"网通节点");
    combo->Items().Add(u"海外节点");
    EXPECT_EQ(combo->ItemIndex(), -1);
    EXPECT_EQ(combo->Text(), u"");
    combo->SetItemIndex(0);
    EXPECT_EQ(combo->Text(), u"电信节点");
    EXPECT_EQ(changes, 0);
    // The user moves down with the keyboard: the window itself reports the selection.
    combo->SetFocus();
    // Moves the choice from 0 to 1. The change is reported by the window itself, which is what
    // raises OnChange and OnClick, once each.
    SendMessageW(combo->Handle(), WM_KEYDOWN, VK_DOWN, 1);
    EXPECT_EQ(combo->ItemIndex(), 1);
    EXPECT_EQ(combo->Text(), u"网通节点");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(clicks, 1);
    combo->SetItemIndex(7); // out of range: nothing chosen
    EXPECT_EQ(combo->ItemIndex(), -1);
    combo->Clear();
    EXPECT_EQ(combo->Items().Count(), 0);
    EXPECT_EQ(SendMessageW(combo->Handle(), CB_GETCOUNT, 0, 0), 0);
    // Still the one change from the key: neither the index out of range nor Clear counts as the
    // user's choice.
    EXPECT_EQ(changes, 1);
}

TEST_F(Controls, ComboBoxKeyPressMayDropTheKey)
{
    auto* combo = Add<ComboBox>();
    combo->SetStyle(csDropDownList);
    combo->Items().Add(u"alpha");
    combo->Items().Add(u"beta");
    std::vector<core::Char> seen;
    combo->OnKeyPress = [&](core::Object*, core::Char& key) {
        seen.push_back(key);
        key = 0;
    };
    SendMessageW(combo->Handle(), WM_CHAR, L'b', 1);
    EXPECT_EQ(seen, (std::vector<core::Char>{u'b'}));
    EXPECT_EQ(combo->ItemIndex(), -1); // the list never saw the key
    // With the handler gone the same message reaches the list, whose own search by first letter
    // picks "beta" at index 1. This shows that it was the zeroed key that held it back before.
    combo->OnKeyPress = nullptr;
    SendMessageW(combo->Handle(), WM_CHAR, L'b', 1);
    EXPECT_EQ(combo->ItemIndex(), 1);
}

TEST_F(Controls, ItemsSetBeforeTheWindowExistsReachIt)
{
    std::unique_ptr<Form> hidden(new Form());
    auto* combo = new ComboBox(hidden.get());
    combo->Items().Add(u"one");
    combo->Items().Add(u"two");
    combo->SetItemIndex(1);
    auto* list = new ListBox(hidden.get());
    list->Items().Add(u"x");
    // Neither control had a parent until now, so the items and the chosen index were kept without
    // a window. They must be handed over once it is made, or the counts below would be 0.
    combo->SetParent(hidden.get());
    list->SetParent(hidden.get());
    EXPECT_EQ(SendMessageW(combo->Handle(), CB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(combo->ItemIndex(), 1);
    EXPECT_EQ(SendMessageW(list->Handle(), LB_GETCOUNT, 0, 0), 1);
}

// The chosen item stays the same item while others are inserted or deleted before the window exists,
// as the system's list keeps it once there is one; changing an item's text keeps it chosen.
TEST_F(Controls, TheChosenItemFollowsEditsOfTheList)
{
    // The list is a, b, c, d with c chosen at index 2. An insert at 0 or at 2 pushes c to 3, an
    // insert at 3 lands behind it, and a delete at 0 pulls it to 1. Deleting c itself leaves
    // nothing chosen.
    struct Case {
        const char* edit;
        std::function<void(core::Strings&)> apply;
        int index;                // the chosen index afterwards
        const char16_t* text;     // its text
    } cases[] = {
        {"insert before", [](core::Strings& s) { s.Insert(0, u"x"); }, 3, u"c"},
        {"insert at", [](core::Strings& s) { s.Insert(2, u"x"); }, 3, u"c"},
        {"insert after", [](core::Strings& s) { s.Insert(3, u"x"); }, 2, u"c"},
        {"delete before", [](core::Strings& s) { s.Delete(0); }, 1, u"c"},
        {"delete after", [](core::Strings& s) { s.Delete(3); }, 2, u"c"},
        {"delete it", [](core::Strings& s) { s.Delete(2); }, -1, nullptr},
        {"change it", [](core::Strings& s) { s.Put(2, u"C"); }, 2, u"C"},
        {"change another", [](core::Strings& s) { s.Put(0, u"A"); }, 2, u"c"},
    };
    auto check = [&](auto* control, bool windowFirst, const Case& c) {
        SCOPED_TRACE(std::string(c.edit) + (windowFirst ? ", with a window" : ", before the window"));
        for (const char16_t* item : {u"a", u"b", u"c", u"d"})
            control->Items().Add(item);
        control->SetItemIndex(2);
        // The items and the choice are set before this in both runs; what differs is whether the
        // edit meets a control that has its window already.
        if (windowFirst)
            control->SetParent(form.get());
        c.apply(control->Items());
        control->SetParent(form.get());
        ASSERT_EQ(control->ItemIndex(), c.index);
        // A null text marks the case where nothing stays chosen; its index of -1 must not be
        // passed to Get.
        if (c.text) {
            EXPECT_EQ(control->Items().Get(c.index), c.text);
        }
        // Eight cases, two orders and two control types make 32 controls; each is freed before the
        // next is built.
        delete control;
    };
    for (const Case& c : cases) {
        for (bool windowFirst : {false, true}) {
            check(new ListBox(form.get()), windowFirst, c);
            check(new ComboBox(form.get()), windowFirst, c);
        }
    }
}

// Items go to the combo's own list window; a recreated window gets a list of its own.
TEST_F(Controls, ComboItemsReachItsWindowInOrder)
{
    auto* combo = Add<ComboBox>();
    // Reads the list back from the window. The handle is asked for on each call because it changes
    // when the window is made again. CB_GETLBTEXT takes no buffer size, so an item must not exceed
    // 31 characters here.
    auto texts = [&] {
        std::vector<std::wstring> out;
        const int count = int(SendMessageW(combo->Handle(), CB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            wchar_t text[32] = {};
            SendMessageW(combo->Handle(), CB_GETLBTEXT, WPARAM(i), LPARAM(text));
            out.emplace_back(text);
        }
        return out;
    };
    combo->Items().Add(u"b");
    combo->Items().Insert(0, u"a");
    combo->Items().Add(u"d");
    // The list grows as b, then a b, then a b d; the insert at 2 puts c between b and d.
    combo->Items().Insert(2, u"c");
    EXPECT_EQ(texts(), (std::vector<std::wstring>{L"a", L"b", L"c", L"d"}));
    combo->SetStyle(csDropDownList);
    // Works on the list of the window that the new style calls for: a b c d becomes a 节点 b c d,
    // and deleting index 0 removes the a.
    combo->Items().Insert(1, u"节点");
    combo->Items().Delete(0);
    EXPECT_EQ(texts(), (std::vector<std::wstring>{L"节点", L"b", L"c", L"d"}));
}

// Records the WM_SETREDRAW messages its window gets.
template <class Base>
class RedrawCounting : public Base {
public:
    using Base::Base;
    // The WParam of each message in order of arrival: FALSE turns drawing off, TRUE turns it on
    // again.
    std::vector<WPARAM> redraws;

protected:
    // Notes the message first and then passes it on, so the control still acts on it as usual.
    void WndProc(Message& message) override
    {
        if (message.Msg == WM_SETREDRAW)
            redraws.push_back(message.WParam);
        Base::WndProc(message);
    }
};

TEST_F(Controls, ItemListsFilledInAnUpdateRedrawOnceAtTheEnd)
{
    auto* combo = Add<RedrawCounting<ComboBox>>();
    auto* list = Add<RedrawCounting<ListBox>>();
    list->SetTop(40);
    // Holds references into the controls, so the redraws seen through a case grow while its items
    // are edited. The count message is part of the case because combo boxes and list boxes use
    // different ones.
    struct Case {
        core::Strings& items;
        std::vector<WPARAM>& redraws;
        HWND window;
        UINT count;
    };
    for (const Case& c : {Case{combo->Items(), combo->redraws, combo->Handle(), CB_GETCOUNT},
                          Case{list->Items(), list->redraws, list->Handle(), LB_GETCOUNT}}) {
        c.items.Add(u"one by one");
        EXPECT_TRUE(c.redraws.empty());
        c.items.BeginUpdate();
        // Updates nest: the second call must not turn drawing off again, and the first EndUpdate
        // must not turn it on. Just the outermost pair sends a message, hence FALSE alone after
        // one EndUpdate and FALSE, TRUE after both.
        c.items.BeginUpdate();
        c.items.Clear();
        for (int i = 0; i < 500; ++i)
            c.items.Add(u"节点" + core::IntToStr(i));
        c.items.EndUpdate();
        EXPECT_EQ(c.redraws, (std::vector<WPARAM>{FALSE}));
        c.items.EndUpdate();
        EXPECT_EQ(c.redraws, (std::vector<WPARAM>{FALSE, TRUE}));
        // 500 and not 501, as Clear removed the item added before the update.
        EXPECT_EQ(SendMessageW(c.window, c.count, 0, 0), 500);
    }
}

TEST_F(Controls, ListBoxClickFollowsTheUsersSelection)
{
    auto* list = Add<ListBox>();
    for (const char16_t* line : {u"节点1:  time=45 ms", u"节点1:  time<10 ms", u"Request timed out."})
        list->Items().Add(line);
    int clicks = 0;
    list->OnClick = [&](core::Object*) { ++clicks; };
    EXPECT_EQ(list->ItemIndex(), -1);
    // A choice made from code raises no OnClick; the one click counted below comes from the arrow
    // key.
    list->SetItemIndex(0);
    EXPECT_EQ(clicks, 0);
    list->SetFocus();
    SendMessageW(list->Handle(), WM_KEYDOWN, VK_DOWN, 1);
    EXPECT_EQ(list->ItemIndex(), 1);
    EXPECT_EQ(clicks, 1);
    list->Items().Delete(0);
    EXPECT_EQ(SendMessageW(list->Handle(), LB_GETCOUNT, 0, 0), 2);
    list->Clear();
    EXPECT_EQ(list->ItemIndex(), -1);
}

TEST_F(Controls, PanelAndGroupBoxHoldChildrenAndAlignThem)
{
    auto* panel = Add<Panel>();
    panel->SetBevelOuter(bvLowered);
    panel->SetBounds(0, 280, 400, 20);
    panel->SetAlign(alBottom);
    auto* status = Add<Label>(panel);
    status->SetCaption(u"未连接");
    status->SetLeft(6);
    EXPECT_EQ(panel->Top(), 280);
    EXPECT_EQ(panel->Width(), 400);
    // The panel keeps its height of 20 and follows the bottom edge: 350 - 20 = 330. Its width
    // follows the form's 500.
    form->SetClientSize(500, 350);
    EXPECT_EQ(panel->Top(), 330);
    EXPECT_EQ(panel->Width(), 500);
    auto* group = Add<GroupBox>();
    group->SetBounds(15, 111, 326, 117);
    auto* inner = Add<Panel>(group);
    inner->SetAlign(alClient);
    // The group box keeps room for its caption and frame, so a child that fills it starts below
    // its top and is narrower than its 326 pixels.
    EXPECT_GT(inner->Top(), 0);
    EXPECT_LT(inner->Width(), 326);
}

TEST_F(Controls, AlignmentFollowsChildrenThatGainLoseOrChangeIt)
{
    auto* panel = Add<Panel>();
    panel->SetBounds(0, 0, 200, 100);
    auto* other = Add<Panel>();
    other->SetBounds(0, 150, 200, 100);
    auto* child = Add<Panel>(panel);
    child->SetBounds(5, 5, 50, 20);
    child->SetAlign(alTop); // gained while it has its parent
    EXPECT_EQ(child->Width(), panel->ClientRect().right);
    child->SetAlign(alNone); // lost: it keeps its size when the parent's changes
    child->SetWidth(30);
    panel->SetWidth(180);
    EXPECT_EQ(child->Width(), 30);
    child->SetAlign(alLeft);
    EXPECT_EQ(child->Height(), panel->ClientRect().bottom);
    child->SetParent(other); // taken along to another parent
    // Resizing the new parent shows that the child is now aligned by it: alLeft stretches the
    // height to the new client height.
    other->SetHeight(120);
    EXPECT_EQ(child->Height(), other->ClientRect().bottom);
    // The first parent still aligns what it gains afterwards, also after a freed aligned child.
    auto* filling = Add<Panel>(panel);
    filling->SetAlign(alClient);
    EXPECT_EQ(filling->Width(), panel->ClientRect().right);
    delete filling;
    auto* bottom = Add<Panel>(panel);
    bottom->SetHeight(10);
    bottom->SetAlign(alBottom);
    EXPECT_EQ(bottom->Top(), panel->ClientRect().bottom - 10);
}

TEST_F(Controls, ThousandsOfUnalignedChildrenArePlacedMovedAndFreedInLinearTime)
{
    // Each child placed or moved used to walk all its siblings for alignment, and each one freed
    // to search its parent's list from the front: four minutes for these, against seconds.
    // Eight times the children would then cost some sixty times as long; both sizes are timed in
    // this run.
    const double growth = testgrowth::EightfoldGrowth(
        [&](int children) {
            auto* panel = Add<Panel>();
            panel->SetBounds(0, 0, 200, 100);
            for (int i = 0; i < children; ++i) {
                // Built without an owner, so the panel as parent is what ties them to the delete
                // below, and freeing them is part of the measured time.
                auto* button = new SpeedButton(nullptr);
                button->SetBounds(0, i * 20, 100, 20);
                button->SetParent(panel);
            }
            // Left goes from 0 to 10, so each call is a real move.
            for (int i = 0; i < children; ++i)
                panel->Controls(i)->SetLeft(10);
            EXPECT_EQ(panel->ControlCount(), children);
            // Moving sideways must leave the tops alone; for 50,000 children the last one is at
            // 49,999 * 20 = 999,980.
            EXPECT_EQ(panel->Controls(children - 1)->Top(), (children - 1) * 20);
            delete panel;
        },
        6250, 2);
    EXPECT_LT(growth, testgrowth::kLinearBound) << "from 6,250 children to 50,000";
}

TEST_F(Controls, AWindowlessControlInvalidatesOnlyWhatItsParentShows)
{
    auto* panel = Add<Panel>();
    panel->SetBounds(0, 0, 200, 100);
    auto* button = new SpeedButton(form.get());
    button->SetBounds(10, 10, 50, 20);
    button->SetParent(panel);
    // The button has no window of its own, so what it invalidates shows up in the panel's update
    // region.
    const HWND window = panel->Handle();
    struct Case { const char* name; RECT bounds; bool painted; } cases[] = {
        {"inside", {20, 20, 70, 40}, true},
        {"partly out", {180, 90, 230, 110}, true},
        {"below", {10, 300, 60, 320}, false},
        {"left of it", {-80, 10, -30, 30}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        button->SetBounds(c.bounds.left, c.bounds.top, c.bounds.right - c.bounds.left, c.bounds.bottom - c.bounds.top);
        // Changing the bounds can itself leave parts of the panel to be repainted. They are
        // cleared here, so that the region read below comes from Invalidate alone.
        ValidateRect(window, nullptr);
        button->Invalidate();
        RECT update{};
        EXPECT_EQ(GetUpdateRect(window, &update, FALSE) != FALSE, c.painted);
        if (c.painted) {
            RECT expected;
            const RECT client = panel->ClientRect();
            // For "partly out" just the part inside the client area counts: the button reaches to
            // 230 and 110, the panel at most to 200 and 100.
            IntersectRect(&expected, &c.bounds, &client);
            EXPECT_TRUE(EqualRect(&update, &expected));
        }
    }
}

TEST_F(Controls, ScrollBoxScrollsChildrenThatDoNotFit)
{
    auto* box = Add<ScrollBox>();
    box->SetBounds(0, 0, 200, 100);
    auto* distant = Add<Button>(box);
    // The bottom edge is at 250 + 25 = 275, past the box's height, and becomes the vertical range.
    // The right edge at 85 fits the width, so there is no horizontal bar.
    distant->SetBounds(10, 250, 75, 25);
    EXPECT_TRUE(box->VertScrollBar().IsScrollBarVisible());
    EXPECT_FALSE(box->HorzScrollBar().IsScrollBarVisible());
    EXPECT_EQ(box->VertScrollBar().Range(), 275);
    SendMessageW(box->Handle(), WM_VSCROLL, SB_LINEDOWN, 0);
    // One line is 8 pixels, and the child moves up by as much: 250 - 8 = 242.
    EXPECT_EQ(box->VertScrollBar().Position(), 8);
    EXPECT_EQ(distant->Top(), 242);
    box->ScrollInView(distant);
    RECT client = box->ClientRect();
    // Scrolls just far enough to bring the button's bottom edge to that of the client area.
    EXPECT_EQ(distant->Top() + distant->Height(), client.bottom);
    // The wheel reaches the box through the child under the mouse.
    int before = box->VertScrollBar().Position();
    SendMessageW(distant->Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
    // A positive delta turns up, by three lines of 8 pixels for one notch.
    EXPECT_EQ(box->VertScrollBar().Position(), before - 24);
    box->VertScrollBar().SetPosition(0);
    EXPECT_EQ(distant->Top(), 250);
}

// The vertical bar narrows the client: content that fitted its full width then needs the
// horizontal bar too, or its rightmost strip could never be reached.
TEST_F(Controls, ScrollBoxShowsTheHorizontalBarOnceTheVerticalOneNarrowsIt)
{
    auto* box = Add<ScrollBox>();
    box->SetBounds(0, 0, 200, 100);
    // Taken while there are no bars, so the wide button fits exactly until the low one brings the
    // vertical bar.
    const int width = box->ClientRect().right;
    auto* wide = Add<Button>(box);
    wide->SetBounds(0, 0, width, 20);
    auto* low = Add<Button>(box);
    low->SetBounds(0, 200, 20, 20);
    EXPECT_TRUE(box->VertScrollBar().IsScrollBarVisible());
    EXPECT_TRUE(box->HorzScrollBar().IsScrollBarVisible());
    // Far beyond the range: the position is held at the last one possible, where the content's
    // right edge meets the client's.
    box->HorzScrollBar().SetPosition(1000);
    EXPECT_EQ(wide->Left() + wide->Width(), box->ClientRect().right);  // its right edge is in view
}

// Fine-grained wheels send parts of a notch: they add up to whole steps instead of being lost.
TEST_F(Controls, ScrollBoxAddsUpWheelStepsBelowOneNotch)
{
    auto* box = Add<ScrollBox>();
    box->SetBounds(0, 0, 200, 100);
    auto* distant = Add<Button>(box);
    distant->SetBounds(10, 500, 75, 25);
    // The delta travels in the high word as a signed 16 bit value, so negative ones, which scroll
    // down, survive the packing.
    const auto wheel = [&](int delta) { SendMessageW(box->Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, delta), 0); };
    wheel(-40);
    wheel(-40);
    EXPECT_EQ(box->VertScrollBar().Position(), 0);
    wheel(-40);
    EXPECT_EQ(box->VertScrollBar().Position(), 24);  // three parts make one notch of three lines
    wheel(-60);
    wheel(60);  // a turn back starts afresh
    wheel(-60);
    EXPECT_EQ(box->VertScrollBar().Position(), 24);
    // Two notches of 24 take the position from 24 to 72. The half notch sent just before does not
    // round up to a third.
    wheel(-2 * WHEEL_DELTA);
    EXPECT_EQ(box->VertScrollBar().Position(), 72);
}

TEST_F(Controls, SplitterDragResizesItsNeighbour)
{
    auto* left = Add<Panel>();
    left->SetBounds(0, 0, 100, 300);
    left->SetAlign(alLeft);
    auto* splitter = Add<Splitter>();
    splitter->SetLeft(100);
    EXPECT_EQ(splitter->Left(), 100);
    EXPECT_EQ(splitter->FindControl(), left);
    int moved = 0;
    splitter->OnMoved = [&](core::Object*) { ++moved; };
    HWND window = form->Handle();
    // The splitter gets its mouse input through the form, in form coordinates. The press at 101 is
    // one pixel inside it, and the way to 131 is 30 pixels, so the panel grows from 100 to 130.
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(101, 50));
    SendMessageW(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(131, 50));
    SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(131, 50));
    EXPECT_EQ(left->Width(), 130);
    EXPECT_EQ(splitter->Left(), 130);
    EXPECT_EQ(moved, 1);
    // Never below the minimum.
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(131, 50));
    SendMessageW(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(0, 50));
    SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(0, 50));
    // The drag from 131 to 0 would give 130 - 131 = -1; the width stops at 30.
    EXPECT_EQ(left->Width(), 30);
    // Never past the parent's far side, less what is aligned there: the splitter stays in reach.
    auto* right = Add<Panel>();
    right->SetBounds(350, 0, 50, 300);
    right->SetAlign(alRight);
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(31, 50));
    SendMessageW(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(2000, 50));
    SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(2000, 50));
    // The client width of 400 less the right panel's 50 and the splitter itself is all that the
    // left panel may take, however far the mouse goes.
    EXPECT_EQ(left->Width(), 400 - 50 - splitter->Width());
    EXPECT_EQ(splitter->Left() + splitter->Width(), right->Left());
}

TEST_F(Controls, StatusBarShowsPanelsAndSimpleText)
{
    auto* bar = Add<StatusBar>();
    for (int width : {200, 220, 200})
        bar->AddPanel()->SetWidth(width);
    bar->Panels(0)->SetText(u"未连接");
    bar->Panels(2)->SetText(u"用户名：test");
    int parts[4]{};
    ASSERT_EQ(SendMessageW(bar->Handle(), SB_GETPARTS, 4, LPARAM(parts)), 3);
    // SB_GETPARTS gives right edges and not widths, so the second one is 200 + 220 = 420.
    EXPECT_EQ(parts[0], 200);
    EXPECT_EQ(parts[1], 420);
    wchar_t text[64]{};
    SendMessageW(bar->Handle(), SB_GETTEXTW, 0, LPARAM(text));
    EXPECT_EQ(std::wstring(text), L"未连接");
    EXPECT_EQ(bar->Top() + bar->Height(), form->ClientHeight());
    bar->SetSimplePanel(true);
    bar->SetSimpleText(u"");
    EXPECT_TRUE(SendMessageW(bar->Handle(), SB_ISSIMPLE, 0, 0));
    // Three panels were added, so the valid indexes are 0 to 2.
    EXPECT_THROW(bar->Panels(3), core::EListError);
}

TEST_F(Controls, StatusBarOwnerDrawnPanelsAreDrawnByTheirEvent)
{
    auto* bar = Add<StatusBar>();
    bar->AddPanel()->SetWidth(100);
    StatusPanel* drawn = bar->AddPanel();
    drawn->SetWidth(80);
    std::vector<std::pair<StatusPanel*, RECT>> calls;
    bar->OnDrawPanel = [&](StatusBar*, StatusPanel* panel, Canvas&, const RECT& r) { calls.push_back({panel, r}); };
    drawn->SetStyle(psOwnerDraw);
    RedrawWindow(bar->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().first, drawn);
    // The rectangle is in the bar's coordinates: the second panel starts after the 100 pixels of
    // the first.
    EXPECT_GE(calls.back().second.left, 100);
    // A panel back to text is drawn by the system again.
    calls.clear();
    drawn->SetStyle(psText);
    RedrawWindow(bar->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    // The handler is still set, so the panel's style alone decides whether it is called.
    EXPECT_TRUE(calls.empty());
}

TEST_F(Controls, SpeedButtonsOfAGroupStayDownOneAtATimeAndTrackTheMouse)
{
    auto* a = Add<SpeedButton>();
    auto* b = Add<SpeedButton>();
    b->SetLeft(30);
    a->SetGroupIndex(1);
    b->SetGroupIndex(1);
    a->SetDown(true);
    b->SetDown(true);
    EXPECT_FALSE(a->Down());
    EXPECT_TRUE(b->Down());
    int clicks = 0;
    a->OnClick = [&](core::Object*) { ++clicks; };
    HWND window = form->Handle();
    // The point (5, 5) lies in a, which sits at the form's corner, and not in b, which starts at
    // 30.
    SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    EXPECT_TRUE(a->MouseInControl());
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    EXPECT_EQ(a->State(), bsDown);
    SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(clicks, 1);
    // A click does what SetDown did above: a goes down and the other button of group 1 comes up.
    EXPECT_TRUE(a->Down());
    EXPECT_FALSE(b->Down());
    // Other code resets the hot state through the component message.
    a->Perform(CM_MOUSELEAVE);
    EXPECT_FALSE(a->MouseInControl());
}

} // namespace
} // namespace ui::test

namespace ui::test {
namespace {

TEST_F(Controls, HintsShowWhileTheSwitchIsOnAndTheControlAsksForThem)
{
    auto* connect = Add<Button>();
    connect->SetHint(u"连接|dial the chosen node");
    connect->SetShowHint(true);
    auto* quiet = Add<Button>();
    quiet->SetTop(40);
    quiet->SetHint(u"never shown");
    quiet->SetShowHint(false); // its own setting from now on
    // With no pause the hint is due at once, and ShowPostedHint can bring it up without waiting.
    App().SetHintPause(0);
    SendMessageW(connect->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    ShowPostedHint();
    EXPECT_EQ(App().HintControl(), connect);
    // Just the part before the bar is shown as the hint.
    EXPECT_EQ(App().HintText(), u"连接");
    SendMessageW(quiet->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    // Moving on to a control that does not ask for hints takes away the one on show.
    EXPECT_EQ(App().HintControl(), nullptr);
    // The switch off: nothing shows, also for a control that asks.
    App().SetShowHint(false);
    SendMessageW(connect->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(App().HintControl(), nullptr);
    // These settings belong to the application and not to the fixture's form, so they are put back
    // for whatever runs next.
    App().SetShowHint(true);
    App().SetHintPause(500);
    // Children follow their parent's setting unless they have their own.
    form->SetShowHint(true);
    auto* child = Add<Button>();
    EXPECT_TRUE(child->ShowHint());
    // Its explicit false outlasts the form's change, while the new button, which has no setting of
    // its own, follows the form.
    EXPECT_FALSE(quiet->ShowHint());
}

} // namespace
} // namespace ui::test
