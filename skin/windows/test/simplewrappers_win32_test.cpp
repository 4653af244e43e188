// Wrappers of simple windows on real windows under the window test skin: edit frames per state,
// buttons, check boxes and radio buttons, group boxes, panels, statics and links, size grips,
// up-down controls, trees and grids. Controls of the class library where it has them, small
// test-only controls (with their properties registered by name) otherwise, and raw windows made
// with the dialog-mode flag.
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/manager/skinengine.h"
#include "skin/engine/data/skintables.h"
#include "skin/windows/wrappers/btnwnd.h"
#include "skin/windows/wrappers/combownd.h"
#include "skin/windows/wrappers/editwnd.h"
#include "skin/windows/wrappers/panelwnd.h"
#include "skin/windows/wrappers/sbutils.h"
#include "skin/windows/wrappers/spinwnd.h"
#include "skin/windows/wrappers/staticwnd.h"
#include "skin/windows/testwriters/windowtestmanager_win32.h"
#include "skin/windows/testwriters/windowtestskin.h"
#include "skin/windows/wrappers/treewnd.h"
#include "skin/windows/startup/windowskinning.h"
#include "skin/windows/wrappers/wrapperkit.h"
#include "ui/bitmap.h"
#include "ui/button.h"
#include "ui/color.h"
#include "ui/edit.h"
#include "ui/listbox.h"
#include "ui/panel.h"
#include "ui/propinfo.h"
#include "ui/test/uitest.h"
#include "core/testing/guiobjects.h"

#include <map>
#include <vector>

namespace skin {
namespace {

using namespace skin::testing;

constexpr int64_t kClNone = 0x1FFFFFFF;
// The literal is unsigned, so widening it to 64 bits leaves the upper half zero. Properties here
// store int64_t and GridColoursAreSkinnedAndGivenBack compares the whole value, so a sign-extended
// face colour would not match.
constexpr int64_t kClBtnFace = int64_t(0xFF00000F);

// An object that only holds colours by name (a font's "Color", a look's gradient ends).
class ColorBag : public core::Object {
public:
    core::String ClassName() const override { return u"TTestColorBag"; }
    // Filled on demand: the property accessors use operator[], so reading a colour that was never
    // set inserts it and answers 0.
    std::map<core::String, int64_t> values;
};

ui::PropInfo BagColor(core::StringView name)
{
    // The accessors live on in the registration after this call, so they capture a String of their
    // own; the view passed in may point to text that is gone by then.
    const core::String key(name);
    return ui::OrdProperty(
        name, [key](core::Object& o) { return static_cast<ColorBag&>(o).values[key]; },
        [key](core::Object& o, int64_t v) { static_cast<ColorBag&>(o).values[key] = v; }, ui::pkColor);
}

// A grid over a plain window with a vertical bar: its colours, fonts, look and data source by name.
class TestGrid : public ui::Panel {
public:
    explicit TestGrid(core::Component* owner) : ui::Panel(owner) {}
    core::String ClassName() const override { return u"TTestGrid"; }
    // colors holds what the grid publishes as its own properties. The other bags play the
    // sub-objects of a grid and are published by address through ObjectOf.
    ColorBag colors, titleFont, fixedFont, look;
    // Published by address too, so the DataSource property of a TestGrid is never null and needs
    // no setup in the tests.
    ColorBag dataSource;

protected:
    void CreateParams(ui::CreateParamsRec& params) override
    {
        // The base class fills the record first, and the bar's style is then added to what it
        // chose. DataBoundGridThumbLandsPastTheTrackPosition relies on the bar, since it sets and
        // reads the position of SB_VERT.
        ui::Panel::CreateParams(params);
        params.Style |= WS_VSCROLL;
    }
};

// A grid class without a look, a fixed font or a data source.
class PlainGrid : public TestGrid {
public:
    using TestGrid::TestGrid;
    // The bags are inherited, but RegisterTestClasses leaves FixedFont, ControlLook and DataSource
    // out under this name, so a lookup by name does not find them.
    core::String ClassName() const override { return u"TPlainGrid"; }
};

// A tree over the system tree view with the drawing event by name.
class TestTree : public ui::WinControl {
public:
    explicit TestTree(core::Component* owner) : ui::WinControl(owner) {}
    core::String ClassName() const override { return u"TTestTree"; }
    // The tests only switch this between empty and assigned; no handler ever stands behind it.
    ui::MethodValue onCustomDraw;

protected:
    void CreateParams(ui::CreateParamsRec& params) override
    {
        ui::WinControl::CreateParams(params);
        // Replacing the class name after the base has filled the record makes the handle a real
        // tree view, which messages such as TVM_GETBKCOLOR need, while ui::WinControl still
        // manages it.
        params.ClassName = WC_TREEVIEWW;
        params.Style |= WS_BORDER;
    }
};

// An edit with a focus colour.
class FocusEdit : public ui::Edit {
public:
    using ui::Edit::Edit;
    core::String ClassName() const override { return u"TFocusEdit"; }
    // StandardColoursComeBackAfterSkinRemoval expects this initial value back without ever setting
    // it, so the two have to change together.
    int64_t focusColor = 0x00AA55;
};

// A push button with a glyph, by name.
class TestBitBtn : public ui::Button {
public:
    using ui::Button::Button;
    core::String ClassName() const override { return u"TTestBitBtn"; }
    ui::Bitmap glyph;
    // The tests take layout as 0 left, 1 right, 2 top and 3 bottom. With numGlyphs at 1 the whole
    // bitmap is one image, so its width is the width expected of GlyphRect.
    int64_t numGlyphs = 1, layout = 0, margin = -1, spacing = 4;
};

// Bevels and border of a panel, by name.
class Bevels : public core::Object {
public:
    core::String ClassName() const override { return u"TTestBevels"; }
    int64_t outer = 0, inner = 0, border = 0;
};

// The pointer to member picks the bag inside the control, so one template serves each bag of a
// class. T is the class the accessors cast to without a check; a PlainGrid works with T = TestGrid
// because it derives from it.
template <class T> ui::PropInfo ColorOf(core::StringView name, ColorBag T::*bag)
{
    const core::String key(name);
    return ui::OrdProperty(
        name, [key, bag](core::Object& o) { return (static_cast<T&>(o).*bag).values[key]; },
        [key, bag](core::Object& o, int64_t v) { (static_cast<T&>(o).*bag).values[key] = v; }, ui::pkColor);
}

template <class T> ui::PropInfo ObjectOf(core::StringView name, ColorBag T::*bag)
{
    // Hands out the address of a member: the control keeps ownership, and the pointer is good only
    // as long as the control lives.
    return ui::ObjectProperty(name, [bag](core::Object& o) -> core::Object* { return &(static_cast<T&>(o).*bag); });
}

ui::PropInfo ControlColor()
{
    // Goes through GetColor and SetColor instead of a field of the test class, so a colour set by
    // name takes the same path as one set in code. Only the low 32 bits of the value are used.
    return ui::OrdProperty(
        u"Color", [](core::Object& o) { return int64_t(static_cast<ui::Control&>(o).GetColor()); },
        [](core::Object& o, int64_t v) { static_cast<ui::Control&>(o).SetColor(ui::Color(uint32_t(v))); },
        ui::pkColor);
}

void RegisterTestClasses()
{
    // The fixture's constructor calls this for every test; the flag lets only the first call
    // register the classes.
    static bool done = false;
    if (done)
        return;
    done = true;
    ui::RegisterPropClass<ColorBag>(u"TTestColorBag", {BagColor(u"Color"), BagColor(u"FixedGradientFrom"),
                                                         BagColor(u"FixedGradientTo")});
    std::vector<ui::PropInfo> grid{ControlColor(), ObjectOf<TestGrid>(u"TitleFont", &TestGrid::titleFont)};
    for (const char16_t* name : {u"FixedColor", u"FooterColor", u"FooterCellColor", u"TitleColor",
                                 u"IndicatorIconColor", u"GridLineColor", u"GridFixedLineColor", u"SelectionColor",
                                 u"SelectionTextColor"})
        grid.push_back(ColorOf<TestGrid>(name, &TestGrid::colors));
    // The order matters: the list is registered for PlainGrid before the fixed font, look and data
    // source are added to it. Moving the ControlLook line up would give the plain grid a look and
    // end the difference that its test case checks.
    ui::RegisterPropClass<PlainGrid>(u"TPlainGrid", grid);
    grid.push_back(ObjectOf<TestGrid>(u"FixedFont", &TestGrid::fixedFont));
    grid.push_back(ObjectOf<TestGrid>(u"ControlLook", &TestGrid::look));
    grid.push_back(ObjectOf<TestGrid>(u"DataSource", &TestGrid::dataSource));
    ui::RegisterPropClass<TestGrid>(u"TTestGrid", grid);
    ui::RegisterPropClass<TestTree>(
        u"TTestTree", {ControlColor(), ui::MethodProperty(
                                           u"OnCustomDraw", [](core::Object& o) { return static_cast<TestTree&>(o).onCustomDraw; },
                                           [](core::Object& o, const ui::MethodValue& v) { static_cast<TestTree&>(o).onCustomDraw = v; })});
    ui::RegisterPropClass<FocusEdit>(
        u"TFocusEdit", {ControlColor(), ui::OrdProperty(
                                            u"FocusColor", [](core::Object& o) { return static_cast<FocusEdit&>(o).focusColor; },
                                            [](core::Object& o, int64_t v) { static_cast<FocusEdit&>(o).focusColor = v; },
                                            ui::pkColor)});
    // The pointer to member is a plain value captured by both lambdas, so one helper covers the
    // button's integer fields; bevel below does the same for Bevels.
    auto btnOrd = [](core::StringView name, int64_t TestBitBtn::*field) {
        return ui::OrdProperty(
            name, [field](core::Object& o) { return static_cast<TestBitBtn&>(o).*field; },
            [field](core::Object& o, int64_t v) { static_cast<TestBitBtn&>(o).*field = v; });
    };
    ui::RegisterPropClass<TestBitBtn>(
        u"TTestBitBtn", {ui::ObjectProperty(u"Glyph", [](core::Object& o) -> core::Object* { return &static_cast<TestBitBtn&>(o).glyph; }),
                         btnOrd(u"NumGlyphs", &TestBitBtn::numGlyphs), btnOrd(u"Layout", &TestBitBtn::layout),
                         btnOrd(u"Margin", &TestBitBtn::margin), btnOrd(u"Spacing", &TestBitBtn::spacing)});
    auto bevel = [](core::StringView name, int64_t Bevels::*field) {
        return ui::OrdProperty(
            name, [field](core::Object& o) { return static_cast<Bevels&>(o).*field; },
            [field](core::Object& o, int64_t v) { static_cast<Bevels&>(o).*field = v; });
    };
    ui::RegisterPropClass<Bevels>(u"TTestBevels", {bevel(u"BevelOuter", &Bevels::outer),
                                                   bevel(u"BevelInner", &Bevels::inner),
                                                   bevel(u"BorderStyle", &Bevels::border)});
}

// Raises the dialog-mode flag while raw windows of a dialog are wrapped.
struct DialogMode {
    DialogMode() { SetDialogModeFlag(true); }
    // Clears the flag instead of bringing back an earlier value, so two of these must not overlap.
    // Tests declare it ahead of their wrappers, which are therefore destroyed while the flag is
    // still up.
    ~DialogMode() { SetDialogModeFlag(false); }
};

// Gives each test a skin engine, a default manager and a shown form, and takes them down again.
// Wrappers and their data are locals of the test body, so they are gone before the destructor
// runs; controls created with the form as owner are left to it unless a test deletes them itself.
class SimpleWrappers : public ui::test::UiTest {
protected:
    SimpleWrappers()
    {
        // The manager member is already constructed here, but it becomes the default only after
        // the engine, window skinning and property classes are ready. The form comes last, so that
        // its window is made with the default manager in place.
        InitSkinEngine();
        InitWindowSkinning();
        RegisterTestClasses();
        SetDefaultManager(&manager);
        form = std::make_unique<ui::Form>(nullptr);
        form->SetBounds(40, 40, 520, 420);
        form->Show();
        // Keep the cursor off the windows: hover changes states.
        SetCursorPos(1000, 700);
    }
    ~SimpleWrappers() override
    {
        // The list still holds handles of windows that tests have destroyed themselves, so each is
        // checked first. The rest go while their parent form still exists.
        for (HWND w : windows)
            if (IsWindow(w))
                DestroyWindow(w);
        form.reset();
        SetDefaultManager(nullptr);
        DoneWindowSkinning();
        DoneSkinEngine();
    }

    HWND Raw(const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h)
    {
        // A child window made without the class library, so no control object stands behind it.
        // Its handle is noted for the destructor, which lets a test that stops early leave no
        // window behind.
        HWND wnd = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, form->Handle(), nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
        windows.push_back(wnd);
        return wnd;
    }
    template <class T> std::unique_ptr<T> Wrap(HWND wnd, core::StringView section = {}, TsCommonData* data = nullptr)
    {
        // Without data the wrapper comes with a SkinData of its own, which the tests read through
        // w->SkinData. With data it works on the caller's object, so tests declare that before the
        // wrapper and it lives longer.
        auto w = TacMainWnd::Create<T>(wnd, data, nullptr, section);
        w->SkinData->UpdateIndexes();
        return w;
    }
    static uint32_t ScreenPixel(HWND wnd, int x, int y)
    {
        // Captures the whole window for one pixel. The coordinates count from the window's corner,
        // frame included, not from the client area.
        auto bmp = CaptureWindowDC(wnd);
        return bmp->PixelColor(x, y);
    }

    WindowTestSkinManager manager;
    std::unique_ptr<ui::Form> form;
    std::vector<HWND> windows;
};

// ---- Edits, lists ----

TEST_F(SimpleWrappers, EditFrameComesFromTheCachePerState)
{
    auto* edit = new ui::Edit(form.get());
    edit->SetParent(form.get());
    edit->SetBounds(20, 20, 120, 40);
    edit->SetTabStop(true);
    TsCommonData data(edit, true);
    data.SetSkinSection(u"EDIT");
    data.Loaded();
    auto w = Wrap<TacEditWnd>(edit->Handle(), u"EDIT", &data);
    // Without a border that varies by state the edge pixel would say nothing about focus or hover,
    // so the test stops here.
    ASSERT_TRUE(HasStateBorder(&data));
    struct Case {
        const char* what;
        UINT msg;
        bool enabled;
        uint32_t edge; // 0: only "not the normal colour"
    } cases[] = {
        {"normal", 0, true, WindowTestBoxColor(wbEdit, 0)},
        {"focused", WM_SETFOCUS, true, WindowTestBoxColor(wbEdit, 1)},
        {"hot", ui::CM_MOUSEENTER, true, WindowTestBoxColor(wbEdit, 1)},
        {"disabled", 0, false, 0},
    };
    for (const Case& c : cases) {
        // A message leaves its flag set, so an edit still focused from the case before would hide
        // a missing hover. Both flags are cleared to let every row start from the normal state.
        data.FFocused = data.FMouseAbove = false;
        edit->SetEnabled(c.enabled);
        if (c.msg)
            SendMessageW(edit->Handle(), c.msg, 0, 0);
        auto shot = CaptureWindowDC(edit->Handle());
        // Column 0 at row 20 is the left border halfway down the 40-pixel edit, and (0, 0) is its
        // corner.
        const uint32_t edge = shot->PixelColor(0, 20), corner = shot->PixelColor(0, 0);
        if (c.edge)
            EXPECT_EQ(edge, c.edge) << c.what;
        else
            EXPECT_NE(edge, WindowTestBoxColor(wbEdit, 0)) << c.what;
        // The key-coloured corners show the parent instead.
        EXPECT_NE(corner, 0xFF00FFu) << c.what;
        EXPECT_NE(corner, WindowTestBoxColor(wbEdit, 0)) << c.what;
    }
    edit->SetEnabled(true);
}

TEST_F(SimpleWrappers, EmptyListAnswersTopIndexMinusOne)
{
    auto* list = new ui::ListBox(form.get());
    list->SetParent(form.get());
    list->SetBounds(20, 80, 120, 80);
    TsCommonData data(list, true);
    data.SetSkinSection(u"EDIT");
    data.Loaded();
    auto w = Wrap<TacEditWnd>(list->Handle(), u"EDIT", &data);
    // The answer follows the item count at the time of the message: -1 while there is none, and
    // index 0 again once the first item is added, with no new wrapping in between.
    EXPECT_EQ(SendMessageW(list->Handle(), LB_GETTOPINDEX, 0, 0), -1);
    list->Items().Add(u"item");
    EXPECT_EQ(SendMessageW(list->Handle(), LB_GETTOPINDEX, 0, 0), 0);
}

TEST_F(SimpleWrappers, StandardColoursComeBackAfterSkinRemoval)
{
    auto* edit = new FocusEdit(form.get());
    edit->SetParent(form.get());
    TsCommonData data(edit, true);
    data.SetSkinSection(u"EDIT");
    data.Loaded();
    edit->SetColor(ui::Color(0x102030));
    auto w = Wrap<TacEditWnd>(edit->Handle(), u"EDIT", &data);
    // The skin's colours are written here: the edit's own colour and its focus colour, a property
    // known by name, both get the section's background.
    w->SetSkinParams();
    const uint32_t skinned = data.GetBgColor(0, nullptr);
    EXPECT_EQ(uint32_t(edit->GetColor()), skinned);
    EXPECT_EQ(uint32_t(edit->focusColor), skinned);
    // LPARAM drops the type, so the pointer is first converted to the base class. The address of
    // the SkinManager part can differ from that of the derived object, and the receiver can only
    // work with the type that was sent.
    SendAcMessage(edit->Handle(), scSkinRemoved, LPARAM(static_cast<SkinManager*>(&manager)));
    EXPECT_EQ(uint32_t(edit->GetColor()), 0x102030u);
    EXPECT_EQ(edit->focusColor, 0x00AA55);
}

// ---- Trees and grids ----

TEST_F(SimpleWrappers, TreeErasesWithTheSkinUnlessItDrawsItself)
{
    auto* tree = new TestTree(form.get());
    tree->SetParent(form.get());
    tree->SetBounds(150, 20, 120, 100);
    TsCommonData data(tree, true);
    data.SetSkinSection(u"EDIT");
    data.Loaded();
    data.SetCustomColor(true); // the tree keeps its own background
    auto w = Wrap<TacTreeViewWnd>(tree->Handle(), u"EDIT", &data);
    struct Case {
        const char* what;
        bool drawsItself;
        bool skinFill;
    } cases[] = {{"skin erase", false, true}, {"own erase", true, false}};
    for (const Case& c : cases) {
        // The address of the test's own table makes the event count as assigned. It is not a
        // function, so nothing may call it; the erase below only needs to see that it is set.
        tree->onCustomDraw = c.drawsItself ? ui::MethodValue{nullptr, &cases, nullptr} : ui::MethodValue{};
        ui::Bitmap bmp(40, 40, ui::pf24bit);
        FillDCSolid(bmp.Canvas().Handle(), RECT{0, 0, 40, 40}, ui::Color(0x010203));
        // The WPARAM of an erase carries the device context, so the fill lands in the bitmap and
        // can be read without looking at the screen.
        SendMessageW(tree->Handle(), WM_ERASEBKGND, WPARAM(bmp.Canvas().Handle()), 0);
        if (c.skinFill)
            EXPECT_EQ(bmp.PixelColor(10, 10), WindowTestBoxColor(wbEdit, 1)) << c.what;
        else
            EXPECT_NE(bmp.PixelColor(10, 10), WindowTestBoxColor(wbEdit, 1)) << c.what;
    }
    // Released: the tree's background is the window colour again.
    w.reset();
    // A tree view that was never given a colour answers -1 to this message, so the release has to
    // set the window colour explicitly.
    EXPECT_EQ(uint32_t(SendMessageW(tree->Handle(), TVM_GETBKCOLOR, 0, 0)), ui::ColorToRGB(ui::clWindow));
}

TEST_F(SimpleWrappers, GridColoursAreSkinnedAndGivenBack)
{
    struct Case {
        const char* what;
        bool withLook;
        bool globalInfo;
    } cases[] = {{"grid with look", true, true}, {"plain grid", false, true}, {"skin without global section", true, false}};
    for (const Case& c : cases) {
        TestGrid* grid = c.withLook ? new TestGrid(form.get()) : new PlainGrid(form.get());
        grid->SetParent(form.get());
        grid->SetBounds(280, 20, 150, 120);
        grid->colors.values = {{u"FixedColor", 0x111111}, {u"FooterColor", 0x222222}, {u"TitleColor", 0x333333},
                               {u"SelectionColor", 0x444444}, {u"GridLineColor", 0x555555}};
        // One end of the gradient starts without a colour. After skinning and giving back it holds
        // the button face instead of kClNone, whereas 0x666666 returns as it was.
        grid->look.values = {{u"FixedGradientFrom", kClNone}, {u"FixedGradientTo", 0x666666}};
        grid->titleFont.values[u"Color"] = 0x777777;
        grid->fixedFont.values[u"Color"] = 0x777777;
        // Kept aside because the -1 below makes the manager act as a skin without a global
        // section. It goes back only after the removal message, so that skinning and giving back
        // see the same skin.
        const int16_t global = manager.ConstData.IndexGLobalInfo;
        if (!c.globalInfo)
            manager.ConstData.IndexGLobalInfo = -1;
        TsCommonData data(grid, true);
        data.SetSkinSection(u"EDIT");
        data.Loaded();
        auto w = Wrap<TacGridWnd>(grid->HandleIfAllocated() ? grid->Handle() : grid->Handle(), u"EDIT", &data);
        w->SetSkinParams();
        EXPECT_EQ(grid->colors.values[u"FixedColor"], int64_t(manager.GlobalColor())) << c.what;
        EXPECT_EQ(grid->titleFont.values[u"Color"], int64_t(manager.GlobalFontColor())) << c.what;
        // The footer takes its colour from the global section itself, so without one it stays as
        // the grid had it. The fixed and title colours are checked against GlobalColor and
        // GlobalFontColor in every case.
        if (c.globalInfo)
            EXPECT_EQ(grid->colors.values[u"FooterColor"], int64_t(manager.Section(global).Color)) << c.what;
        else
            EXPECT_EQ(grid->colors.values[u"FooterColor"], 0x222222) << c.what;
        // The plain grid publishes a SelectionColor as well, but no ControlLook, and its selection
        // is left alone.
        if (c.withLook)
            EXPECT_EQ(grid->colors.values[u"SelectionColor"], int64_t(manager.GetHighLightColor())) << c.what;
        else
            EXPECT_EQ(grid->colors.values[u"SelectionColor"], 0x444444) << c.what;
        SendAcMessage(grid->Handle(), scSkinRemoved, LPARAM(static_cast<SkinManager*>(&manager)));
        manager.ConstData.IndexGLobalInfo = global;
        EXPECT_EQ(grid->colors.values[u"FixedColor"], 0x111111) << c.what;
        EXPECT_EQ(grid->colors.values[u"FooterColor"], 0x222222) << c.what;
        EXPECT_EQ(grid->titleFont.values[u"Color"], 0x777777) << c.what;
        EXPECT_EQ(grid->colors.values[u"SelectionColor"], 0x444444) << c.what;
        if (c.withLook) {
            EXPECT_EQ(grid->look.values[u"FixedGradientFrom"], kClBtnFace) << c.what; // no colour kept as face
            EXPECT_EQ(grid->look.values[u"FixedGradientTo"], 0x666666) << c.what;
        }
        // The wrapper lets go while the grid's window still exists. The grid is then deleted, so
        // that the next case has the place to itself.
        w.reset();
        delete grid;
    }
}

TEST_F(SimpleWrappers, DataBoundGridThumbLandsPastTheTrackPosition)
{
    auto* grid = new TestGrid(form.get());
    grid->SetParent(form.get());
    grid->SetBounds(280, 150, 150, 120);
    TsCommonData data(grid, true);
    data.SetSkinSection(u"EDIT");
    data.Loaded();
    // Range 0 to 100, page 10, position 20. The messages below send the same 20, so a bar found
    // elsewhere was moved by the wrapper.
    SCROLLINFO si{sizeof(si), SIF_ALL, 0, 100, 10, 20, 0};
    SetScrollInfo(grid->Handle(), SB_VERT, &si, FALSE);
    auto w = Wrap<TacGridWnd>(grid->Handle(), u"EDIT", &data);
    struct Case {
        const char* what;
        int code;
        int pos;
    } cases[] = {{"dropped", SB_THUMBPOSITION, 21}, {"dragged", SB_THUMBTRACK, 20}, {"line", SB_LINEDOWN, 20}};
    for (const Case& c : cases) {
        // Only the drop adds one, 20 to 21. The position is put back in each round so that this
        // does not carry over into the next cases.
        SetScrollPos(grid->Handle(), SB_VERT, 20, FALSE);
        SendMessageW(grid->Handle(), WM_VSCROLL, MAKEWPARAM(c.code, 20), 0);
        EXPECT_EQ(GetScrollPos(grid->Handle(), SB_VERT), c.pos) << c.what;
    }
    // The erase is absorbed, skin or no skin.
    ui::Bitmap bmp(10, 10, ui::pf24bit);
    FillDCSolid(bmp.Canvas().Handle(), RECT{0, 0, 10, 10}, ui::Color(0x010203));
    manager.SkinData.Active = false;
    // The answer 1 tells Windows that the background needs no further erasing, and the pixel
    // checked below shows that nothing was painted for it.
    EXPECT_EQ(SendMessageW(grid->Handle(), WM_ERASEBKGND, WPARAM(bmp.Canvas().Handle()), 0), 1);
    manager.SkinData.Active = true;
    EXPECT_EQ(bmp.PixelColor(5, 5), 0x010203u);
}

// ---- Buttons and check boxes ----

TEST_F(SimpleWrappers, ButtonFacesFollowTheirState)
{
    DialogMode dialog;
    struct Case {
        const char* what;
        DWORD style;
        bool pressed;
        // State 0 is normal, 1 hot and 2 pressed; a default push button takes the hot face with no
        // cursor over it. The same number selects the expected colour.
        int state;
    } cases[] = {
        {"normal", BS_PUSHBUTTON, false, 0},
        {"default", BS_DEFPUSHBUTTON, false, 1},
        {"pressed", BS_PUSHBUTTON, true, 2},
    };
    for (const Case& c : cases) {
        HWND b = Raw(L"BUTTON", L"OK", c.style, 20, 200, 90, 30);
        auto w = Wrap<TacBtnWnd>(b);
        EXPECT_EQ(w->SkinData->SkinSection(), u"BUTTON") << c.what;
        if (c.pressed)
            SendMessageW(b, BM_SETSTATE, TRUE, 0); // repaints at once
        else
            SendMessageW(b, WM_PAINT, 0, 0);
        EXPECT_EQ(w->CurrentState(), c.state) << c.what;
        // The face is checked twice: printed into a bitmap, and as it stands in the window after
        // the message above. (4, 4) lies inside the border and away from the caption in the
        // middle.
        auto shot = CaptureByPrint(b);
        EXPECT_EQ(shot->PixelColor(4, 4), WindowTestBoxColor(wbButton, c.state)) << c.what;
        EXPECT_EQ(ScreenPixel(b, 4, 4), WindowTestBoxColor(wbButton, c.state)) << c.what;
        w.reset();
        DestroyWindow(b);
    }
}

TEST_F(SimpleWrappers, ButtonOfAControlIsHotWhenDefault)
{
    auto* btn = new ui::Button(form.get());
    btn->SetParent(form.get());
    btn->SetBounds(20, 200, 90, 30);
    btn->SetCaption(u"OK");
    TsCommonData data(btn, true);
    data.Loaded();
    auto w = Wrap<TacBtnWnd>(btn->Handle(), {}, &data);
    for (bool isDefault : {false, true}) {
        // The low four bits hold the button's type as one number, not as separate flags, so they
        // are cleared before the new type goes in. Adding bits alone could not turn a default
        // button back into a plain one, since BS_PUSHBUTTON is 0.
        SetWindowLongW(btn->Handle(), GWL_STYLE,
                       (GetWindowLongW(btn->Handle(), GWL_STYLE) & ~0xF) | (isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON));
        const int state = isDefault ? 1 : 0;
        EXPECT_EQ(w->CurrentState(), state);
        EXPECT_EQ(CaptureByPrint(btn->Handle())->PixelColor(4, 4), WindowTestBoxColor(wbButton, state));
    }
    // The window's own painting never runs: a state change repaints the skinned face at once.
    SendMessageW(btn->Handle(), BM_SETSTATE, TRUE, 0);
    EXPECT_EQ(ScreenPixel(btn->Handle(), 4, 4), WindowTestBoxColor(wbButton, 2));
    SendMessageW(btn->Handle(), BM_SETSTATE, FALSE, 0);
}

TEST_F(SimpleWrappers, DisabledFaceBlendsWithTheParent)
{
    // A face of colour f over a parent of colour p: 0.6 p + 0.4 f in every channel.
    ui::Bitmap face(10, 10, ui::pf24bit), parent(30, 30, ui::pf24bit);
    // Colours keep red in the lowest byte: the face is 250, 200, 0 and the parent 50, 10, 100 in
    // red, green and blue.
    FillDCSolid(face.Canvas().Handle(), RECT{0, 0, 10, 10}, ui::Color(0x00C8FA));
    FillDCSolid(parent.Canvas().Handle(), RECT{0, 0, 30, 30}, ui::Color(0x640A32));
    TCacheInfo ci = MakeCacheInfo(&parent, 0, 0);
    // The point is the face's place over the parent. The parent has one colour and the face covers
    // only 5 to 14 of its 30 pixels each way, so every pixel blends the same pair.
    FadeDisabledCache(&face, ci, POINT{5, 5});
    const uint32_t got = face.PixelColor(3, 3);
    // Red comes first: 30 + 100 = 130, then green 6 + 80 = 86 and blue 60 + 0 = 60. The cut to int
    // and the blend's own rounding can each lose a step, hence the tolerance of 2.
    const int expected[3] = {int(0.6 * 0x32 + 0.4 * 0xFA), int(0.6 * 0x0A + 0.4 * 0xC8), int(0.6 * 0x64 + 0.4 * 0x00)};
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(int((got >> (8 * ch)) & 0xFF), expected[ch], 2) << "channel " << ch;
    // A disabled button is neither its face nor its parent.
    DialogMode dialog;
    HWND b = Raw(L"BUTTON", L"OK", BS_PUSHBUTTON | WS_DISABLED, 20, 200, 90, 30);
    auto w = Wrap<TacBtnWnd>(b);
    // Disabled: the focus never reaches the face.
    SendMessageW(b, WM_SETFOCUS, 0, 0);
    EXPECT_FALSE(w->SkinData->FFocused);
    const uint32_t px = CaptureByPrint(b)->PixelColor(4, 4);
    EXPECT_NE(px, WindowTestBoxColor(wbButton, 0));
}

TEST_F(SimpleWrappers, CheckGlyphsFollowStateAndStyle)
{
    DialogMode dialog;
    struct Case {
        const char* what;
        DWORD style;
        WPARAM check;
        WindowTestGlyph glyph;
        bool rightGlyph;
    } cases[] = {
        {"check box unchecked", BS_AUTOCHECKBOX, BST_UNCHECKED, wgBoxUnchecked, false},
        {"check box checked", BS_AUTOCHECKBOX, BST_CHECKED, wgBoxChecked, false},
        {"three-state grayed", BS_AUTO3STATE, BST_INDETERMINATE, wgBoxGrayed, false},
        {"radio checked", BS_AUTORADIOBUTTON, BST_CHECKED, wgRadioChecked, false},
        {"radio unchecked", BS_RADIOBUTTON, BST_UNCHECKED, wgRadioUnchecked, false},
        {"text at the left", BS_AUTOCHECKBOX | BS_LEFTTEXT, BST_CHECKED, wgBoxChecked, true},
    };
    for (const Case& c : cases) {
        HWND b = Raw(L"BUTTON", L"Check", c.style, 20, 250, 120, 24);
        auto w = Wrap<TacCheckBoxWnd>(b);
        EXPECT_EQ(w->SkinData->SkinSection(), u"CHECKBOX") << c.what;
        // The check state changes after wrapping and no paint message follows, so the new glyph
        // has to be in the window by the time ScreenPixel reads it.
        SendMessageW(b, BM_SETCHECK, c.check, 0);
        const RECT r = w->CheckRect();
        EXPECT_EQ(r.right - r.left, kCheckGlyphSize) << c.what;
        // BS_LEFTTEXT puts the glyph flush against the right edge of the 120-pixel window;
        // otherwise it begins at 0.
        EXPECT_EQ(r.left, c.rightGlyph ? 120 - kCheckGlyphSize : 0) << c.what;
        const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        EXPECT_EQ(ScreenPixel(b, x, y), WindowTestGlyphColor(c.glyph, 0)) << c.what;
        // Pushed: the glyph's pressed image.
        SendMessageW(b, BM_SETSTATE, TRUE, 0);
        EXPECT_EQ(CaptureByPrint(b)->PixelColor(x, y), WindowTestGlyphColor(c.glyph, 2)) << c.what;
        SendMessageW(b, BM_SETSTATE, FALSE, 0);
        // Away from glyph and text: the box's own face.
        EXPECT_EQ(CaptureByPrint(b)->PixelColor(c.rightGlyph ? 119 - kCheckGlyphSize - 2 : 117, 3),
                  WindowTestBoxColor(wbCheckBox, 0))
            << c.what;
        w.reset();
        DestroyWindow(b);
    }
}

// ---- Group boxes and panels ----

TEST_F(SimpleWrappers, GroupBoxCaptionBandAndFrameLine)
{
    HWND g = Raw(L"BUTTON", L"Group", BS_GROUPBOX, 160, 150, 200, 120);
    auto w = Wrap<TacGroupBoxWnd>(g);
    EXPECT_EQ(w->SkinData->SkinSection(), u"GROUPBOX");
    const RECT c = w->CaptionRect();
    const int ch = c.bottom - c.top;
    EXPECT_EQ(c.left, 6);
    EXPECT_GE(ch, 6);
    // The height can also be asked for by message, with nothing but the handle, and both ways must
    // agree.
    EXPECT_EQ(SendAcMessage(g, scGetCaptionHeight, 0), ch);
    auto shot = CaptureByPrint(g);
    // The frame's top line runs at half the caption's height. (199, 1) lies above it at the right
    // end, and (0, ch / 2 + 4) on the left side line below the corner. With a caption 16 high the
    // top line would be at row 8 and the second point at row 12.
    const uint32_t band = shot->PixelColor(199, 1), line = shot->PixelColor(0, ch / 2 + 4);
    EXPECT_EQ(line, WindowTestBoxColor(wbGroupBox, 0));
    // Above the frame line the parent shows through.
    EXPECT_NE(band, WindowTestBoxColor(wbGroupBox, 0));
    EXPECT_NE(band, 0xFF00FFu);
    // The frame line does not run through the caption.
    EXPECT_NE(shot->PixelColor(c.left + 1, ch / 2), WindowTestBoxColor(wbGroupBox, 0));
    // A new text reaches the window once and is taken.
    SendMessageW(g, WM_SETTEXT, 0, LPARAM(L"Other group"));
    // The wrapper keeps its own copy of the text beside the window's; one message has to change
    // both.
    EXPECT_EQ(w->Caption, u"Other group");
    EXPECT_EQ(WindowTextOf(g), u"Other group");
}

TEST_F(SimpleWrappers, PanelSectionFollowsItsBevels)
{
    struct Case {
        int outer, inner, border;
        const char16_t* section;
    } cases[] = {
        {1, 2, 0, u"GROUPBOX"}, {1, 0, 0, u"PANEL_LOW"}, {2, 1, 0, u"GROUPBOX"},
        {2, 0, 0, u"PANEL"},    {0, 0, 1, u"PANEL_LOW"}, {0, 0, 0, u"CHECKBOX"},
    };
    // An outer and an inner bevel together give GROUPBOX in either order. Alone, outer 1 gives
    // PANEL_LOW and outer 2 PANEL; a border without bevels counts as low, and a panel with nothing
    // falls back to CHECKBOX, as does a null object.
    for (const Case& c : cases) {
        Bevels b;
        b.outer = c.outer, b.inner = c.inner, b.border = c.border;
        // A static call that needs no window: the values are published by name, so a plain object
        // can stand for the panel.
        EXPECT_EQ(TacPanelWnd::SectionOfPanel(&b), core::StringView(c.section)) << c.outer << c.inner << c.border;
    }
    EXPECT_EQ(TacPanelWnd::SectionOfPanel(nullptr), core::StringView(u"CHECKBOX"));
}

TEST_F(SimpleWrappers, PanelPaintsItsSectionAroundChildren)
{
    auto* panel = new ui::Panel(form.get());
    panel->SetParent(form.get());
    panel->SetBounds(20, 280, 150, 100);
    auto* child = new ui::Edit(form.get());
    child->SetParent(panel);
    child->SetBounds(60, 40, 60, 24);
    TsCommonData data(panel, true);
    data.SetSkinSection(u"PANEL_LOW");
    data.Loaded();
    auto w = Wrap<TacPanelWnd>(panel->Handle(), u"PANEL_LOW", &data);
    // RDW_UPDATENOW paints before the call returns and RDW_ALLCHILDREN includes the edit, so both
    // pixels are final when read. (10, 10) is bare panel, while (70, 50) lies inside the edit,
    // which covers 60 to 120 by 40 to 64.
    RedrawWindow(panel->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    EXPECT_EQ(ScreenPixel(panel->Handle(), 10, 10), WindowTestBoxColor(wbPanelLow, 0));
    EXPECT_NE(ScreenPixel(panel->Handle(), 70, 50), WindowTestBoxColor(wbPanelLow, 0));
}

TEST_F(SimpleWrappers, PanelPaintsNothingWhileItsParentIsBeingMade)
{
    auto* panel = new ui::Panel(form.get());
    panel->SetParent(form.get());
    panel->SetBounds(20, 280, 150, 100);
    TsCommonData data(panel, true);
    data.SetSkinSection(u"PANEL_LOW");
    data.Loaded();
    auto w = Wrap<TacPanelWnd>(panel->Handle(), u"PANEL_LOW", &data);
    constexpr uint32_t kUntouched = 0x123456;
    struct Case {
        const char* what;
        bool parentCreating;
        uint32_t expected;
    } cases[] = {
        {"parent being made", true, kUntouched},
        {"parent made", false, WindowTestBoxColor(wbPanelLow, 0)},
    };
    const ui::ControlStates before = form->ControlState();
    for (const Case& c : cases) {
        auto target = NewBmp24(150, 100);
        FillDCSolid(target->Canvas().Handle(), RECT{0, 0, 150, 100}, ui::Color(kUntouched));
        // The flag goes on the form, which is the panel's parent, not on the panel. It is taken
        // back right after the erase, before the pixel is checked, so the form is not left half
        // made for what follows.
        form->SetControlState(c.parentCreating ? before | ui::csCreating : before);
        SendMessageW(panel->Handle(), WM_ERASEBKGND, WPARAM(target->Canvas().Handle()), 0);
        form->SetControlState(before);
        EXPECT_EQ(target->PixelColor(10, 10), c.expected) << c.what;
    }
}

// ---- Statics, links, grips, spins ----

TEST_F(SimpleWrappers, StaticsWithTabStopOrEdgeAreLeftAlone)
{
    DialogMode dialog;
    struct Case {
        const char* what;
        DWORD style, exStyle;
        bool skinned;
    } cases[] = {
        {"plain", 0, 0, true},
        {"tab stop", WS_TABSTOP, 0, false},
        {"static edge", 0, WS_EX_STATICEDGE, false},
    };
    for (const Case& c : cases) {
        HWND s = Raw(L"STATIC", L"", c.style, 20, 340, 60, 30);
        // Raw creates its windows without extended styles, so the edge is added here, before the
        // wrapper gets to see the window.
        SetWindowLongW(s, GWL_EXSTYLE, c.exStyle);
        auto w = Wrap<TacStaticWnd>(s, u"PANEL_LOW");
        ui::Bitmap bmp(60, 30, ui::pf24bit);
        SendMessageW(s, WM_ERASEBKGND, WPARAM(bmp.Canvas().Handle()), 0);
        // Both sides are booleans: the section's colour must appear when the static is skinned and
        // must be missing when it is left alone.
        EXPECT_EQ(bmp.PixelColor(30, 15) == WindowTestBoxColor(wbPanelLow, 0), c.skinned) << c.what;
        w.reset();
        DestroyWindow(s);
    }
}

TEST_F(SimpleWrappers, LinkTextLosesItsTags)
{
    struct Case {
        const char16_t* text;
        const char16_t* plain;
    } cases[] = {
        {u"<A>go</A> now", u"go now"},
        {u"see <A>here", u"see here"}, // unclosed
        {u"<a>kept</a>", u"<a>kept</a>"}, // tags are case-sensitive
        {u"", u""},
    };
    // An opening tag is removed even when nothing closes it, and empty text stays empty.
    for (const Case& c : cases)
        EXPECT_EQ(TacLinkWnd::PlainText(c.text), core::String(c.plain));
}

TEST_F(SimpleWrappers, LinkPaintsWithOneFontMadeOnce)
{
    DialogMode dialog;
    HWND s = Raw(L"STATIC", L"<A>link</A>", 0, 200, 340, 80, 24);
    auto w = Wrap<TacLinkWnd>(s, u"PANEL_LOW");
    ui::Bitmap bmp(80, 24, ui::pf24bit);
    // The first erase paints the link and leaves its font ready. It runs before the objects are
    // counted, so that what is made once does not look like a leak.
    SendMessageW(s, WM_ERASEBKGND, WPARAM(bmp.Canvas().Handle()), 0);
    const HFONT font = w->LinkFont();
    ASSERT_NE(font, nullptr);
    LOGFONTW lf{};
    ASSERT_EQ(GetObjectW(font, sizeof(lf), &lf), int(sizeof(lf)));
    EXPECT_TRUE(lf.lfUnderline);
    const int before = testgui::GuiObjectCount(testgui::GuiObjects::gdi);
    // A font made for each painting and not released would raise the count by 100 here.
    for (int i = 0; i < 100; ++i)
        SendMessageW(s, WM_ERASEBKGND, WPARAM(bmp.Canvas().Handle()), 0);
    EXPECT_EQ(w->LinkFont(), font);
    EXPECT_EQ(testgui::GuiObjectCount(testgui::GuiObjects::gdi), before);
    w.reset();
    EXPECT_EQ(GetObjectType(font), 0u); // deleted with the wrapper
}

TEST_F(SimpleWrappers, SizeGripHitTestsAsTheCornerAndShowsTheGrip)
{
    DialogMode dialog;
    HWND grip = Raw(L"SCROLLBAR", L"", SBS_SIZEGRIP | SBS_SIZEBOXBOTTOMRIGHTALIGN, 480, 360, 16, 16);
    auto w = Wrap<TacSizerWnd>(grip, u"PANEL_LOW");
    RECT r{};
    GetWindowRect(grip, &r);
    // Two opposite corners of the grip give the same answer, so even its top-left pixels act as
    // the sizing corner. WM_NCHITTEST takes screen coordinates, hence the window rectangle.
    for (POINT p : {POINT{r.left + 1, r.top + 1}, POINT{r.right - 2, r.bottom - 2}})
        EXPECT_EQ(SendMessageW(grip, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y)), HTBOTTOMRIGHT);
    SendMessageW(grip, WM_PAINT, 0, 0);
    EXPECT_EQ(ScreenPixel(grip, 15, 15), kGripColor);
}

TEST_F(SimpleWrappers, SpinHalvesFollowCursorAndPress)
{
    DialogMode dialog;
    struct Case {
        const char* what;
        DWORD style;
        bool lowerHalf, press;
        int first, second;
    } cases[] = {
        {"vertical, over the lower half", 0, true, false, 0, 1},
        {"vertical, pressed on the lower half", 0, true, true, 0, 2},
        {"vertical, pressed on the upper half", 0, false, true, 2, 0},
        {"horizontal, over the right half", UDS_HORZ, true, false, 0, 1},
    };
    for (const Case& c : cases) {
        HWND spin = Raw(UPDOWN_CLASSW, L"", c.style, 300, 300, 21, 31);
        auto w = Wrap<TacSpinWnd>(spin);
        w->lOffset = c.style & UDS_HORZ ? 0 : 2;
        RECT r{};
        GetWindowRect(spin, &r);
        const bool vertical = !(c.style & UDS_HORZ);
        const POINT at = vertical ? POINT{r.left + 10, c.lowerHalf ? r.bottom - 4 : r.top + 4}
                                  : POINT{c.lowerHalf ? r.right - 4 : r.left + 4, r.top + 15};
        // The button-down message below carries no position, so the half is found from the real
        // cursor, which has to be in place before either message is sent.
        SetCursorPos(at.x, at.y);
        // Painting is enough to give the half under the cursor state 1; a press gives it state 2.
        // The other half stays at 0 in both cases.
        if (c.press)
            SendMessageW(spin, WM_LBUTTONDOWN, MK_LBUTTON, 0);
        else
            SendMessageW(spin, WM_PAINT, 0, 0);
        EXPECT_EQ(w->Btn1State, c.first) << c.what;
        EXPECT_EQ(w->Btn2State, c.second) << c.what;
        RECT first{}, second{};
        w->ButtonRects(first, second);
        // A border column of each button, away from its corners and the arrow.
        auto shot = CaptureWindowDC(spin);
        const int x1 = first.right - 1, y1 = (first.top + first.bottom) / 2;
        const int x2 = second.right - 1, y2 = (second.top + second.bottom) / 2;
        if (vertical) {
            EXPECT_EQ(shot->PixelColor(x1, y1), WindowTestBoxColor(wbButton, c.first)) << c.what;
            EXPECT_EQ(shot->PixelColor(x2, y2), WindowTestBoxColor(wbButton, c.second)) << c.what;
            EXPECT_EQ(first.bottom - first.top, 16) << c.what; // 31 rows: 16 over 16, one shared
            EXPECT_EQ(second.top, 15) << c.what;
        } else {
            EXPECT_EQ(shot->PixelColor(first.left, (first.top + first.bottom) / 2), WindowTestBoxColor(wbButton, c.first))
                << c.what;
            EXPECT_EQ(shot->PixelColor(x2, y2), WindowTestBoxColor(wbButton, c.second)) << c.what;
        }
        if (c.press)
            SendMessageW(spin, WM_LBUTTONUP, 0, 0);
        EXPECT_FALSE(w->bMousePressed) << c.what;
        // Moved off again, or the next spin, made at the same place, would start under the cursor.
        SetCursorPos(1000, 700);
        w.reset();
        DestroyWindow(spin);
    }
}

// ---- Registration and bad input ----

TEST_F(SimpleWrappers, EveryWrapperIsRegisteredByName)
{
    for (const char16_t* name : {u"TacTreeViewWnd", u"TacGridWnd", u"TacGridEhWnd", u"TacBtnWnd", u"TacBitBtnWnd",
                                 u"TacCheckBoxWnd", u"TacPanelWnd", u"TacDlgPanelWnd", u"TacTransPanelWnd",
                                 u"TacGroupBoxWnd", u"TacStaticWnd", u"TacLinkWnd", u"TacIconWnd", u"TacSizerWnd",
                                 u"TacSpinWnd"}) {
        // The assertion has to come before the call below, since a name without a registered
        // wrapper gives a null pointer.
        WrapperFactory make = FindWrapperClass(name);
        ASSERT_NE(make, nullptr) << core::ToUtf8(name);
        // A null handle attaches nothing.
        EXPECT_EQ(make(nullptr, nullptr, nullptr, {}, true)->CtrlHandle, nullptr);
    }
}

TEST_F(SimpleWrappers, WindowsDestroyedWhileWrappedAreLetGo)
{
    DialogMode dialog;
    struct Case {
        const char* what;
        const wchar_t* cls;
        DWORD style;
        const char16_t* wrapper;
    } cases[] = {
        {"button", L"BUTTON", BS_PUSHBUTTON, u"TacBitBtnWnd"},
        {"check box", L"BUTTON", BS_AUTOCHECKBOX, u"TacCheckBoxWnd"},
        {"group box", L"BUTTON", BS_GROUPBOX, u"TacGroupBoxWnd"},
        {"static", L"STATIC", 0, u"TacStaticWnd"},
        {"icon", L"STATIC", SS_ICON, u"TacIconWnd"},
        {"bitmap", L"STATIC", SS_BITMAP, u"TacIconWnd"},
        {"spin", UPDOWN_CLASSW, 0, u"TacSpinWnd"},
        {"list", L"LISTBOX", WS_VSCROLL, u"TacEditWnd"},
        {"tree", WC_TREEVIEWW, 0, u"TacTreeViewWnd"},
        {"panel", L"STATIC", 0, u"TacDlgPanelWnd"},
        {"container", L"STATIC", 0, u"TacTransPanelWnd"},
    };
    for (const Case& c : cases) {
        HWND wnd = Raw(c.cls, L"text", c.style, 20, 20, 80, 40);
        // Built through the registered factory, because the table knows the wrapper only by name.
        // With no data and an empty section, the wrapper has to get by on its own defaults.
        std::unique_ptr<TacMainWnd> w = FindWrapperClass(c.wrapper)(wnd, nullptr, nullptr, {}, true);
        // Painted once in full, with nothing in the skin for some of them.
        CaptureByPrint(wnd);
        RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
        // The reverse of the order in the other tests: the window dies first, under a live
        // wrapper. The wrapper has to mark itself as destroyed and drop out of the GetWrapper
        // lookup, and deleting it afterwards must cope with a dead handle.
        DestroyWindow(wnd);
        EXPECT_TRUE(w->Destroyed) << c.what;
        EXPECT_EQ(GetWrapper(wnd), nullptr) << c.what;
        w.reset();
    }
}

TEST_F(SimpleWrappers, BitButtonGlyphFollowsItsLayout)
{
    constexpr uint32_t kGlyph = 0x3399CC;
    struct Case {
        const char* what;
        int layout;
        int glyphWidth;
        int side; // where the glyph's centre lies from the window's: 0 left, 1 right, 2 above, 3 below
    } cases[] = {
        {"glyph left", 0, 8, 0}, {"glyph right", 1, 8, 1}, {"glyph top", 2, 8, 2}, {"glyph bottom", 3, 8, 3},
        {"no glyph", 0, 0, -1},
    };
    for (const Case& c : cases) {
        auto* btn = new TestBitBtn(form.get());
        btn->SetParent(form.get());
        btn->SetBounds(150, 280, 100, 70);
        btn->SetCaption(u"Go");
        btn->layout = c.layout;
        if (c.glyphWidth) {
            btn->glyph.SetSize(c.glyphWidth, 8);
            FillDCSolid(btn->glyph.Canvas().Handle(), RECT{0, 0, c.glyphWidth, 8}, ui::Color(kGlyph));
            // The bottom-left pixel names the glyph's transparent colour.
            SetPixel(btn->glyph.Canvas().Handle(), 0, 7, RGB(0, 255, 0));
        }
        TsCommonData data(btn, true);
        data.Loaded();
        auto w = Wrap<TacBitBtnWnd>(btn->Handle(), {}, &data);
        EXPECT_EQ(w->SkinData->SkinSection(), u"BUTTON") << c.what;
        auto shot = CaptureByPrint(btn->Handle());
        const RECT g = w->GlyphRect();
        EXPECT_EQ(g.right - g.left, c.glyphWidth) << c.what;
        if (c.side < 0) {
            EXPECT_EQ(shot->PixelColor(4, 4), WindowTestBoxColor(wbButton, 0)) << c.what;
        } else {
            const POINT centre{(g.left + g.right) / 2, (g.top + g.bottom) / 2};
            EXPECT_EQ(shot->PixelColor(centre.x, centre.y), kGlyph) << c.what;
            // The window is 100 by 70, so its centre is (50, 35); the row's side picks which of
            // the four comparisons must hold.
            const bool sides[4] = {centre.x < 50, centre.x > 50, centre.y < 35, centre.y > 35};
            EXPECT_TRUE(sides[c.side]) << c.what;
        }
        w.reset();
        delete btn;
    }
}

TEST_F(SimpleWrappers, SingleThirtyTwoBitGlyphIsDrawnWithItsAlpha)
{
    // Three bands of three columns: transparent, half and fully opaque.
    constexpr uint32_t kGlyph = 0x3399CC;
    const int alphas[3] = {0x00, 0x80, 0xFF};
    auto* btn = new TestBitBtn(form.get());
    btn->SetParent(form.get());
    btn->SetBounds(150, 280, 100, 70);
    btn->glyph.SetPixelFormat(ui::pf32bit);
    btn->glyph.SetSize(9, 8);
    // GDI may still hold drawing for the bitmap in its batch, so it is flushed before the pixel
    // memory is written directly.
    GdiFlush();
    ui::PixelView pixels = btn->glyph.Pixels();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 9; ++x) {
            uint8_t* p = pixels.PixelAddress(x, y);
            // The bitmap stores blue, green, red and alpha, while kGlyph keeps red in its lowest
            // byte: 0x3399CC is blue 0x33, green 0x99 and red 0xCC. The colour is not multiplied
            // by alpha; all bands hold the same one.
            p[0] = (kGlyph >> 16) & 0xFF, p[1] = (kGlyph >> 8) & 0xFF, p[2] = kGlyph & 0xFF;
            // Columns 0 to 2 get alpha 0, columns 3 to 5 get 128 and columns 6 to 8 get 255.
            p[3] = uint8_t(alphas[x / 3]);
        }
    TsCommonData data(btn, true);
    data.Loaded();
    auto w = Wrap<TacBitBtnWnd>(btn->Handle(), {}, &data);
    auto shot = CaptureByPrint(btn->Handle());
    const RECT g = w->GlyphRect();
    ASSERT_EQ(g.right - g.left, 9);
    const uint32_t face = WindowTestBoxColor(wbButton, 0);
    for (int band = 0; band < 3; ++band) {
        const uint32_t got = shot->PixelColor(g.left + band * 3 + 1, g.top + 4);
        for (int shift = 0; shift < 24; shift += 8) {
            const int f = (face >> shift) & 0xFF, c = (kGlyph >> shift) & 0xFF;
            // The face plus alpha's share of the difference: 0 leaves the face, 255 gives the
            // glyph, and 128 would move a channel from 0 to 128 on its way to 255. One step is
            // allowed for rounding.
            EXPECT_NEAR(int((got >> shift) & 0xFF), f + (c - f) * alphas[band] / 255, 1) << "alpha " << alphas[band];
        }
    }
    w.reset();
    delete btn;
}

TEST_F(SimpleWrappers, DialogPanelPaintsASkinnedFrame)
{
    DialogMode dialog;
    HWND p = Raw(L"STATIC", L"", WS_BORDER, 300, 20, 120, 80);
    auto w = Wrap<TacDlgPanelWnd>(p);
    // A raw window has no control behind it, so Panel stays null and the section is the wrapper's
    // own choice.
    EXPECT_EQ(w->Panel, nullptr);
    EXPECT_EQ(w->SkinData->SkinSection(), u"GROUPBOX");
    auto shot = CaptureWindowDC(p);
    // Both points lie a few pixels inside the outer edge, one at the left and one at the top, and
    // must already show the section's colour.
    EXPECT_EQ(shot->PixelColor(4, 40), WindowTestBoxColor(wbGroupBox, 0));
    EXPECT_EQ(shot->PixelColor(60, 3), WindowTestBoxColor(wbGroupBox, 0));
}

TEST_F(SimpleWrappers, BitButtonWithoutGlyphShowsOnlyItsCaption)
{
    DialogMode dialog;
    HWND b = Raw(L"BUTTON", L"Go", BS_PUSHBUTTON, 20, 200, 90, 30);
    auto w = Wrap<TacBitBtnWnd>(b);
    // A raw button has no Glyph property to look up; this counts as an empty glyph, not as an
    // error.
    EXPECT_EQ(w->GlyphSize().cx, 0);
    EXPECT_EQ(w->GlyphRect().right, 0);
    // The qualified call skips the override and gives the caption's place as a button without
    // glyph support has it, which the override must match.
    const RECT plain = w->TacBtnWnd::CaptionRect();
    const RECT got = w->CaptionRect();
    EXPECT_EQ(got.left, plain.left);
    EXPECT_EQ(CaptureByPrint(b)->PixelColor(4, 4), WindowTestBoxColor(wbButton, 0));
}

// ---- Masks without rows ----

TEST_F(SimpleWrappers, MasksWithoutRowsStillPaintEveryWrapper)
{
    // Mask type -1 in the skin ("BORDERSMASK=!WBUTTON.BMP!3!-1!0..."): no rows below the images.
    WindowTestSkinManager rowless(WithoutMaskRows(WindowTestSkinFiles()));
    // Set before the controls and their data are made: nothing below names a manager, so they
    // depend on the default.
    SetDefaultManager(&rowless);
    // Declared after rowless, so it is destroyed first: the default goes back to the fixture's
    // manager before the local one dies, also when an assertion leaves early. The wrappers below
    // are gone before either.
    struct Restore {
        WindowTestSkinManager& manager;
        ~Restore() { SetDefaultManager(&manager); }
    } restore{manager};

    auto* btn = new ui::Button(form.get());
    btn->SetParent(form.get());
    btn->SetBounds(20, 20, 90, 30);
    TsCommonData buttonData(btn, true);
    buttonData.Loaded();
    auto button = Wrap<TacBtnWnd>(btn->Handle(), {}, &buttonData);
    auto* edit = new ui::Edit(form.get());
    edit->SetParent(form.get());
    edit->SetBounds(20, 60, 120, 40);
    TsCommonData editData(edit, true);
    editData.SetSkinSection(u"EDIT");
    editData.Loaded();
    auto editWrapper = Wrap<TacEditWnd>(edit->Handle(), u"EDIT", &editData);
    HWND check = Raw(L"BUTTON", L"Check", BS_AUTOCHECKBOX, 20, 110, 120, 24);
    auto checkWrapper = Wrap<TacCheckBoxWnd>(check);
    HWND combo = Raw(L"COMBOBOX", L"", CBS_DROPDOWNLIST, 20, 150, 120, 200);
    auto comboWrapper = Wrap<TacComboBoxWnd>(combo, u"COMBOBOX");

    // The boxes are framed by border masks, the combo box's button by its glyph mask.
    const int comboGlyph = rowless.GetConstData().ComboGlyph;
    ASSERT_TRUE(rowless.IsValidImgIndex(comboGlyph));
    EXPECT_EQ(rowless.Mask(comboGlyph).MaskType, -1);
    // The combo box is not asked for a border mask, as its glyph mask was checked above. The data
    // pointers belong to the wrappers, which outlive the loop.
    const struct {
        const char* what;
        HWND wnd;
        TsCommonData* data;
        bool framed;
    } wrapped[] = {
        {"button", btn->Handle(), button->SkinData, true},
        {"edit", edit->Handle(), editWrapper->SkinData, true},
        {"check box", check, checkWrapper->SkinData, true},
        {"combo box", combo, comboWrapper->SkinData, false},
    };
    for (const auto& w : wrapped) {
        SCOPED_TRACE(w.what);
        if (w.framed) {
            ASSERT_TRUE(rowless.IsValidImgIndex(w.data->BorderIndex));
            EXPECT_EQ(rowless.Mask(w.data->BorderIndex).MaskType, -1);
        }
        // UpdateWindow sends WM_PAINT only when something is invalid, so the window is invalidated
        // first. The painting then runs at once, within the trace that names this row.
        InvalidateRect(w.wnd, nullptr, TRUE);
        UpdateWindow(w.wnd);
        EXPECT_NE(CaptureByPrint(w.wnd), nullptr);
    }
    // The faces are the sections' own colours.
    EXPECT_EQ(CaptureByPrint(btn->Handle())->PixelColor(45, 15), WindowTestBoxColor(wbButton, 0));
    // The same left border pixel as in EditFrameComesFromTheCachePerState: the frame keeps its
    // normal colour although its mask has no rows.
    EXPECT_EQ(CaptureByPrint(edit->Handle())->PixelColor(0, 20), WindowTestBoxColor(wbEdit, 0));
}

} // namespace
} // namespace skin
