// The skin command message, the skin state and the common handlers, driven through real windows.
#include "skin/engine/base/msgbox.h"
#include "skin/engine/manager/skinengine.h"
#include "skin/engine/painting/boundlabel.h"
#include "skin/engine/painting/commondata.h"
#include "skin/engine/painting/controlhooks.h"
#include "skin/engine/painting/formutils.h"
#include "skin/engine/painting/skinnedforms.h"
#include "ui/edit.h"
#include "ui/graphiccontrol.h"
#include "ui/panel.h"
#include "ui/test/uitest.h"

#include <vector>

namespace skin {
namespace {

using ui::test::UiTest;

// A windowless child that counts the skin commands it receives and may act on them.
class Probe : public ui::GraphicControl {
public:
    using ui::GraphicControl::GraphicControl;
    int received = 0;
    std::function<void()> onReceive;

protected:
    // The skin command ends here and is not passed on, so the count shows what the sender
    // delivered. It is raised before the callback, which may delete other controls.
    void WndProc(ui::Message& m) override
    {
        if (m.Msg == SM_SKINCMD) {
            ++received;
            if (onReceive)
                onReceive();
            return;
        }
        ui::GraphicControl::WndProc(m);
    }
};

// A panel that owns a skin state and routes its messages through the common handler, as every
// skinned control does.
class StatePanel : public ui::Panel {
public:
    // The second argument asks for the cache bitmap at construction. The kind set in COC is what
    // Loaded later turns into the default section name PANEL.
    explicit StatePanel(core::Component* owner) : ui::Panel(owner), data(this, true) { data.COC = ckPanel; }
    TsCommonData data;

protected:
    void WndProc(ui::Message& m) override
    {
        // Skin queries are answered first, then the common handler may take the message. The
        // panel's own handling runs only when both decline, so a swallowed message never reaches
        // it.
        if (AnswerSkinQuery(m) || HandleCommonMessage(m, &data))
            return;
        ui::Panel::WndProc(m);
    }
};

// A skin manager with one section, for the branches that only a skin reaches.
class OneSectionManager : public SkinManager {
public:
    // Public and returned by reference, so a test can change the section after a state is attached
    // and the next query sees it.
    SectionData section;
    MaskData mask;
    // The comparison is exact, and a skin state keeps its section name in upper case, so tests
    // must give ClassName in upper case too.
    int GetSkinIndex(core::StringView name) const override { return name == section.ClassName ? 0 : -1; }
    int SectionCount() const override { return 1; }
    const SectionData& Section(int) const override { return section; }
    bool IsValidImgIndex(int) const override { return false; }
    const MaskData& Mask(int) const override { return mask; }
    int GetTextureIndex(int, core::StringView, core::StringView) const override { return -1; }
    int GetMaskIndex(int, core::StringView, core::StringView) const override { return -1; }
    bool Active() const override { return true; }
    uint32_t GlobalColor() const override { return 0x808080; }
    uint32_t GlobalFontColor() const override { return 0; }
};

// A form's skin provider as the skin state sees it: its form, and the title image it saves.
class TitleProvider : public core::Object, public FormSkinProvider {
public:
    explicit TitleProvider(ui::Form* form) : m_form(form) {}
    SkinManager* ProviderManager() const override { return nullptr; }
    bool DrawNonClientArea() const override { return true; }
    void SetInAnimation(bool) override {}
    ui::Form* ProviderForm() const override { return m_form; }
    // Counting the calls makes visible when a skin state drops the saved title image.
    void FreeTitleCache() override { ++titlesFreed; }
    int titlesFreed = 0;

private:
    ui::Form* m_form;
};

class SkinEngineTest : public UiTest {
protected:
    // The form is shown at once, because focus and real window messages need a visible window.
    SkinEngineTest()
    {
        form->SetClientSize(300, 200);
        form->Show();
    }
    // Calls the handler directly, past the window procedure, so the answer comes from the state
    // alone. The result starts at 0, which is therefore also what an unanswered request returns.
    LRESULT Ask(TsCommonData& data, int subCode, LPARAM lparam = 0, int flag = 0)
    {
        ui::Message m{SM_SKINCMD, SkinWParam(subCode, flag), lparam, 0};
        HandleSkinCommand(m, &data);
        return m.Result;
    }
    std::unique_ptr<ui::Form> form{new ui::Form()};
};

TEST_F(SkinEngineTest, TheMessageKeepsItsFixedNumberAndPlainWindowsDoNotAnswer)
{
    // The registered number varies between sessions and is just checked to be non-zero, whereas
    // SM_SKINCMD is a constant that must stay 0xA100.
    InitSkinCommand();
    EXPECT_NE(RegisteredSkinCommand(), 0u);
    EXPECT_EQ(SM_SKINCMD, 0xA100u);
    // A plain form does not know the message and its default handling returns 0, which reads as
    // "not skin-aware".
    EXPECT_EQ(SendAcMessage(form->Handle(), scIsSkinAware, 0), 0);
    EXPECT_FALSE(AskAcMessage(form->Handle(), scIsSkinAware));
    auto* panel = new StatePanel(form.get());
    panel->SetParent(form.get());
    EXPECT_TRUE(AskAcMessage(panel->Handle(), scIsSkinAware));
    // The answer is the address of the application object, so it means something inside this
    // process alone.
    EXPECT_EQ(SendAcMessage(panel->Handle(), scGetApplication, 0), LRESULT(&ui::App()));
}

TEST_F(SkinEngineTest, SectionNamesDefaultsAndTheUnskinnedState)
{
    // A state without an owner still handles names: they are put in upper case, and an empty one
    // becomes UNKNOWN.
    TsCommonData data(nullptr, false);
    data.SetSkinSection(u"Edit");
    EXPECT_EQ(data.SkinSection(), u"EDIT");
    data.SetSkinSection(u"");
    EXPECT_EQ(data.SkinSection(), u"UNKNOWN");

    auto* panel = new StatePanel(form.get());
    // The name is empty until Loaded picks the default for the kind, so code that runs before
    // Loaded must cope with no section.
    EXPECT_EQ(panel->data.SkinSection(), u"");
    panel->data.Loaded();
    EXPECT_EQ(panel->data.SkinSection(), u"PANEL");
    EXPECT_FALSE(panel->data.Skinned());
    EXPECT_EQ(panel->data.SkinIndex, -1);
    EXPECT_FALSE(panel->data.GetUpdating());
    // An unskinned state repaints when moved and wants a cache bitmap. Compare the opaque skinned
    // section further down, which need not repaint.
    EXPECT_TRUE(panel->data.RepaintIfMoved());
    EXPECT_TRUE(panel->data.WantsCacheBmp());

    // Without a section of its kind, the owner's class name.
    TsCommonData other(panel, false);
    other.Loaded();
    EXPECT_EQ(other.SkinSection(), core::UpperCase(panel->ClassName()));
}

TEST_F(SkinEngineTest, AnswersOfAnUnskinnedState)
{
    auto* panel = new StatePanel(form.get());
    panel->SetParent(form.get());
    panel->SetColor(ui::clBtnFace);
    panel->data.Loaded();
    EXPECT_EQ(Ask(panel->data, scIsSkinAware), 1);
    EXPECT_EQ(Ask(panel->data, scIsUpdating), 1); // BGChanged starts set
    // The answer is the index plus one, so that 0 can mean no skin: -1 gives 0 here, and a section
    // at index 0 gives 1.
    EXPECT_EQ(Ask(panel->data, scGetSkinIndex), 0);
    EXPECT_EQ(Ask(panel->data, scIsHalfVisible), 1);
    EXPECT_EQ(Ask(panel->data, scGetBgColor), LRESULT(ui::ColorToRGB(ui::clBtnFace)));
    EXPECT_EQ(Ask(panel->data, scGetApplication), LRESULT(&ui::App()));
    // The new state travels in the flag part of WParam, not in LParam, which is why LParam stays 0
    // in both calls.
    Ask(panel->data, scSetUpdating, 0, 1);
    EXPECT_TRUE(panel->data.FUpdating);
    Ask(panel->data, scSetUpdating, 0, 0);
    EXPECT_FALSE(panel->data.FUpdating);
    // Sub-code 2 of the (absent) own manager: indexes -1, updating set.
    Ask(panel->data, scSkinRemoved, 0);
    EXPECT_TRUE(panel->data.FUpdating);
    // Another manager's sub-code 2 is ignored.
    panel->data.FUpdating = false;
    OneSectionManager other;
    // The LParam names the manager whose skin goes away. This state has none, so 0 matched above
    // and the address of another manager does not.
    Ask(panel->data, scSkinRemoved, LPARAM(&other));
    EXPECT_FALSE(panel->data.FUpdating);

    TacBGQuery query;
    EXPECT_TRUE(QueryBgOfControl(query, panel, false));
    EXPECT_EQ(query.BgType, 1);
    // The query hands back the system colour constant as set on the control, while scGetBgColor
    // above answered with the resolved RGB value.
    EXPECT_EQ(query.Color, ui::clBtnFace);
}

TEST_F(SkinEngineTest, HalfTransparentSectionsBlendWithTheParentsColour)
{
    OneSectionManager manager;
    manager.section.ClassName = u"PANEL";
    manager.section.Transparency = 50;
    manager.section.Color = 0x000000;
    auto* outer = new StatePanel(form.get());
    outer->SetParent(form.get());
    outer->SetColor(0xFFFFFF); // unskinned parent answers its own colour
    auto* inner = new StatePanel(form.get());
    inner->SetParent(outer);
    // The manager is set before Loaded, so that the default name PANEL can be looked up in it.
    // Skinned is then asserted, since the answers below would otherwise be those of an unskinned
    // panel.
    inner->data.SetSkinManager(&manager);
    inner->data.Loaded();
    ASSERT_TRUE(inner->data.Skinned());
    EXPECT_EQ(Ask(inner->data, scGetBgColor), 0x313131);
    EXPECT_EQ(Ask(inner->data, scGetSkinIndex), 1);
}

// The colour a control shows to its children is RGB, and black is an answer, not its absence.
TEST_F(SkinEngineTest, ControlBgColorIsRgbAndBlackIsAnAnswer)
{
    // The key colour stands for "no answer". Black is 0, so a test for zero would wrongly treat a
    // black section as missing.
    EXPECT_EQ(ControlBgColor(nullptr), MaskKeyColor);
    auto* plain = new ui::Panel(form.get());
    plain->SetParent(form.get());
    plain->SetColor(ui::clBtnFace);
    EXPECT_EQ(ControlBgColor(plain), ui::ColorToRGB(ui::clBtnFace));

    OneSectionManager manager;
    manager.section.ClassName = u"PANEL";
    manager.section.Color = 0x000000;
    auto* black = new StatePanel(form.get());
    black->SetParent(form.get());
    black->data.SetSkinManager(&manager);
    black->data.Loaded();
    ASSERT_TRUE(black->data.Skinned());
    EXPECT_EQ(ControlBgColor(black), 0u);

    // Half transparent over the plain parent: blended with its button face.
    manager.section.Transparency = 50;
    auto* inner = new StatePanel(form.get());
    inner->SetParent(plain);
    inner->data.SetSkinManager(&manager);
    inner->data.Loaded();
    ASSERT_TRUE(inner->data.Skinned());
    // The section's black and the parent's face colour weigh half each, because a transparency of
    // 50 is a share of 0.5.
    EXPECT_EQ(inner->data.GetBgColor(0, nullptr), BlendColors(0, ui::ColorToRGB(ui::clBtnFace), 0.5));
    // The manager is a local and is destroyed before the fixture's form, so both panels are
    // detached while it still exists.
    black->data.SetSkinManager(nullptr);
    inner->data.SetSkinManager(nullptr);
}

TEST_F(SkinEngineTest, AControlWhoseWindowIsBeingMadeRepaintsWhenMoved)
{
    OneSectionManager manager;
    manager.section.ClassName = u"PANEL";
    auto* panel = new StatePanel(form.get());
    panel->SetParent(form.get());
    panel->data.SetSkinManager(&manager);
    panel->data.Loaded();
    ASSERT_TRUE(panel->data.Skinned());
    EXPECT_FALSE(panel->data.RepaintIfMoved()) << "an opaque plain section";
    // The flag is set and removed bit by bit, so the other bits of the control's state survive.
    // While it is set, even an opaque section must repaint.
    panel->SetControlState(panel->ControlState() | ui::csCreating);
    EXPECT_TRUE(panel->data.RepaintIfMoved());
    panel->SetControlState(panel->ControlState() & ~ui::csCreating);
    panel->data.SetSkinManager(nullptr);
}

TEST_F(SkinEngineTest, AProvidersStateAnswersWithItsFormAndDropsItsTitleOnASectionChange)
{
    form->SetColor(0x123456);
    TitleProvider provider(form.get());
    TsCommonData data(&provider, false);
    // With a custom colour the state answers with the colour of its provider's form, as a plain
    // colour, although its owner is no control itself.
    data.SetCustomColor(true);
    TacBGQuery query;
    data.GetBgInfo(query, 0, nullptr);
    EXPECT_EQ(query.BgType, 1);
    EXPECT_EQ(query.Color, 0x123456u);

    data.SetSkinSection(u"FORM");
    EXPECT_EQ(provider.titlesFreed, 1);
    // Cleared by hand, so that the check after the next name change proves that the change set it
    // again.
    data.BGChanged = false;
    data.SetSkinSection(u"DIALOG");
    EXPECT_EQ(provider.titlesFreed, 2);
    EXPECT_TRUE(data.BGChanged);
    data.SetSkinSection(u"DIALOG");
    EXPECT_EQ(provider.titlesFreed, 2) << "the same name changes nothing";
}

// A windowless child that stands for a skinned speed button: whether the mouse is above it, and the
// leave notifications it gets.
class HotChild : public ui::GraphicControl {
public:
    using ui::GraphicControl::GraphicControl;
    bool above = false;
    int leaves = 0;

protected:
    void WndProc(ui::Message& m) override
    {
        // A leave also clears the flag, so the hover hook built on it answers no for this button
        // from then on.
        if (m.Msg == ui::CM_MOUSELEAVE) {
            ++leaves;
            above = false;
        }
        ui::GraphicControl::WndProc(m);
    }
};

TEST_F(SkinEngineTest, TheMouseEnteringAWindowedControlMakesItTheManagersActiveControl)
{
    // The manager just stores the handle, which is enough to see what the enter message makes
    // active.
    struct ActiveManager : OneSectionManager {
        WindowHandle ActiveControl() const override { return active; }
        void SetActiveControl(WindowHandle value) override { active = value; }
        WindowHandle active = nullptr;
    } manager;
    // The hooks are global to the process, so they are copied here and put back at the end.
    // Otherwise later tests would call this test's lambda.
    const SkinnedControlHooks saved = ControlHooks();
    SkinnedControlHooks hooks = saved;
    // The hook is asked about controls of any class, so the cast returns null for those that are
    // no HotChild and they count as not hovered.
    hooks.SpeedButtonMouseAbove = [](ui::Control* c) {
        auto* hot = dynamic_cast<HotChild*>(c);
        return hot && hot->above;
    };
    SetControlHooks(hooks);
    auto* panel = new StatePanel(form.get());
    panel->SetParent(form.get());
    auto* left = new HotChild(panel);
    left->SetParent(panel);
    auto* entered = new HotChild(panel);
    entered->SetParent(panel);
    left->above = entered->above = true;

    // Without a default manager only the hover flag changes.
    panel->Perform(ui::CM_MOUSEENTER, 0, 0);
    EXPECT_EQ(left->leaves, 0);
    SetDefaultManager(&manager);
    // LParam carries the child the mouse goes to. It is spared the leave notification, while its
    // sibling, which still believes the mouse is above it, gets one.
    panel->Perform(ui::CM_MOUSEENTER, 0, LPARAM(entered));
    EXPECT_EQ(manager.active, WindowHandle(panel->Handle()));
    EXPECT_EQ(left->leaves, 1);
    EXPECT_EQ(entered->leaves, 0) << "the control the mouse enters keeps its hover";
    panel->Perform(ui::CM_MOUSEENTER, 0, 0);
    EXPECT_EQ(left->leaves, 1) << "a button without the mouse is not told again";
    // The default manager is a global pointer to a local object, so it has to be cleared before
    // the test returns.
    SetDefaultManager(nullptr);
    SetControlHooks(saved);
}

TEST_F(SkinEngineTest, AnUnskinnedControlTakesTheSystemsStyleAgainOnAUiStateChange)
{
    class ThemePanel : public StatePanel {
    public:
        using StatePanel::StatePanel;
        int themeChanges = 0;

    protected:
        void WndProc(ui::Message& m) override
        {
            if (m.Msg == WM_THEMECHANGED)
                ++themeChanges;
            StatePanel::WndProc(m);
        }
    };
    // The theme function is bound before its first use below and released at the end, so the calls
    // form a pair.
    BindSetWindowTheme();
    auto* panel = new ThemePanel(form.get());
    panel->SetParent(form.get());
    SetWindowThemeOf(panel->Handle(), L"", L"");
    // Setting the theme sends WM_THEMECHANGED itself. Counting starts after that, so the 1 below
    // belongs to the UI state message.
    panel->themeChanges = 0;
    SendMessageW(panel->Handle(), WM_UPDATEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEFOCUS), 0);
    EXPECT_EQ(panel->themeChanges, 1);

    // Skinned: the message is swallowed.
    OneSectionManager manager;
    manager.section.ClassName = u"PANEL";
    panel->data.SetSkinManager(&manager);
    panel->data.Loaded();
    ASSERT_TRUE(panel->data.Skinned());
    // The count stays at 1: for a skinned panel the same message no longer brings the system's
    // style back.
    SendMessageW(panel->Handle(), WM_UPDATEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEFOCUS), 0);
    EXPECT_EQ(panel->themeChanges, 1);
    panel->data.SetSkinManager(nullptr);
    ReleaseSetWindowTheme();
}

TEST_F(SkinEngineTest, CacheBitmapIsA24BitSectionOfTheControlsSizeAndServesBackgroundQueries)
{
    // Asked for with the state: an empty 24-bit bitmap; not asked for: none until InitCacheBmp.
    TsCommonData bare(nullptr, false);
    EXPECT_EQ(bare.CacheBmp(), nullptr);
    auto* panel = new StatePanel(form.get());
    panel->SetParent(form.get());
    panel->SetBounds(0, 0, 40, 30);
    // The bitmap exists from construction but has no size yet. InitCacheBmp gives it the control's
    // 40 x 30 further down.
    ASSERT_NE(panel->data.CacheBmp(), nullptr);
    EXPECT_TRUE(panel->data.CacheBmp()->Empty());
    EXPECT_EQ(panel->data.CacheBmp()->GetPixelFormat(), ui::pf24bit);

    // A section with an image part is painted from the cache: a bitmap answer, and a drawing request
    // copies the cache's pixels from the asked offset.
    OneSectionManager manager;
    manager.section.ClassName = u"PANEL";
    manager.section.ImagePercent = 50;
    panel->data.SetSkinManager(&manager);
    panel->data.Loaded();
    ASSERT_TRUE(panel->data.Skinned());
    panel->data.InitCacheBmp();
    ui::Bitmap* cache = panel->data.CacheBmp();
    ASSERT_EQ(cache->Width(), 40);
    ASSERT_EQ(cache->Height(), 30);
    // Red fills the whole cache and green then covers everything from (10, 10) on, so a copied
    // pixel tells which side of that corner it came from.
    cache->Canvas().SetBrushColor(0x0000FF);
    cache->Canvas().FillRect(RECT{0, 0, 40, 30});
    cache->Canvas().SetBrushColor(0x00FF00);
    cache->Canvas().FillRect(RECT{10, 10, 40, 30});

    TacBGQuery query;
    // The message result stays 0, since the answer is written into the query whose address is in
    // LParam. Type 2 means a bitmap.
    EXPECT_EQ(SendAcMessage(panel->Handle(), scGetBackground, LPARAM(&query)), 0);
    EXPECT_EQ(query.BgType, 2);
    // The query points at the cache itself, not at a copy, so the answer holds until the cache is
    // next resized or emptied.
    EXPECT_EQ(query.Bmp, cache);

    ui::Bitmap target(4, 4, ui::pf24bit);
    TacBGQuery draw;
    draw.PleaseDraw = true;
    draw.DrawDC = target.Canvas().Handle();
    draw.R = RECT{0, 0, 4, 4};
    // Target (x, y) takes cache (x + 8, y + 8). The 4 x 4 area thus spans cache 8 to 11 and
    // crosses the red and green border at 10.
    draw.Offset = POINT{8, 8};
    panel->data.GetBgInfo(draw, 0, nullptr);
    EXPECT_EQ(draw.BgType, 2);
    EXPECT_EQ(target.PixelColor(0, 0), ui::Color(0x0000FF)); // (8, 8) of the cache
    EXPECT_EQ(target.PixelColor(3, 3), ui::Color(0x00FF00)); // (11, 11)

    // A cache turned 32-bit: InitCacheBmp makes it 24-bit again, EnsureCacheBmp leaves it.
    cache->SetPixelFormat(ui::pf32bit);
    panel->data.EnsureCacheBmp();
    EXPECT_EQ(cache->GetPixelFormat(), ui::pf32bit);
    panel->data.InitCacheBmp();
    EXPECT_EQ(cache->GetPixelFormat(), ui::pf24bit);
    EXPECT_EQ(cache->Width(), 40);

    // Emptying drops the size but keeps the bitmap object, so the pointer taken earlier can still
    // be asked.
    panel->data.EmptyCacheBmp();
    EXPECT_TRUE(cache->Empty());
    panel->data.SetSkinManager(nullptr);
}

TEST_F(SkinEngineTest, BroadcastWalkSkipsChildrenBeingDestroyedAndGoesOn)
{
    auto* panel = new StatePanel(form.get());
    panel->SetParent(form.get());
    std::vector<Probe*> probes;
    for (int i = 0; i < 4; ++i) {
        probes.push_back(new Probe(form.get()));
        probes.back()->SetParent(panel);
    }
    // Marks the second probe as being destroyed without freeing it. The walk must pass it over,
    // and the test deletes it itself at the end.
    probes[1]->BeforeDestruction();
    // The first child frees the third while the walk runs.
    Probe* victim = probes[2];
    // The victim is captured by reference and set to null after the delete. The first probe gets
    // the command again in the second walk, and deleting null then does nothing.
    probes[0]->onReceive = [&] { delete victim; victim = nullptr; };
    ui::Message m{SM_SKINCMD, SkinWParam(scSkinLoaded), 0, 0};
    SendMsgToChildControls(panel, m);
    EXPECT_EQ(probes[0]->received, 1);
    EXPECT_EQ(probes[1]->received, 0);
    EXPECT_EQ(victim, nullptr);
    // The fourth child is still reached although the third vanished from the parent's list
    // meanwhile. A walk by a fixed count or by stored pointers would miss it or touch freed
    // memory.
    EXPECT_EQ(probes[3]->received, 1);
    // Into a windowed child that is not skin-aware, on to its own children.
    auto* plain = new ui::Panel(form.get());
    plain->SetParent(panel);
    auto* deep = new Probe(form.get());
    deep->SetParent(plain);
    // The plain panel does not handle the command itself, so the walk has to go down into it to
    // reach the probe inside.
    SendMsgToChildControls(panel, m);
    EXPECT_EQ(deep->received, 1);
    delete probes[1];
}

TEST_F(SkinEngineTest, NotifyChildControlsSendsNothingDuringAFormAnimation)
{
    auto* panel = new StatePanel(form.get());
    panel->SetParent(form.get());
    auto* child = new StatePanel(form.get());
    child->SetParent(panel);
    // The child needs its window before messages can be sent to it, and its updating flag is set
    // so that an end of update is due.
    child->HandleNeeded();
    child->data.FUpdating = true;
    int seen = 0;
    // The previous procedure is read into the lambda before the new one is installed, and each
    // message is passed on to it. Without that the child would stop handling its messages.
    child->SetWindowProc([&, previous = child->WindowProc()](ui::Message& m) {
        if (IsSubCode(m, scUpdateDone))
            ++seen;
        previous(m);
    });
    Engine().FormAnimationActive = true;
    NotifyChildControls(panel);
    // The flag belongs to the engine and not to the form, so it is reset before the checks and the
    // next call sees normal conditions.
    Engine().FormAnimationActive = false;
    EXPECT_EQ(seen, 0);
    NotifyChildControls(panel);
    EXPECT_EQ(seen, 1);
    // A hidden child gets no notification, so the count stays at 1.
    child->SetVisible(false);
    NotifyChildControls(panel);
    EXPECT_EQ(seen, 1);
}

TEST_F(SkinEngineTest, FocusAndHoverAreTrackedUnskinned)
{
    auto* panel = new StatePanel(form.get());
    panel->SetParent(form.get());
    panel->SetTabStop(true);
    panel->Handle();
    // Focus is tracked even without a skin, so the state is right when a skin is loaded later.
    panel->SetFocus();
    EXPECT_TRUE(panel->data.FFocused);
    panel->Perform(ui::CM_MOUSEENTER, 0, 0);
    EXPECT_FALSE(panel->data.FMouseAbove); // panels have no hot state
    // A second state on the same panel, given the kind ckEdit and fed by hand, so the kind alone
    // makes the difference in hover tracking.
    TsCommonData edit(panel, false);
    edit.COC = ckEdit;
    ui::Message enter{ui::CM_MOUSEENTER, 0, 0, 0};
    HandleCommonMessage(enter, &edit);
    EXPECT_TRUE(edit.FMouseAbove);
}

TEST_F(SkinEngineTest, HintsAreSwitchedOffOnceAndComeBack)
{
    ui::App().SetShowHint(true);
    SuppressHints();
    // The second call must not record the hints as already off, or the single restore below would
    // leave them off.
    SuppressHints();
    EXPECT_FALSE(ui::App().ShowHint());
    RestoreHints();
    EXPECT_TRUE(ui::App().ShowHint());
    // A restore without a suppression leaves the hints alone.
    RestoreHints();
    EXPECT_TRUE(ui::App().ShowHint());
}

class TestEditLabel : public ui::Label {
public:
    TestEditLabel(ui::Control* owner, TsBoundLabel* bound) : ui::Label(owner), m_bound(bound) {}
    // The label may be freed by someone else, so its destructor tells the bound label to drop its
    // pointer. The null check allows a label that belongs to none.
    ~TestEditLabel() override
    {
        if (m_bound)
            m_bound->LabelDestroyed();
    }
    TsBoundLabel* m_bound;
};

TEST_F(SkinEngineTest, BoundLabelPlacement)
{
    auto* edit = new ui::Edit(form.get());
    edit->SetName(u"user");
    edit->SetParent(form.get());
    edit->SetBounds(120, 60, 100, 21);
    TsCommonData data(edit, false);
    // The factory lets the bound label create a label class it does not know, and passes itself
    // along so that the new label can report its end.
    TsBoundLabel bound(&data, [](ui::Control* owner, TsBoundLabel* b) { return new TestEditLabel(owner, b); });
    // The indent is kept while inactive and takes effect on activation: the 3 shows up in the
    // positions below.
    bound.SetIndent(3); // inactive: nothing to place yet
    bound.SetActive(true);
    ui::Label* label = bound.TheLabel();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->Caption(), u"user");
    EXPECT_EQ(label->Name(), u"userLabel");
    EXPECT_EQ(label->FocusControl(), edit);
    // The label's right edge is 3 for the indent plus another 4 pixels left of the edit, at 113.
    // Vertically it is centred on the edit's 21 pixels.
    EXPECT_EQ(label->Left() + label->Width(), 120 - 3 - 4);
    EXPECT_EQ(label->Top(), 60 + (21 - label->Height()) / 2);
    struct Case {
        // The edit spans columns 120 to 220, so the layouts above it align the label's left edge,
        // middle or right edge with that span. The bottom is at 60 - 3 = 57 in each of them.
        TsCaptionLayout layout;
        int left;
    } cases[] = {{sclTopLeft, 120}, {sclTopCenter, 120 + (100 - label->Width()) / 2}, {sclTopRight, 220 - label->Width()}};
    for (const auto& c : cases) {
        bound.SetLayout(c.layout);
        EXPECT_EQ(label->Left(), c.left);
        EXPECT_EQ(label->Top() + label->Height(), 60 - 3);
    }
    // A maximum width fixes the label at that width instead of its text's width.
    bound.SetMaxWidth(100);
    EXPECT_EQ(label->Width(), 100);
    EXPECT_EQ(label->Height(), 21);
    // The label freed elsewhere leaves the bound label inactive.
    delete label;
    EXPECT_FALSE(bound.Active());
    EXPECT_TRUE(bound.UseSkinColor());
}

} // namespace
} // namespace skin

#include "skin/engine/base/system.h"

namespace skin {
namespace {

// The folder ends in a backslash, so a file name can be appended directly. A missing file gives a
// null icon, and a null control a null form.
TEST_F(SkinEngineTest, SystemQueries)
{
    core::String folder = AppFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), u'\\');
    EXPECT_EQ(FileIconOf(u"C:\\no\\such\\file.exe", 1), nullptr);
    // The font handle belongs to the caller, who has to delete it. A null return is accepted here.
    if (HFONT font = CreateCaptionFont())
        DeleteObject(font);
    auto* panel = new ui::Panel(form.get());
    EXPECT_EQ(OwnerFormOf(panel), form.get());
    EXPECT_EQ(OwnerFormOf(nullptr), nullptr);
    // The sub-code and the flag share WParam and must come apart unchanged. The last argument is
    // the initial result, so a caller can preset the value an unanswered message returns.
    ui::Message m = MakeMessage(SM_SKINCMD, SkinWParam(scMoved, 1), 5, 7);
    EXPECT_EQ(SubCodeOf(m.WParam), scMoved);
    EXPECT_EQ(FlagOf(m.WParam), 1);
    EXPECT_EQ(m.Result, 7);
}

// The system's box, raised while no window is active, closed by a timer that notes its owner.
HWND g_boxOwner = nullptr;

// Runs from the box's own message loop while WarningBox is blocking. If the box is not up yet the
// timer is left running, and the next tick looks again.
void CALLBACK CloseWarningBox(HWND, UINT, UINT_PTR timer, DWORD)
{
    HWND box = FindWindowW(L"#32770", L"Warning");
    if (!box)
        return;
    KillTimer(nullptr, timer);
    // The owner is read before the box is told to close, because the window can no longer be asked
    // afterwards. IDOK then becomes the value WarningBox returns.
    g_boxOwner = GetWindow(box, GW_OWNER);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
}

TEST(SkinMessageBoxes, ABoxNoActiveWindowOwnsBelongsToTheApplicationWindow)
{
    InitSkinEngine();
    // The case depends on no window being active, so it uses plain TEST without the fixture's
    // shown form, and stops here if the condition does not hold.
    ASSERT_EQ(GetActiveWindow(), nullptr);
    // Set before the box is raised, since WarningBox does not return until the box is closed.
    // Without a window the system picks the timer's number, so the returned one must be kept for
    // KillTimer.
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, CloseWarningBox);
    EXPECT_EQ(WarningBox(u"No window is active."), IDOK);
    // Covers a box that came back before the callback stopped the timer. Stopping it a second time
    // merely fails.
    KillTimer(nullptr, timer);
    EXPECT_EQ(g_boxOwner, ui::Application::Instance().Handle());
    DoneSkinEngine();
}

} // namespace
} // namespace skin
