// The control adapter on a skinned form: every wrapper it makes for a control of the class library
// reads that control (panel bevels and children, status-bar texts, glyphs, colours, the combo's
// style) and is skinned with its class's own section; controls freed before the adapter take their
// wrappers and handlers along.
#include "core/stringlist.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/manager/skinengine.h"
#include "skin/windows/wrappers/btnwnd.h"
#include "skin/windows/wrappers/combownd.h"
#include "skin/windows/form/ctrladapter.h"
#include "skin/windows/wrappers/panelwnd.h"
#include "skin/windows/form/skinprovider.h"
#include "skin/windows/form/speedbtnhandler.h"
#include "skin/windows/wrappers/statuswnd.h"
#include "skin/windows/testwriters/windowtestmanager_win32.h"
#include "skin/windows/testwriters/windowtestskin.h"
#include "skin/windows/startup/windowskinning.h"
#include "ui/bitmap.h"
#include "ui/button.h"
#include "ui/combobox.h"
#include "ui/edit.h"
#include "ui/panel.h"
#include "ui/propinfo.h"
#include "ui/speedbutton.h"
#include "ui/statusbar.h"
#include "ui/test/uitest.h"

#include <functional>

namespace skin {
namespace {

using namespace skin::testing;

// The window test skin with class lists a test fills.
class ListsManager : public WindowTestSkinManager {
public:
    // Types outside the array give null instead of an out-of-range read. The pointer leads into
    // the live array, so a test changes what is adapted just by editing the lists before it calls
    // Adapt.
    const core::StringList* ThirdList(int type) const override
    {
        return type >= 0 && type < kThirdListCount ? &lists[type] : nullptr;
    }
    // Indexed by list type, the same number that the cases below carry as their list.
    core::StringList lists[kThirdListCount];
};

// A push button with a glyph, found by name as the class library's is.
class GlyphButton : public ui::Button {
public:
    using ui::Button::Button;
    // Must stay equal to the name given to RegisterPropClass below, which ties the Glyph property
    // to this class.
    core::String ClassName() const override { return u"TTestGlyphButton"; }
    ui::Bitmap glyph;
};

// A list view of the application.
class ListView : public ui::WinControl {
public:
    explicit ListView(core::Component* owner) : ui::WinControl(owner) {}
    core::String ClassName() const override { return u"TTestListView"; }

protected:
    void CreateParams(ui::CreateParamsRec& params) override
    {
        // The base fills the record first; the class name is then replaced, while the styles are
        // or-ed in so that the base's bits survive.
        ui::WinControl::CreateParams(params);
        params.ClassName = WC_LISTVIEWW;
        params.Style |= WS_BORDER | LVS_REPORT;
    }
};

void RegisterTestClasses()
{
    // The fixture's constructor runs for each test, but the registration outlives a fixture, so it
    // is done once per process.
    static bool done = false;
    if (done)
        return;
    done = true;
    // The getter hands out the address of the button's own member, so the result is valid only
    // while the button lives. The cast relies on the object being a GlyphButton.
    ui::RegisterPropClass<GlyphButton>(
        u"TTestGlyphButton",
        {ui::ObjectProperty(u"Glyph", [](core::Object& o) -> core::Object* { return &static_cast<GlyphButton&>(o).glyph; })});
}

constexpr uint32_t kGlyphColor = 0x3399CC;

class CtrlAdapterTest : public ui::test::UiTest {
protected:
    // The engine, the handlers and the default manager are set up before the form and its provider
    // exist, and the destructor takes the form down before them.
    CtrlAdapterTest()
    {
        InitSkinEngine();
        InitWindowSkinning();
        InitSkinCommand();
        RegisterSpeedButtonHandler();
        RegisterTestClasses();
        SetDefaultManager(&manager);
        form = std::make_unique<ui::Form>(nullptr);
        form->SetBounds(60, 60, 520, 400);
        // The form is passed as owner; the fixture keeps a plain pointer and never deletes the
        // provider itself.
        provider = new TsSkinProvider(form.get());
        provider->AfterConstruction();
        form->Show();
        // The form covers 60 to 580 across and 60 to 460 down, so this point lies outside it and
        // no control is drawn hot because of the mouse.
        SetCursorPos(1000, 700);
    }
    ~CtrlAdapterTest() override
    {
        // The handler is dropped while the provider is still there, so this has to precede the
        // reset of the form.
        provider->OnSkinItem = nullptr;
        form.reset();
        SetSpeedButtonHandlerFactory(nullptr);
        SetDefaultManager(nullptr);
        DoneWindowSkinning();
        DoneSkinEngine();
    }
    // A fresh adapter of the provider over whatever the lists name now.
    TacCtrlAdapter& Adapt()
    {
        // The assignment frees any former adapter before AddAllItems runs, so two adapters never
        // wrap the same controls. Controls and lists must be ready by now; the returned reference
        // holds until provider->Adapter is reset.
        provider->Adapter = std::make_unique<TacCtrlAdapter>(provider);
        provider->Adapter->AddAllItems(nullptr);
        return *provider->Adapter;
    }
    // The form is both owner and parent. No window handle is asked for here, so callers that need
    // one call HandleNeeded.
    template <class T> T* Place(int x, int y, int w, int h)
    {
        auto* c = new T(form.get());
        c->SetParent(form.get());
        c->SetBounds(x, y, w, h);
        return c;
    }

    ListsManager manager;
    std::unique_ptr<ui::Form> form;
    TsSkinProvider* provider = nullptr;
};

TEST_F(CtrlAdapterTest, WrappersOfAdaptedControlsReadTheirControl)
{
    // Wrappers of edits recolour their control with the section's colour (hot while focused) at
    // their first paint.
    auto recoloured = [this](ui::WinControl* c, TacMainWnd*) {
        // Printing forces that first paint, so the colour may be read only afterwards.
        CaptureByPrint(c->Handle());
        const SectionData& edit = manager.Section(manager.GetSkinIndex(u"EDIT"));
        EXPECT_TRUE(c->GetColor() == edit.Color || c->GetColor() == edit.HotColor) << std::hex << c->GetColor();
    };
    struct Case {
        const char* what;
        int list;
        const char16_t* section; // from OnSkinItem; null leaves the wrapper's own
        // Run inside the loop, not while the table is built, so only one case's control exists at
        // a time.
        std::function<ui::WinControl*()> make;
        std::function<void(ui::WinControl*, TacMainWnd*)> check;
    } cases[] = {
        {"panel", 8, u"PANEL_LOW",
         [this] { return Place<ui::Panel>(20, 20, 150, 100); },
         [](ui::WinControl* c, TacMainWnd*) {
             // RDW_UPDATENOW paints before the call returns, so the capture below reads finished
             // pixels.
             RedrawWindow(c->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_FRAME);
             EXPECT_EQ(CaptureWindowDC(c->Handle())->PixelColor(10, 10), WindowTestBoxColor(wbPanelLow, 0));
         }},
        {"status bar", 16, nullptr,
         [this] {
             auto* bar = Place<ui::StatusBar>(0, 0, 0, 0);
             bar->AddPanel()->SetText(u"first");
             bar->AddPanel()->SetText(u"second");
             return bar;
         },
         [](ui::WinControl* c, TacMainWnd* w) {
             auto* s = dynamic_cast<TacStatusBarWnd*>(w);
             ASSERT_NE(s, nullptr);
             EXPECT_EQ(s->StatusBar, c);
             // Parts count from zero, so 1 is the panel added second.
             EXPECT_EQ(s->PartText(1), u"second");
         }},
        {"button with a glyph", 2, nullptr,
         [this] {
             auto* b = Place<GlyphButton>(200, 20, 100, 60);
             b->SetCaption(u"Go");
             b->glyph.SetSize(8, 8);
             FillDCSolid(b->glyph.Canvas().Handle(), RECT{0, 0, 8, 8}, ui::Color(kGlyphColor));
             // The bottom-left pixel of the 8 by 8 bitmap. It differs from the fill, so the fill
             // itself stays opaque and can be found on the button.
             SetPixel(b->glyph.Canvas().Handle(), 0, 7, RGB(0, 255, 0)); // the transparent colour
             return b;
         },
         [](ui::WinControl* c, TacMainWnd* w) {
             auto* b = dynamic_cast<TacBitBtnWnd*>(w);
             ASSERT_NE(b, nullptr);
             auto shot = CaptureByPrint(c->Handle());
             const RECT g = b->GlyphRect();
             // The width equals the bitmap's, which shows that the wrapper reached the glyph
             // through the registered property. The centre sampled next is then 4 pixels in from
             // the left, well away from the green corner.
             ASSERT_EQ(g.right - g.left, 8);
             EXPECT_EQ(shot->PixelColor((g.left + g.right) / 2, (g.top + g.bottom) / 2), kGlyphColor);
         }},
        {"edit", 0, nullptr, [this] { return Place<ui::Edit>(20, 140, 120, 24); }, recoloured},
        {"list view", 7, nullptr, [this] { return Place<ListView>(200, 140, 160, 100); }, recoloured},
        {"owner-drawn combo box of the edit list", 10, nullptr,
         [this] {
             auto* combo = Place<ui::ComboBox>(20, 260, 150, 24);
             combo->SetStyle(ui::csOwnerDrawFixed);
             return combo;
         },
         [](ui::WinControl*, TacMainWnd* w) {
             auto* ww = dynamic_cast<TacWWComboBoxWnd*>(w);
             ASSERT_NE(ww, nullptr);
             RECT r{};
             ww->ButtonRect(r);
             EXPECT_EQ(r.right - r.left, 0);
         }},
    };
    for (const Case& c : cases) {
        // Names from earlier cases are removed, so each class stands in exactly one list and the
        // choice of wrapper depends on that list alone.
        for (core::StringList& list : manager.lists)
            list.Clear();
        ui::WinControl* control = c.make();
        // The wrapper is looked up by window handle below, so the window is created before
        // adapting.
        control->HandleNeeded();
        manager.lists[c.list].Add(ui::ClassNameOf(*control));
        const char16_t* section = c.section;
        // The pointer is captured by value, so the handler stays usable after this iteration's
        // variables are gone.
        provider->OnSkinItem = [section](core::Component*, bool&, core::String& s) {
            if (section)
                s = section;
        };
        TacCtrlAdapter& adapter = Adapt();
        ASSERT_EQ(adapter.Count(), 1) << c.what;
        TacMainWnd* w = GetWrapper(control->Handle());
        ASSERT_NE(w, nullptr) << c.what;
        // The wrapper found through the window and the one the adapter holds must be one object,
        // not two on the same control.
        EXPECT_EQ(w, adapter.GetItem(0)->ScrollWnd.get()) << c.what;
        EXPECT_EQ(w->SkinData->OwnerControl(), control) << c.what;
        EXPECT_EQ(w->SkinData->OwnerObject(), control) << c.what;
        EXPECT_EQ(w->ChainedControl(), control) << c.what;
        EXPECT_TRUE(w->SkinData->Skinned()) << c.what << ": " << core::ToUtf8(w->SkinData->SkinSection());
        {
            SCOPED_TRACE(c.what);
            // A failed ASSERT inside a check leaves only that lambda, so the clean-up below still
            // runs; one in the loop body itself ends the test.
            c.check(control, w);
        }
        // The adapter goes first here, while the window still exists, so the lookup by its handle
        // can show that the wrapper is gone.
        provider->Adapter.reset();
        EXPECT_EQ(GetWrapper(control->Handle()), nullptr) << c.what;
        // Deleted so that the next case again finds a single control on the form and a count of 1.
        delete control;
    }
}

TEST_F(CtrlAdapterTest, ControlsFreedFirstTakeTheirWrappersAlong)
{
    struct Case {
        const char* what;
        // A panel has a window and a speed button has none; the flag decides whether a handle is
        // created before adapting.
        bool windowed;
    } cases[] = {{"panel", true}, {"speed button", false}};
    // Both lists stay filled for the whole test, since only one of the two controls exists at a
    // time.
    manager.lists[8].Add(u"TPanel");
    manager.lists[17].Add(u"TSpeedButton");
    for (const Case& c : cases) {
        ui::Control* control = nullptr;
        if (c.windowed) {
            auto* panel = Place<ui::Panel>(20, 20, 150, 100);
            panel->HandleNeeded();
            control = panel;
        } else {
            control = Place<ui::SpeedButton>(200, 20, 60, 24);
        }
        TacCtrlAdapter& adapter = Adapt();
        // The sum covers both places an entry can land, the counted items or GraphItems, so one
        // check serves both cases.
        ASSERT_EQ(adapter.Count() + int(adapter.GraphItems.size()), 1) << c.what;
        delete control;
        // Called after the control is gone but with the adapter still alive, so both containers
        // have to empty without help from the adapter's destructor.
        adapter.CleanItems();
        EXPECT_EQ(adapter.Count(), 0) << c.what;
        EXPECT_TRUE(adapter.GraphItems.empty()) << c.what;
        // Freeing the adapter touches nothing of the control.
        provider->Adapter.reset();
    }
}

} // namespace
} // namespace skin
