// The skinned controls on a real form, unskinned as in the client, driven with real messages.
#include "skin/controls/button.h"
#include "skin/controls/checkbox.h"
#include "skin/controls/combobox.h"
#include "skin/controls/edit.h"
#include "skin/controls/label.h"
#include "skin/controls/panel.h"
#include "skin/controls/shellfolder.h"
#include "skin/controls/speedbutton.h"
#include "skin/controls/statusbar.h"
#include "ui/test/uitest.h"

#include <commctrl.h>

namespace skin {
namespace {

using ui::test::UiTest;

// Drives the skinned controls with no skin loaded, so that what they show and answer is their
// plain behaviour. The fixture starts the control support before a test makes its first control
// and gives it a visible 500 by 400 form. Tests put controls on that form through Add, ask them
// skin questions through Ask, or send window messages straight to their handles. Sent messages are
// handled before the call returns; Pump is there for what was posted, such as focus and paint
// follow-ups. The shell folder test at the end needs no form and therefore stands outside the
// fixture.
class SkinnedControls : public UiTest {
protected:
    SkinnedControls()
    {
        // The form already exists here, as its member initializer runs before the constructor
        // body. The controls come later, so each of them is created with the support in place.
        InitSkinControls();
        form->SetClientSize(500, 400);
        form->Show();
    }
    // A destructor body runs before the members are destroyed, so the form and the controls it
    // still owns outlive this call and are freed after it.
    ~SkinnedControls() override { DoneSkinControls(); }

    template <class T>
    T* Add(ui::WinControl* parent = nullptr)
    {
        // The form is the owner even when another control is the parent: the parent decides where
        // the control sits, the owner when it is freed. Tests can therefore drop the raw pointer.
        auto* control = new T(form.get());
        control->SetParent(parent ? parent : form.get());
        return control;
    }

    // Puts one skin question to a control of either kind. A windowed control gets it through its
    // handle, which also tests the way across the window procedure. A windowless one has no
    // handle, so the same sub code is packed into the WPARAM of SM_SKINCMD and performed directly.
    static LRESULT Ask(ui::Control* control, int subCode)
    {
        if (auto* w = dynamic_cast<ui::WinControl*>(control))
            return SendAcMessage(w->Handle(), subCode, 0);
        return control->Perform(SM_SKINCMD, SkinWParam(subCode), 0);
    }

    std::unique_ptr<ui::Form> form{new ui::Form()};
};

TEST_F(SkinnedControls, EveryKindAnswersTheLibraryMessageAndStaysUnskinned)
{
    struct Entry {
        ui::Control* control;
        // Kept beside the control because the loop sees only ui::Control, through which the test
        // has no way to the skin data.
        TsCommonData* data;
        const char16_t* section;
    };
    auto* button = Add<TsButton>();
    auto* edit = Add<TsEdit>();
    auto* combo = Add<TsComboBox>();
    auto* check = Add<TsCheckBox>();
    auto* radio = Add<TsRadioButton>();
    auto* panel = Add<TsPanel>();
    auto* group = Add<TsGroupBox>();
    auto* status = Add<TsStatusBar>();
    // Has the panel as parent, so the one entry that is no direct child of the form is covered by
    // the same checks.
    auto* speed = Add<TsSpeedButton>(panel);
    Entry entries[] = {
        {button, button->SkinData(), u"BUTTON"},     {edit, edit->SkinData(), u"EDIT"},
        {combo, combo->SkinData(), u"COMBOBOX"},     {check, check->SkinData(), u"CHECKBOX"},
        {radio, radio->SkinData(), u"RADIOBUTTON"},  {panel, panel->SkinData(), u"PANEL"},
        {group, group->SkinData(), u"GROUPBOX"},     {status, status->SkinData(), u"STATUSBAR"},
        {speed, speed->SkinData(), u"SPEEDBUTTON"},
    };
    for (const auto& e : entries) {
        // The streamed number is the entry's index in the table, from 0 for the button to 8 for
        // the speed button, and tells which control failed.
        EXPECT_EQ(Ask(e.control, scIsSkinAware), 1) << int(&e - entries);
        // The answer is the address of the application object cast to LRESULT, so equality means
        // the very same object and not just a non-zero reply.
        EXPECT_EQ(Ask(e.control, scGetApplication), LRESULT(&ui::App())) << int(&e - entries);
        EXPECT_EQ(e.data->SkinSection(), e.section);
        // Hover and focus, then check that no skin index was ever set.
        e.control->Perform(ui::CM_MOUSEENTER, 0, 0);
        e.control->Perform(ui::CM_MOUSELEAVE, 0, 0);
        // Windowless controls fail the cast and windows that cannot take the focus fail CanFocus,
        // so both skip this step but still go through the checks below.
        if (auto* w = dynamic_cast<ui::WinControl*>(e.control); w && w->CanFocus())
            w->SetFocus();
        Pump();
        EXPECT_EQ(e.data->SkinIndex, -1) << int(&e - entries);
        EXPECT_FALSE(e.data->Skinned()) << int(&e - entries);
    }
    // A plain window of the library does not answer.
    EXPECT_EQ(SendAcMessage(form->Handle(), scIsSkinAware, 0), 0);
    // A skin removal of another manager is ignored; of the own (absent) manager it is applied.
    int other = 0;
    for (const auto& e : entries) {
        // FUpdating serves as the trace of a handled removal. It is cleared first, must stay false
        // after the message that names a foreign manager, and must be true after the one with a
        // zero manager, which equals the control's own missing one. Without the reset a value left
        // from earlier steps could pass for an answer.
        e.data->FUpdating = false;
        if (auto* w = dynamic_cast<ui::WinControl*>(e.control))
            SendAcMessage(w->Handle(), scSkinRemoved, LPARAM(&other));
        else
            e.control->Perform(SM_SKINCMD, SkinWParam(scSkinRemoved), LPARAM(&other));
        EXPECT_FALSE(e.data->FUpdating) << int(&e - entries);
        if (auto* w = dynamic_cast<ui::WinControl*>(e.control))
            SendAcMessage(w->Handle(), scSkinRemoved, 0);
        else
            e.control->Perform(SM_SKINCMD, SkinWParam(scSkinRemoved), 0);
        EXPECT_TRUE(e.data->FUpdating) << int(&e - entries);
        // The removal that was applied leaves the index at -1, the value it had before, as no skin
        // had been set.
        EXPECT_EQ(e.data->SkinIndex, -1);
    }
}

// Two buttons are needed here: one is made the default, the other takes the focus. The default
// frame must stay with the first and not travel with the focus.
TEST_F(SkinnedControls, ButtonWrapsByDefaultAndKeepsTheDefaultFrameOfItsCreation)
{
    auto* ok = Add<TsButton>();
    ok->SetDefault(true);
    auto* other = Add<TsButton>();
    other->SetLeft(100);
    EXPECT_TRUE(ok->WordWrap());
    EXPECT_EQ(ok->FocusMargin(), 1);
    EXPECT_TRUE(ok->ShowFocus());
    EXPECT_FALSE(ok->Down());
    EXPECT_FALSE(ok->ControlStyle() & ui::csDoubleClicks);
    // Nor has its window class: a quick second press is a press, not a double click. A plain
    // button of the library keeps the system's double clicks.
    EXPECT_FALSE(GetClassLongPtrW(ok->Handle(), GCL_STYLE) & CS_DBLCLKS);
    // Class styles belong to the window class and are shared by its windows, so the opposite
    // answers also show that the two buttons do not use the same class.
    EXPECT_TRUE(GetClassLongPtrW(Add<ui::Button>()->Handle(), GCL_STYLE) & CS_DBLCLKS);
    // BS_MULTILINE is how the word wrap shown above by WordWrap reaches the native button.
    EXPECT_TRUE(GetWindowLongPtrW(ok->Handle(), GWL_STYLE) & BS_MULTILINE);
    // The low four bits of a button's style hold its type as a number, so they are masked out and
    // compared as a whole. A style holding BS_MULTILINE (0x2000) and BS_DEFPUSHBUTTON (1) gives 1
    // after the mask; comparing the unmasked style would fail on the other bits.
    auto defStyle = [](ui::WinControl* b) { return (GetWindowLongPtrW(b->Handle(), GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON; };
    EXPECT_TRUE(defStyle(ok));
    other->SetFocus();
    Pump();
    EXPECT_TRUE(defStyle(ok));
    EXPECT_FALSE(defStyle(other));
    EXPECT_FALSE(ok->IsFocused());
    ok->SetFocus();
    Pump();
    EXPECT_TRUE(ok->IsFocused());
    int clicks = 0;
    other->OnClick = [&](core::Object*) { ++clicks; };
    // BM_CLICK is sent, not posted, so the press, the release and the notification are over when
    // the counter is read, and no Pump is needed.
    SendMessageW(other->Handle(), BM_CLICK, 0, 0);
    EXPECT_EQ(clicks, 1);
}

TEST_F(SkinnedControls, MouseEnterAndLeaveFireOnlyForEnabledButtons)
{
    auto* button = Add<TsButton>();
    int enters = 0, leaves = 0;
    button->OnMouseEnter = [&](core::Object*) { ++enters; };
    button->OnMouseLeave = [&](core::Object*) { ++leaves; };
    button->Perform(ui::CM_MOUSEENTER, 0, 0);
    button->Perform(ui::CM_MOUSELEAVE, 0, 0);
    button->SetEnabled(false);
    // Perform hands the message over without the system's mouse routing, which would pass by a
    // disabled window. The count staying at 1 is thus the button's own doing.
    button->Perform(ui::CM_MOUSEENTER, 0, 0);
    EXPECT_EQ(enters, 1);
    EXPECT_EQ(leaves, 1);
}

TEST_F(SkinnedControls, LabelsAreTransparentAndFollowFontChanges)
{
    auto* label = Add<TsLabel>(nullptr);
    EXPECT_TRUE(label->Transparent());
    EXPECT_TRUE(label->UseSkinColor());
    label->SetCaption(u"用户名：");
    // Only compared with the width after the font change, since exact text widths depend on the
    // fonts of the machine.
    int width = label->Width();
    label->Font().SetHeight(-24);
    EXPECT_GT(label->Width(), width);
    // The name is stored as given; no skin has to know a section called that.
    label->SetSkinSection(u"anything");
    EXPECT_EQ(label->SkinSection(), u"anything");
    int enters = 0;
    label->OnMouseEnter = [&](core::Object*) { ++enters; };
    label->Perform(ui::CM_MOUSEENTER, 0, 0);
    EXPECT_EQ(enters, 1);
}

// Follows one edit and its bound label through moving, hiding, disabling and deletion. The label
// is a separate control on the same parent, so each of these changes has to be passed on to it.
TEST_F(SkinnedControls, EditAnswersColourAndTextureAndCarriesItsBoundLabel)
{
    auto* edit = Add<TsEdit>();
    edit->SetName(u"ed_user");
    edit->SetBounds(150, 40, 120, 21);
    edit->SetPasswordChar(u'*');
    // clWindow stands for a system colour, so it is resolved to its RGB value before it can equal
    // the colour in the answer.
    EXPECT_EQ(Ask(edit, scGetBgColor), LRESULT(ui::ColorToRGB(ui::clWindow)));
    EXPECT_EQ(Ask(edit, scIsTextured), 0);
    EXPECT_EQ(edit->BoundLabel().Layout(), sclLeft);
    EXPECT_FALSE(edit->BoundLabel().Active());
    edit->BoundLabel().SetCaption(u"密码：");
    edit->BoundLabel().SetActive(true);
    ui::Label* label = edit->BoundLabel().TheLabel();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->Parent(), form.get());
    // The label ends 4 pixels before the edit: its right edge is at 146 for an edit at 150, and at
    // 196 after the move to 200.
    EXPECT_EQ(label->Left() + label->Width(), 150 - 4);
    edit->SetBounds(200, 80, 120, 21);
    EXPECT_EQ(label->Left() + label->Width(), 200 - 4);
    // The label is centred on the edit's height of 21. A label 13 high would sit at 80 + (21 - 13)
    // / 2 = 84.
    EXPECT_EQ(label->Top(), 80 + (21 - label->Height()) / 2);
    edit->SetVisible(false);
    EXPECT_FALSE(label->Visible());
    edit->SetVisible(true);
    EXPECT_TRUE(label->Visible());
    edit->SetEnabled(false);
    EXPECT_FALSE(label->Enabled());
    edit->SetDisabledKind(0);
    // The edit is still disabled at this point. It is enabled first so that the next call is a
    // real change, made under the new kind, which leaves the label enabled.
    edit->SetEnabled(true);
    edit->SetEnabled(false);
    EXPECT_TRUE(label->Enabled());
    delete edit; // takes its label with it
}

TEST_F(SkinnedControls, ComboBoxFiltersInputWhileReadOnly)
{
    auto* combo = Add<TsComboBox>();
    EXPECT_EQ(combo->DropDownCount(), 16);
    for (const char16_t* item : {u"魔兽世界", u"CS", u"cs"})
        combo->Items().Add(item);
    // The two entries differ only in case, and the later one must be found. The native
    // CB_FINDSTRINGEXACT ignores case and would stop at index 1.
    EXPECT_EQ(combo->IndexOf(u"cs"), 2);
    EXPECT_EQ(combo->IndexOf(u"CS"), 1);
    EXPECT_EQ(combo->IndexOf(u"dota"), -1);
    combo->SetItemIndex(0);
    COMBOBOXINFO info{};
    // GetComboBoxInfo fails unless the structure's size is filled in beforehand.
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetComboBoxInfo(combo->Handle(), &info));
    combo->SetFocus();

    combo->SetReadOnly(true);
    // Typed text goes to the edit window inside the combo box, so that window must drop it as
    // well. The lines after it try the combo's own window with the arrow key, a character and a
    // press near the right end, where the drop-down button is.
    SendMessageW(info.hwndItem, WM_CHAR, L'x', 1);
    SendMessageW(combo->Handle(), WM_KEYDOWN, VK_DOWN, 0);
    SendMessageW(combo->Handle(), WM_CHAR, L'y', 1);
    SendMessageW(combo->Handle(), WM_LBUTTONDOWN, 0, MAKELPARAM(combo->Width() - 5, 5));
    Pump();
    EXPECT_EQ(combo->ItemIndex(), 0);
    EXPECT_EQ(combo->Text(), u"魔兽世界");
    EXPECT_FALSE(combo->DroppedDown());
    // Ends the press begun above, so the second half does not start with a button held down.
    SendMessageW(combo->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(combo->Width() - 5, 5));

    combo->SetReadOnly(false);
    // The same key that was dropped before now moves the selection from 0 to 1, which shows that
    // read-only had stopped it and not the way it was sent.
    SendMessageW(combo->Handle(), WM_KEYDOWN, VK_DOWN, 0);
    Pump();
    EXPECT_EQ(combo->ItemIndex(), 1);
    combo->Clear();
    EXPECT_EQ(combo->ItemIndex(), -1);
}

// Counts the properties attached to a window. The callback gets the address of the counter as its
// data value and returns TRUE to go on to the next one; a window without properties never calls it
// and yields 0.
int PropertyCount(HWND window)
{
    int count = 0;
    EnumPropsExW(window, [](HWND, LPWSTR, HANDLE, ULONG_PTR data) -> BOOL { return ++*reinterpret_cast<int*>(data), TRUE; },
                 LPARAM(&count));
    return count;
}

TEST_F(SkinnedControls, ComboBoxListIsHookedWithoutPerMessageLookupsAndLetGoWithItsWindow)
{
    auto* combo = Add<TsComboBox>();
    combo->SetStyle(ui::csDropDownList);
    for (const char16_t* item : {u"alpha", u"beta"})
        combo->Items().Add(item);
    COMBOBOXINFO info{};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetComboBoxInfo(combo->Handle(), &info));
    // Remembered for the style change further down, after which the combo must no longer be using
    // this list.
    const HWND oldList = info.hwndList;
    // A subclass kept in a window property is looked up on every message: a long list filled item
    // by item pays for it many times over. The list has no more properties than a plain one.
    HWND plain = CreateWindowExW(0, L"COMBOBOX", L"", WS_CHILD | WS_VSCROLL | CBS_DROPDOWNLIST, 0, 0, 100, 100,
                                 form->Handle(), nullptr, GetModuleHandleW(nullptr), nullptr);
    COMBOBOXINFO plainInfo{};
    plainInfo.cbSize = sizeof(plainInfo);
    ASSERT_TRUE(GetComboBoxInfo(plain, &plainInfo));
    // The plain list is the yardstick because the system may attach properties of its own; a fixed
    // number would depend on the Windows at hand.
    EXPECT_EQ(PropertyCount(info.hwndList), PropertyCount(plainInfo.hwndList));
    DestroyWindow(plain);

    // The hook is in place: while read-only, a key typed into the list is dropped.
    combo->SetReadOnly(true);
    // A list box selects the next entry starting with a typed letter, so an unhooked list would
    // move to "beta". LB_ERR means that still nothing is selected.
    SendMessageW(info.hwndList, WM_CHAR, L'b', 1);
    EXPECT_EQ(SendMessageW(info.hwndList, LB_GETCURSEL, 0, 0), LB_ERR);
    combo->SetReadOnly(false);
    SendMessageW(info.hwndList, WM_CHAR, L'b', 1);
    EXPECT_EQ(SendMessageW(info.hwndList, LB_GETCURSEL, 0, 0), 1);

    // Another style makes new windows: those are hooked in turn, the edit window included.
    combo->SetStyle(ui::csDropDown);
    // The handles read earlier belong to the old windows, so they are asked for again before
    // anything is sent to them.
    ASSERT_TRUE(GetComboBoxInfo(combo->Handle(), &info));
    ASSERT_NE(info.hwndItem, combo->Handle());
    // Fails only if the old list is still alive and still the one in use. A destroyed handle
    // passes, and so does a different list.
    EXPECT_FALSE(IsWindow(oldList) && oldList == info.hwndList);
    combo->SetReadOnly(true);
    SendMessageW(info.hwndItem, WM_CHAR, L'x', 1);
    // The text is that of entry 1, chosen before the style change, so it must survive both the new
    // windows and the dropped key. The 'a' sent to the list next would otherwise select "alpha" at
    // index 0.
    EXPECT_EQ(combo->Text(), u"beta");
    SendMessageW(info.hwndList, WM_CHAR, L'a', 1);
    EXPECT_EQ(SendMessageW(info.hwndList, LB_GETCURSEL, 0, 0), 1);
    combo->SetReadOnly(false);
    // Deleted here and not left to the form, so that the hooked windows go while the control
    // support is still running.
    delete combo;
}

TEST_F(SkinnedControls, CheckBoxReadOnlyKeepsItsMarkWhileHeldAndIgnoresDoubleClicks)
{
    auto* check = Add<TsCheckBox>();
    check->SetCaption(u"记住密码");
    EXPECT_EQ(check->Margin(), 2);
    EXPECT_TRUE(check->ShowFocus());
    EXPECT_EQ(check->TextIndent(), 0);
    EXPECT_TRUE(check->AutoSize());
    EXPECT_FALSE(check->WordWrap());
    EXPECT_EQ(check->DisabledKind(), unsigned(dkBlended));
    int w = 0, h = 0;
    EXPECT_FALSE(check->CanAutoSize(w, h)); // unskinned: no automatic size
    check->SetReadOnly(true);
    SendMessageW(check->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    // Sets the mark by message while the mouse button is held, which reaches the native check box
    // without passing through SetChecked. The mark must still read unchecked.
    SendMessageW(check->Handle(), BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(SendMessageW(check->Handle(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    // A pressed button captures the mouse. The capture is given up first and the release lands far
    // outside the box, so that this press does not count as a click.
    ReleaseCapture();
    SendMessageW(check->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(500, 500));
    int clicks = 0;
    check->OnClick = [&](core::Object*) { ++clicks; };
    SendMessageW(check->Handle(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(5, 5));
    Pump();
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(check->Checked());
    check->SetReadOnly(false);
    check->SetChecked(true);
    EXPECT_EQ(SendMessageW(check->Handle(), BM_GETCHECK, 0, 0), BST_CHECKED);
}

// Checks the size arithmetic alone, without a window. A 30 high caption gives 30 + 4 + 2 = 36,
// more than the glyph needs; one of 8 makes only 8 + 4 = 12, so the 16 high glyph decides and the
// result is 18. Without a caption a 13 high glyph gives 15.
TEST_F(SkinnedControls, SkinnedBoxHeightTakesTheLargerOfGlyphAndCaption)
{
    struct Case {
        SIZE glyph, caption;
        int height;
    } cases[] = {{{16, 16}, {60, 30}, 30 + 4 + 2}, {{16, 16}, {60, 8}, 16 + 2}, {{13, 13}, {0, 0}, 13 + 2}};
    for (const auto& c : cases)
        EXPECT_EQ(SkinnedBoxSize(c.glyph, 2, c.caption, 0, c.caption.cx > 0).cy, c.height);
    // The width is a sum and not a maximum: 16 + 4 + 60 + 3 + 8 = 91, where the 3 is the fourth
    // argument passed in.
    EXPECT_EQ(SkinnedBoxSize({16, 16}, 2, {60, 12}, 3, true).cx, 16 + 4 + 60 + 3 + 8);
}

TEST_F(SkinnedControls, RadioButtonsOfOneGroupBoxExcludeEachOther)
{
    auto* group = Add<TsGroupBox>();
    group->SetBounds(10, 10, 200, 80);
    auto* l2tp = Add<TsRadioButton>(group);
    auto* pptp = Add<TsRadioButton>(group);
    l2tp->SetCaption(u"L2TP");
    pptp->SetCaption(u"PPTP");
    pptp->SetTop(30);
    pptp->SetChecked(true);
    EXPECT_EQ(l2tp->Margin(), 2);
    EXPECT_TRUE(l2tp->AutoSize());
    // A radio button does not hold on to word wrap: though set to true here, it reads false after
    // the Invalidate.
    l2tp->SetWordWrap(true);
    l2tp->Invalidate();
    EXPECT_FALSE(l2tp->WordWrap());
    // Clicks the unchecked button. Both share the group box as parent, and that is why the mark
    // leaves the other one.
    SendMessageW(l2tp->Handle(), BM_CLICK, 0, 0);
    Pump();
    EXPECT_TRUE(l2tp->Checked());
    EXPECT_FALSE(pptp->Checked());
    pptp->SetEnabled(false);
    EXPECT_FALSE(IsWindowEnabled(pptp->Handle()));
}

TEST_F(SkinnedControls, PanelOnPaintReplacesPaintingAndPrinting)
{
    auto* panel = Add<TsPanel>();
    panel->SetBounds(0, 0, 60, 40);
    int paints = 0;
    panel->OnPaint = [&](core::Object*, ui::Canvas& canvas) {
        ++paints;
        canvas.SetBrushColor(ui::clRed);
        RECT r{0, 0, 60, 40};
        canvas.FillRect(r);
    };
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // Made from the screen's device context, because a fresh memory context holds a monochrome
    // bitmap and one compatible with it could not take the red.
    HBITMAP bmp = CreateCompatibleBitmap(screen, 60, 40);
    HGDIOBJ old = SelectObject(dc, bmp);
    SendMessageW(panel->Handle(), WM_PRINT, WPARAM(dc), PRF_CLIENT);
    EXPECT_EQ(paints, 1);
    EXPECT_EQ(GetPixel(dc, 30, 20), RGB(255, 0, 0));
    // An answer of 1 says that the background is dealt with, so the system does not fill it
    // itself.
    EXPECT_EQ(SendMessageW(panel->Handle(), WM_ERASEBKGND, WPARAM(dc), 0), 1);
    // Without OnPaint a printed panel draws nothing.
    panel->OnPaint = nullptr;
    RECT all{0, 0, 60, 40};
    // Painted white beforehand so that the last pixel test means something: the white found there
    // is this fill, which the panel has not drawn over.
    FillRect(dc, &all, HBRUSH(GetStockObject(WHITE_BRUSH)));
    SendMessageW(panel->Handle(), WM_PRINT, WPARAM(dc), PRF_CLIENT);
    EXPECT_EQ(GetPixel(dc, 30, 20), RGB(255, 255, 255));
    // A bitmap cannot be deleted while selected into a device context, so the old one goes back
    // first.
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
}

// A windowless child that records the skin commands it receives.
class CommandProbe : public ui::GraphicControl {
public:
    using ui::GraphicControl::GraphicControl;
    std::vector<int> codes;

protected:
    // Records the sub code, unpacked from the WPARAM, and still hands every message on, so the
    // control behaves as it would without the record.
    void WndProc(ui::Message& m) override
    {
        if (m.Msg == SM_SKINCMD)
            codes.push_back(SubCodeOf(m.WParam));
        ui::GraphicControl::WndProc(m);
    }
};

TEST_F(SkinnedControls, ContainersPassSkinChangesToTheirChildren)
{
    for (ui::WinControl* box : std::initializer_list<ui::WinControl*>{Add<TsPanel>(), Add<TsGroupBox>(), Add<TsStatusBar>()}) {
        auto* probe = Add<CommandProbe>(box);
        // Sent to the container's window and never to the probe, so what the probe records has
        // come through the container. Comparing the whole list also catches a command passed twice
        // or out of order.
        for (int code : {scSkinLoaded, scSkinRemoved, scSkinRefresh})
            SendAcMessage(box->Handle(), code, 0);
        EXPECT_EQ(probe->codes, (std::vector<int>{1, 2, 3})) << box->ClassName().size();
    }
}

TEST_F(SkinnedControls, GroupBoxClientAreaMovesDownByTheCaptionOffset)
{
    auto* plain = Add<ui::GroupBox>();
    auto* box = Add<TsGroupBox>();
    for (ui::WinControl* g : std::initializer_list<ui::WinControl*>{plain, box})
        g->SetBounds(0, 0, 200, 100);
    box->SetCaptionYOffset(10);
    auto* a = Add<TsPanel>(plain);
    auto* b = Add<TsPanel>(box);
    // Aligned to the whole client area, so the panel's top shows where that area starts. The plain
    // group box provides the base value, as the caption's height depends on the font.
    a->SetAlign(ui::alClient);
    b->SetAlign(ui::alClient);
    EXPECT_EQ(b->Top(), a->Top() + 10);
    EXPECT_FALSE(box->ControlStyle() & ui::csOpaque);
    struct Case {
        TsGroupCaptionLayout layout;
        int left;
    } cases[] = {{clTopLeft, 6}, {clTopCenter, 70}, {clTopRight, 136}};
    for (const auto& c : cases) {
        // A 50 wide caption takes 58 pixels of a 200 wide box. On the right it runs from 136 to
        // 194 and leaves the same 6 pixels that the left layout starts with; centred it covers 70
        // to 128.
        RECT r = GroupCaptionRect(200, SIZE{50, 12}, c.layout, false, 0, false, 1);
        EXPECT_EQ(r.left, c.left);
        EXPECT_EQ(r.right - r.left, 58);
    }
}

TEST_F(SkinnedControls, StatusBarShowsSimpleTextAndAcceptsControls)
{
    auto* status = Add<TsStatusBar>();
    EXPECT_TRUE(status->ControlStyle() & ui::csAcceptsControls);
    status->SetSimplePanel(true);
    status->SetSimpleText(u"正在连接");
    wchar_t text[64]{};
    // Reads the text back from the native status bar, not from the control, to show that it really
    // got there.
    SendMessageW(status->Handle(), SB_GETTEXTW, 0, LPARAM(text));
    EXPECT_STREQ(text, L"正在连接");
    HWND before = status->Handle();
    SendAcMessage(before, scSkinRemoved, 0);
    // Asks for a window, not for the same window as before.
    EXPECT_NE(status->Handle(), nullptr);
}

TEST_F(SkinnedControls, SpeedButtonStylesCaptionsAndHints)
{
    auto* speed = Add<TsSpeedButton>();
    speed->SetBounds(10, 10, 80, 28);
    speed->SetCaption(u"游戏加速");
    // The drop-down style adds 16 pixels, from 80 to 96, and going back takes the same 16 away, so
    // switching styles does not let the button grow.
    speed->SetButtonStyle(tbsDropDown);
    EXPECT_EQ(speed->Width(), 96);
    speed->SetButtonStyle(tbsButton);
    EXPECT_EQ(speed->Width(), 80);
    speed->SetBlend(150);
    // Blend is held within 0 to 100: 150 becomes 100 and -5 becomes 0.
    EXPECT_EQ(speed->Blend(), 100);
    speed->SetBlend(-5);
    EXPECT_EQ(speed->Blend(), 0);
    speed->SetShowCaption(false);
    // Only the answer is empty; the text is kept and comes back once captions are shown again.
    EXPECT_EQ(speed->Caption(), u"");
    speed->SetShowCaption(true);
    EXPECT_EQ(speed->Caption(), u"游戏加速");
    speed->SetMargin(-1);
    EXPECT_EQ(speed->MarginValue(), 0);

    ui::App().SetShowHint(true);
    int clicks = 0;
    speed->OnClick = [&](core::Object*) { ++clicks; };
    // Goes to the form, because the speed button has no window to send to. The point (20, 20) is
    // in the form's coordinates and inside the button's bounds, which start at (10, 10).
    SendMessageW(form->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
    EXPECT_FALSE(ui::App().ShowHint());
    EXPECT_EQ(speed->State(), ui::bsDown);
    // Leaving while pressed brings the button back up.
    speed->Perform(ui::CM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(speed->State(), ui::bsUp);
    SendMessageW(form->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(20, 20));
    EXPECT_TRUE(ui::App().ShowHint());
    // Leaving changed the look only: the release over the button still makes the one click.
    EXPECT_EQ(clicks, 1);

    // Repaints never show a box from a paint path.
    speed->GraphRepaint();
    speed->Repaint();
    Pump();
    EXPECT_TRUE(m_box.Calls().empty());

    // Caption centred with no glyph: the text block sits in the middle.
    RECT r = speed->CaptionRect();
    SIZE t = speed->TextRectSize();
    // With a text 16 high the block starts at (28 - 16) / 2 = 6.
    EXPECT_EQ(r.top, (28 - t.cy) / 2);
    EXPECT_LT(r.left, r.right);
}

TEST(ShellFolderDetails, SoughtOnceAndReadTheColumnHeadings)
{
    // The result is kept because only a successful call, which includes finding OLE already
    // initialized, may be matched by OleUninitialize.
    HRESULT before = OleInitialize(nullptr);
    InitShellFolders();
    TacShellFolder* desktop = DesktopFolder();
    ASSERT_NE(desktop, nullptr);
    IEnumIDList* items = nullptr;
    ASSERT_EQ(desktop->ShellFolder()->EnumObjects(nullptr, SHCONTF_FOLDERS, &items), S_OK);
    LPITEMIDLIST child = nullptr;
    ULONG fetched = 0;
    ASSERT_EQ(items->Next(1, &child, &fetched), S_OK);
    items->Release();
    {
        // Lives in a block of its own so that it is gone, with the interfaces it holds, before
        // DoneShellFolders and OleUninitialize run.
        TacShellFolder item(desktop, desktop->ShellFolder(), child);
        IUnknown* details = item.DetailInterface();
        ASSERT_NE(details, nullptr);
        // The second call must return the pointer found by the first.
        EXPECT_EQ(item.DetailInterface(), details);
        EXPECT_TRUE(details == item.ShellFolder2() || details == item.ShellDetails());
        SHELLDETAILS heading{};
        // A null item asks for the heading of column 0 instead of an item's value. Only one of the
        // two interfaces need be there, so the newer one is used if present.
        const HRESULT hr = item.ShellFolder2() ? item.ShellFolder2()->GetDetailsOf(nullptr, 0, &heading)
                                               : item.ShellDetails()->GetDetailsOf(nullptr, 0, &heading);
        EXPECT_EQ(hr, S_OK);
        // In this form of the returned string the text is allocated for the caller, who has to
        // free it.
        if (heading.str.uType == STRRET_WSTR)
            CoTaskMemFree(heading.str.pOleStr);
    }
    CoTaskMemFree(child);
    DoneShellFolders();
    if (SUCCEEDED(before))
        OleUninitialize();
}

} // namespace
} // namespace skin
