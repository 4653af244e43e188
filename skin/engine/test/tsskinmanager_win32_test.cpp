// The skin manager with real forms: which manager is the default, where a skin comes from, what
// every form hears of a switch, freezing and thawing of skinned forms, design time, failed loads,
// form shadows, the form fade-in, the skinned-form registry, skin names and extraction, the main
// window hook and the version switch.
#include "skin/engine/manager/skinengine.h"
#include "skin/engine/manager/tsskinmanager.h"

#include "core/fileio.h"
#include "core/path.h"
#include "core/stream.h"
#include "core/test/tempfile.h"
#include "skin/engine/data/command.h"
#include "skin/engine/painting/formutils.h"
#include "skin/engine/painting/glow.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/skinnedforms.h"
#include "skin/engine/base/system.h"
#include "skin/engine/testwriters/testskin.h"
#include "ui/application.h"
#include "ui/bitmap.h"
#include "ui/graphiccontrol.h"
#include "ui/messagebox.h"
#include "ui/propinfo.h"
#include "ui/test/uitest.h"

#include <algorithm>
#include <map>
#include <vector>

namespace skin {
namespace {

using ui::test::UiTest;

// Sub-codes a window heard, with the manager that came with them.
struct Heard {
    // Keyed by sub-code, with the number of times it was heard.
    std::map<int, int> count;
    // Filled only for scSkinLoaded, in the order of arrival.
    std::vector<LPARAM> managers;
    // Answers 0 for a sub-code that was never heard. It uses find because operator[] would insert
    // an entry and does not work on a const map.
    int Of(int subCode) const
    {
        auto it = count.find(subCode);
        return it == count.end() ? 0 : it->second;
    }
    void Note(const ui::Message& m)
    {
        ++count[SubCodeOf(m.WParam)];
        if (SubCodeOf(m.WParam) == scSkinLoaded)
            managers.push_back(m.LParam);
    }
};

// A windowless child that counts the skin commands it receives.
class Probe : public ui::GraphicControl {
public:
    using ui::GraphicControl::GraphicControl;
    Heard heard;

protected:
    // Skin commands are counted and end here, so the base class does not react to them. Other
    // messages take the normal way.
    void WndProc(ui::Message& m) override
    {
        if (m.Msg == SM_SKINCMD) {
            heard.Note(m);
            return;
        }
        ui::GraphicControl::WndProc(m);
    }
};

// Plain fields in place of a real form skin: a test sets what the manager is told, such as the
// manager served or the border window, and then reads what the manager did, such as the animation
// flag or the number of border regions made.
class FakeProvider : public FormSkinProvider {
public:
    SkinManager* manager = nullptr;
    bool inAnimation = false;
    // The test that sets this creates and destroys the window; null means the form has no border
    // window.
    HWND border = nullptr;
    int borderRegions = 0;
    SkinManager* ProviderManager() const override { return manager; }
    bool DrawNonClientArea() const override { return false; }
    void SetInAnimation(bool value) override { inAnimation = value; }
    HWND BorderWindow() const override { return border; }
    void MakeBorderRegion() override { ++borderRegions; }
};

// An application form that counts what it hears. A skinned one answers as a form with a skin
// provider does: skin-aware, with its provider.
class CountingForm : public ui::Form {
public:
    // The probe gets the form as its owner and its parent, so it hears what the form's controls
    // are told. AfterConstruction is called by hand at the end, when the probe and the bounds are
    // in place, and FormDeleter makes the matching BeforeDestruction call.
    CountingForm(core::Component* owner, bool skinned) : ui::Form(owner), skinned(skinned)
    {
        probe = new Probe(this);
        probe->SetParent(this);
        probe->SetBounds(0, 0, 10, 10);
        SetBounds(100, 100, 200, 150);
        AfterConstruction();
    }
    bool skinned;
    FakeProvider provider;
    Probe* probe;
    Heard heard;
    // The WPARAM of each WM_SETREDRAW in order: 0 switches drawing off, 1 switches it on again.
    std::vector<WPARAM> redraws;

protected:
    // A skinned form answers the two queries before anything is noted, so they do not appear in
    // its counts. A plain form leaves their result untouched and counts them like the other
    // commands.
    void WndProc(ui::Message& m) override
    {
        if (m.Msg == SM_SKINCMD) {
            if (skinned && SubCodeOf(m.WParam) == scIsSkinAware) {
                m.Result = 1;
                return;
            }
            if (skinned && SubCodeOf(m.WParam) == scGetProvider) {
                // The pointer travels as a number, so it is cast to FormSkinProvider first; the
                // receiver can only turn it back correctly if both sides mean the same base class.
                m.Result = LRESULT(static_cast<FormSkinProvider*>(&provider));
                return;
            }
            heard.Note(m);
            return;
        }
        // Recorded but not swallowed: the message still reaches the form, so drawing really is
        // switched.
        if (m.Msg == WM_SETREDRAW)
            redraws.push_back(m.WParam);
        ui::Form::WndProc(m);
    }
};

// A temporary folder's path with its trailing separator.
core::String In(const core::test::TempDir& folder) { return core::IncludeTrailingPathDelimiter(folder.Path()); }

// The form leaves the registry while it is still whole, then gets its BeforeDestruction call and
// is deleted last. Removing a form that was not registered changes nothing, so plain forms can use
// this deleter too.
struct FormDeleter {
    void operator()(ui::Form* form) const
    {
        UnregisterSkinnedForm(form);
        form->BeforeDestruction();
        delete form;
    }
};
using FormPtr = std::unique_ptr<CountingForm, FormDeleter>;

class SkinManagerTest : public UiTest {
protected:
    // Each test gets its own temporary folder with the same skin in two shapes, the folder
    // TestSkin and the archive Packed.asz. The fade hooks record waits and levels instead of
    // letting time pass.
    SkinManagerTest()
    {
        InitSkinEngine();
        SetFadeHooks({[this](unsigned ms) { waits.push_back(ms); }, [this](int level) { frames.push_back(level); }});
        core::CreateDir(In(dir) + u"TestSkin");
        skin::testing::WriteTestSkinFolder(core::ToUtf8(In(dir) + u"TestSkin"));
        const std::string archive = skin::testing::TestSkinArchive();
        core::FileStream out(In(dir) + u"Packed.asz", core::fmCreate);
        out.WriteBuffer(archive.data(), int64_t(archive.size()));
    }
    // The hooks hold a pointer to this fixture and have to go before it does. The default manager
    // is global: the check reports a test that left one behind, and the reset keeps it from
    // affecting the next test.
    ~SkinManagerTest() override
    {
        SetFadeHooks({});
        EXPECT_EQ(DefaultManager(), nullptr) << "a test left a default manager behind";
        SetDefaultManager(nullptr);
        DoneSkinEngine();
    }

    // The form is shown before it is registered. Without a manager argument the provider of a
    // skinned form reports null, so the form belongs to no manager.
    FormPtr MakeForm(bool skinned, SkinManager* manager = nullptr)
    {
        FormPtr form(new CountingForm(&ui::Application::Instance(), skinned));
        form->provider.manager = manager;
        form->Show();
        if (skinned)
            RegisterSkinnedForm(form.get());
        return form;
    }

    // A manager made in code over the test's skin folder, with the skin-change fade off.
    std::unique_ptr<TsSkinManager> MakeManager()
    {
        // AfterConstruction is called by hand, as for the forms. The fade is switched off so that
        // a skin change does not add animation to what the tests measure.
        auto m = std::make_unique<TsSkinManager>();
        m->AfterConstruction();
        m->SetSkinDirectory(In(dir));
        m->AnimEffectsObject().SkinChanging->Active = false;
        return m;
    }

    core::test::TempDir dir;
    std::vector<unsigned> waits;
    std::vector<int> frames;
};

// Casts to SkinManager first, because the number sent with a message is the address of that base
// and may differ from the address of the whole object.
LPARAM AsParam(TsSkinManager& m) { return LPARAM(static_cast<SkinManager*>(&m)); }

// The first manager created becomes the default. Making the second one the default moves the hook
// over and announces its skin again, so the probe's count goes from 1 to 2. When the default
// manager is destroyed there is none, although the first still exists.
TEST_F(SkinManagerTest, FirstManagerIsTheDefaultUntilItGoes)
{
    auto first = MakeManager();
    auto second = MakeManager();
    EXPECT_EQ(DefaultManager(), static_cast<SkinManager*>(first.get()));
    EXPECT_TRUE(first->IsDefault());
    EXPECT_FALSE(second->IsDefault());

    FormPtr form = MakeForm(false);
    first->SetSkinName(u"TestSkin");
    EXPECT_TRUE(first->HookInstalled());
    // Forgets the announcement of the first manager, so the counts below belong to the second one.
    form->probe->heard = {};
    second->SetSkinName(u"TestSkin"); // loads, and tells the forms of its own skin
    ASSERT_EQ(form->probe->heard.Of(scSkinLoaded), 1);
    second->SetIsDefault(true);
    EXPECT_TRUE(second->IsDefault());
    EXPECT_FALSE(first->IsDefault());
    EXPECT_EQ(form->probe->heard.Of(scSkinLoaded), 2);
    EXPECT_EQ(form->probe->heard.managers.back(), AsParam(*second));
    EXPECT_TRUE(second->HookInstalled());
    EXPECT_FALSE(first->HookInstalled()) << "one hook per thread";

    second.reset();
    EXPECT_EQ(DefaultManager(), nullptr) << "the other manager does not take over";
    EXPECT_FALSE(first->IsDefault());
}

// A name that matches neither a folder nor an archive falls back to a stored skin, and the manager
// then reports that skin's name, Stored. With nothing to fall back on it keeps the name asked for,
// becomes inactive and tells the forms that the skin was removed.
TEST_F(SkinManagerTest, SkinNameFindsFolderArchiveStoredSkinOrNothing)
{
    struct Case {
        const char16_t* name;
        bool stored;
        const char16_t* loadedName;
        bool active;
    } cases[] = {
        {u"TestSkin", false, u"TestSkin", true},
        {u"Packed", false, u"Packed", true},
        {u"Missing", true, u"Stored", true},
        {u"Missing", false, u"Missing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(core::ToUtf8(c.name) + (c.stored ? " with a stored skin" : ""));
        FormPtr form = MakeForm(false);
        auto m = MakeManager();
        if (c.stored)
            skin::testing::AddStoredTestSkin(m->InternalSkins(), "Stored");
        int before = 0, after = 0;
        m->OnBeforeChange = [&](core::Object*) { ++before; };
        m->OnAfterChange = [&](core::Object*) { ++after; };
        m->SetSkinName(c.name);
        EXPECT_EQ(m->GetSkinName(), core::String(c.loadedName));
        EXPECT_EQ(m->GetActive(), c.active);
        EXPECT_EQ(m->Active(), c.active);
        // Both events come exactly once, also when no skin was found.
        EXPECT_EQ(before, 1);
        EXPECT_EQ(after, 1);
        EXPECT_EQ(form->heard.Of(scSkinLoaded), c.active ? 1 : 0);
        EXPECT_EQ(form->heard.Of(scSkinRemoved), c.active ? 0 : 1);
        if (c.active) {
            EXPECT_GE(m->GetSkinIndex(u"BUTTON"), 0);
            EXPECT_GE(m->ConstData.IndexGLobalInfo, 0);
            EXPECT_EQ(m->SkinInfo(), u"6.48");
        } else {
            EXPECT_TRUE(m->gd.empty());
            EXPECT_EQ(m->SkinInfo(), u"N/A");
        }
    }
}

TEST_F(SkinManagerTest, AnotherSkinOrNoneTakesEveryGlowAway)
{
    auto m = MakeManager();
    FormPtr form = MakeForm(false);
    m->SetSkinName(u"TestSkin");
    // Returns the position of the new glow. Getting 0 again after a skin change therefore shows
    // that the list was emptied.
    auto glow = [&] {
        return AddGlowEffect(RECT{100, 100, 180, 130}, RECT{0, 0, 80, 30}, u"GLOWBUTTON", u"GLOW", 2, 255,
                             form->Handle(), m.get());
    };
    ASSERT_EQ(glow(), 0);
    ASSERT_EQ(glow(), 1);
    m->SetSkinName(u"Packed");
    EXPECT_EQ(GlowEffectCount(), 0) << "a new skin starts without the old skin's glows";
    ASSERT_EQ(glow(), 0);
    m->SetActive(false);
    EXPECT_EQ(GlowEffectCount(), 0) << "removing the skin removes its glows";
}

// The same relative directory setting is resolved in two ways: folder skins start from the
// program's folder, archives from the current folder of the process.
TEST_F(SkinManagerTest, RelativeDirectoriesForFoldersAndArchives)
{
    // A folder skin is looked for beside the program ...
    const core::String here = AppFolder() + u"mgrtest_skins";
    core::CreateDir(here);
    core::CreateDir(here + u"\\TestSkin");
    skin::testing::WriteTestSkinFolder(core::ToUtf8(here + u"\\TestSkin"));
    auto m = MakeManager();
    m->SetSkinDirectory(u"mgrtest_skins");
    EXPECT_EQ(m->GetFullSkinDirectory(), here + u"\\");
    m->SetSkinName(u"TestSkin");
    EXPECT_TRUE(m->Active());
    EXPECT_EQ(m->SkinData.SkinPath, here + u"\\TestSkin\\");
    // The files have to go first, because a folder that is not empty cannot be removed. This one
    // lies beside the program and not in the temporary folder, so the test has to clear it away
    // itself.
    for (const auto& f : skin::testing::TestSkinFiles())
        core::DeleteFile(here + u"\\TestSkin\\" + core::FromUtf8(f.name));
    core::RemoveDir(here + u"\\TestSkin");
    core::RemoveDir(here);

    // ... an archive in the current folder.
    wchar_t saved[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, saved);
    const core::String folder = In(dir);
    std::wstring temp(folder.begin(), folder.end());
    SetCurrentDirectoryW(temp.c_str());
    core::CreateDir(In(dir) + u"rel");
    core::RenameFile(In(dir) + u"Packed.asz", In(dir) + u"rel\\Packed.asz");
    m->SetSkinDirectory(u"rel");
    m->SetSkinName(u"Packed");
    EXPECT_TRUE(m->Active());
    EXPECT_GE(m->GetSkinIndex(u"BUTTON"), 0);
    // The current folder belongs to the whole process, so it is put back for the tests that
    // follow. Windows also refuses to delete a folder while it is some process's current one.
    SetCurrentDirectoryW(saved);
    m->SetActive(false);
    core::DeleteFile(In(dir) + u"rel\\Packed.asz");
    core::RemoveDir(In(dir) + u"rel");
}

// A switch reaches the form and the windowless control on it, each exactly once, whether or not
// the form is skinned.
TEST_F(SkinManagerTest, EveryFormAndControlHearsOfTheSkinOnce)
{
    auto m = MakeManager();
    FormPtr plain = MakeForm(false);
    FormPtr skinned = MakeForm(true, m.get());
    m->SetSkinName(u"TestSkin");
    for (CountingForm* f : {plain.get(), skinned.get()}) {
        SCOPED_TRACE(f->skinned ? "skinned form" : "plain form");
        EXPECT_EQ(f->heard.Of(scSkinLoaded), 1);
        EXPECT_EQ(f->probe->heard.Of(scSkinLoaded), 1);
        ASSERT_EQ(f->heard.managers.size(), 1u);
        EXPECT_EQ(f->heard.managers[0], AsParam(*m));
        EXPECT_EQ(f->heard.Of(scSkinRefresh), 1);
    }
    // The name is given in lower case and reaches the engine in upper case, the spelling the exact
    // section lookup needs.
    m->UpdateSkinSection(u"button");
    EXPECT_EQ(Engine().UpdatedSectionName, u"BUTTON");
    EXPECT_EQ(plain->probe->heard.Of(scSectionChanged), 1);

    m->SetActive(false);
    EXPECT_EQ(plain->heard.Of(scSkinRemoved), 1);
    EXPECT_EQ(skinned->heard.Of(scSkinRemoved), 1);
    EXPECT_TRUE(m->gd.empty());
    EXPECT_EQ(m->ConstData.IndexGLobalInfo, -1);
    EXPECT_FALSE(m->HookInstalled());
}

// Freezing shows up as WM_SETREDRAW messages. Only the skinned form whose provider names this
// manager is frozen.
TEST_F(SkinManagerTest, SkinnedFormsAreFrozenDuringASwitchButNotWhileMinimised)
{
    auto m = MakeManager();
    FormPtr skinned = MakeForm(true, m.get());
    FormPtr other = MakeForm(true, nullptr); // its provider serves another manager
    m->SetSkinName(u"TestSkin");
    // Stops the test if fewer than two messages came, since front and back of an empty vector are
    // undefined. The first message must switch drawing off and the last must switch it on, or the
    // form would stay frozen.
    ASSERT_GE(skinned->redraws.size(), 2u);
    EXPECT_EQ(skinned->redraws.front(), 0u);
    EXPECT_EQ(skinned->redraws.back(), 1u);
    EXPECT_FALSE(skinned->provider.inAnimation);
    EXPECT_TRUE(other->redraws.empty());

    skinned->redraws.clear();
    ui::Application::Instance().Minimize();
    m->SetSkinName(u"TestSkin");
    ui::Application::Instance().Restore();
    EXPECT_TRUE(skinned->redraws.empty());
    // The minimised form was not frozen but still heard of the second load; the count includes the
    // first.
    EXPECT_EQ(skinned->heard.Of(scSkinLoaded), 2);
    m->SetActive(false);
}

TEST_F(SkinManagerTest, HueOffsetWhileInactiveIsOnlyStored)
{
    using skin::testing::kMasterHeight;
    using skin::testing::kMasterWidth;
    // A second manager with no hue offset supplies the pixel to compare with.
    auto plain = MakeManager();
    plain->SetSkinName(u"TestSkin");
    ASSERT_TRUE(plain->MasterBitmap);
    const ui::Color untinted = plain->MasterBitmap->PixelColor(kMasterWidth - 1, kMasterHeight - 1);
    EXPECT_EQ(untinted, ui::Color(skin::testing::kMasterColor));

    auto m = MakeManager();
    FormPtr form = MakeForm(false);
    // From here the hue and the name are only remembered. The load happens in SetActive(true), and
    // the hue is applied to the master bitmap then.
    m->SetActive(false);
    form->heard = {};
    m->SetHueOffset(120);
    m->SetSkinName(u"TestSkin");
    EXPECT_EQ(m->HueOffset(), 120);
    EXPECT_TRUE(form->heard.count.empty()) << "nothing loaded, nothing told";
    m->SetActive(true);
    ASSERT_TRUE(m->Active());
    EXPECT_NE(m->MasterBitmap->PixelColor(kMasterWidth - 1, kMasterHeight - 1), untinted) << "the load applies the hue";
    m.reset();
    plain.reset();
}

TEST_F(SkinManagerTest, DesignTimeInstallsNoHookAndSkipsTheDesignerWindows)
{
    auto m = MakeManager();
    m->SetDesigning(true);
    FormPtr designer = MakeForm(false);
    // This name marks a window of the designer, which is left out at design time. Form1 is an
    // ordinary form and is still told.
    designer->SetName(u"AppBuilder");
    FormPtr designed = MakeForm(false);
    designed->SetName(u"Form1");
    m->SetSkinName(u"TestSkin");
    EXPECT_TRUE(m->Active());
    EXPECT_FALSE(m->HookInstalled());
    EXPECT_EQ(designer->probe->heard.Of(scSkinLoaded), 0);
    EXPECT_EQ(designed->probe->heard.Of(scSkinLoaded), 1);
    EXPECT_TRUE(designed->redraws.empty()) << "no locking at design time";
    m->SetActive(false);
    EXPECT_EQ(designed->probe->heard.Of(scSkinRemoved), 1);
}

TEST_F(SkinManagerTest, DamagedImageRaisesAtTheSetterAndLeavesNoSkin)
{
    // A separate copy is damaged, so the sound skin in the fixture's folder can be loaded first.
    core::test::TempDir copy;
    core::CreateDir(In(copy) + u"TestSkin");
    skin::testing::WriteTestSkinFolder(core::ToUtf8(In(copy) + u"TestSkin"));
    {
        core::FileStream damaged(In(copy) + u"TestSkin\\GLYPH.PNG", core::fmCreate);
        // The eight signature bytes are correct, so the file starts like a PNG and fails only at
        // its chunks. The explicit length takes exactly those eight bytes. The block around these
        // lines closes the file before the skin is read.
        const std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + "garbage that is no chunk";
        damaged.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    }
    auto m = MakeManager();
    FormPtr form = MakeForm(false);
    m->SetSkinName(u"TestSkin");
    ASSERT_TRUE(m->Active());
    m->SetSkinDirectory(In(copy));
    // The exception reaches the caller of the setter. The old skin is already gone by then, so the
    // manager ends up inactive with empty tables and without its hook.
    EXPECT_ANY_THROW(m->SetSkinName(u"TestSkin"));
    EXPECT_EQ(form->heard.Of(scSkinLoaded), 1) << "only the first, sound skin was announced";
    EXPECT_EQ(form->heard.Of(scSkinRemoved), 1) << "the forms let go of the old skin";
    EXPECT_FALSE(m->Active());
    EXPECT_TRUE(m->gd.empty());
    EXPECT_TRUE(m->ma.empty());
    EXPECT_TRUE(m->pa.empty());
    // A flag left set by the exception would make the engine believe that a change is still
    // running.
    EXPECT_FALSE(Engine().SkinChangeInProgress);
    EXPECT_FALSE(m->HookInstalled());
    for (const auto& f : skin::testing::TestSkinFiles())
        core::DeleteFile(In(copy) + u"TestSkin\\" + core::FromUtf8(f.name));
    core::RemoveDir(In(copy) + u"TestSkin");
}

TEST_F(SkinManagerTest, ExtendedBordersNeedLayeredWindows)
{
    auto m = MakeManager();
    DoneSkinEngine(); // no UpdateLayeredWindow bound
    // The setting is kept although layered windows are missing: the getter answers false now and
    // true after InitSkinEngine, without a second call to the setter.
    m->SetExtendedBorders(true);
    EXPECT_FALSE(m->ExtendedBorders());
    EXPECT_FALSE(m->AllowGlowing());
    // Also gives the fixture's destructor an initialised engine to shut down.
    InitSkinEngine();
    EXPECT_TRUE(m->ExtendedBorders());
    EXPECT_TRUE(m->AllowGlowing());
}

TEST_F(SkinManagerTest, FormShadowSizeFromEachSource)
{
    auto m = MakeManager();
    m->SetSkinName(u"TestSkin");
    EXPECT_EQ(m->FormShadowSize(), (Rect{0, 0, 0, 0})) << "without extended borders";

    // "EXBORDER" of the skin, a rectangle of the master bitmap: its margins, its first two states.
    m->SetExtendedBorders(true);
    ASSERT_GE(m->ConstData.ExBorder, 0);
    const int offs = m->SkinData.ExContentOffs; // "FORMOFFSET", 8 when the skin does not say
    ASSERT_EQ(offs, 8);
    // The mask's margins are 4 and the content offset is 8, so each side comes to 4 - 8 = -4.
    EXPECT_EQ(m->FormShadowSize(), (Rect{4 - offs, 4 - offs, 4 - offs, 4 - offs}));
    ASSERT_NE(m->ShadowTemplate(true), nullptr);
    EXPECT_EQ(m->ShadowTemplate(false)->Width(), 20);
    EXPECT_EQ(m->ShadowTemplate(false)->Height(), 10);
    EXPECT_EQ(m->ShadowTemplate(true)->GetPixelFormat(), ui::pf32bit);

    // In this draw mode the offset itself, 8, is the size on each side. The field is written
    // directly, so CheckShadows has to be called for the change to take effect.
    m->SkinData.ExDrawMode = 1;
    m->CheckShadows();
    EXPECT_EQ(m->FormShadowSize(), (Rect{offs, offs, offs, offs}));

    // Without "EXBORDER": the program's templates.
    ASSERT_NE(ShadowResource(true), nullptr);
    ASSERT_NE(ShadowResource(false), nullptr);
    // Renaming the mask hides it from the lookup by name, and InitConstantIndexes then drops the
    // cached index to it.
    m->ma[size_t(m->ConstData.ExBorder)].PropertyName = u"NOTEXBORDER";
    m->InitConstantIndexes();
    // Each side grows by one pixel while desktop composition is on, for example from 11, 7, 11, 11
    // to 12, 8, 12, 12.
    const int grow = DwmCompositionActive() ? 1 : 0;
    EXPECT_EQ(m->FormShadowSize(), (Rect{11 + grow, 7 + grow, 11 + grow, 11 + grow}));
    EXPECT_EQ(m->ShadowTemplate(true)->Width(), ShadowResource(true)->Width());

    m->SetActive(false);
    EXPECT_EQ(m->FormShadowSize(), (Rect{0, 0, 0, 0}));
}

// A frame lasts 8 ms. 80 ms make 10 steps, and the level falls from 255 by 25 at a time to 5,
// which gives eleven frames with ten waits between them. 7 ms are shorter than one step, so there
// is a single frame at 255 and no wait.
TEST_F(SkinManagerTest, FadeInFormFramesAndLevels)
{
    struct Case {
        uint16_t time;
        std::vector<int> levels;
    } cases[] = {
        {7, {255}},
        {80, {255, 230, 205, 180, 155, 130, 105, 80, 55, 30, 5}},
    };
    FormPtr form = MakeForm(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        frames.clear();
        waits.clear();
        // Drawing is switched off beforehand, so the 1 at the end of redraws can only come from
        // the fade.
        SendMessageW(form->Handle(), WM_SETREDRAW, 0, 0);
        FadeInForm(form.get(), c.time);
        EXPECT_EQ(frames, c.levels);
        EXPECT_EQ(waits, std::vector<unsigned>(c.levels.size() - 1, 8u));
        EXPECT_FALSE(Engine().FormAnimationActive);
        EXPECT_EQ(form->redraws.back(), 1u) << "the form draws again";
    }
}

// The copy fades in to the form's opacity; a translucent form stays all but hidden under it
// meanwhile and gets its own opacity back at the end.
TEST_F(SkinManagerTest, FadeInFormWithABorderWindowRaisesTheAlphaOfALayeredCopy)
{
    // Without layered windows there would be no copy whose alpha could be raised.
    ASSERT_TRUE(LayeredWindowsAvailable());
    struct Case {
        bool translucent;
        std::vector<int> levels;
    } cases[] = {
        {false, {0, 25, 50, 75, 100, 125, 150, 175, 200, 225, 250}},
        {true, {0, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.translucent ? "translucent" : "opaque");
        frames.clear();
        waits.clear();
        FormPtr form = MakeForm(true);
        HWND border = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(border, nullptr);
        form->provider.border = border;
        form->SetAlphaBlend(c.translucent);
        // Set in both cases, but it matters only with alpha blending on: the opaque form still
        // counts by 25.
        form->SetAlphaBlendValue(200);
        std::vector<int> formAlpha;
        // Replaces the fixture's hooks with ones that also read the alpha of the real form at each
        // frame, since its state during the fade cannot be seen afterwards.
        SetFadeHooks({[this](unsigned ms) { waits.push_back(ms); }, [&](int level) {
                          frames.push_back(level);
                          BYTE alpha = 0;
                          GetLayeredWindowAttributes(form->Handle(), nullptr, &alpha, nullptr);
                          formAlpha.push_back(alpha);
                      }});
        FadeInForm(form.get(), 80);
        EXPECT_EQ(frames, c.levels);
        EXPECT_EQ(waits, std::vector<unsigned>(10, 8u));
        EXPECT_EQ(form->provider.borderRegions, 1);
        EXPECT_TRUE(IsWindowVisible(border));
        EXPECT_NE(GetWindowLongPtrW(border, GWL_EXSTYLE) & WS_EX_LAYERED, 0);
        EXPECT_FALSE(Engine().FormAnimationActive);
        EXPECT_EQ(form->redraws.back(), 1u);
        if (c.translucent) {
            // An alpha of 1 in all eleven frames: the form is practically invisible but not at 0.
            EXPECT_EQ(formAlpha, std::vector<int>(11, 1)) << "only the copy shows while it fades in";
            BYTE alpha = 0;
            GetLayeredWindowAttributes(form->Handle(), nullptr, &alpha, nullptr);
            EXPECT_EQ(alpha, 200);
        }
        // The form lives until the end of the loop body, so its provider must not keep the handle
        // of a destroyed window.
        form->provider.border = nullptr;
        DestroyWindow(border);
    }
}

// The order of the registry is not kept. From a, b, c the removal of a puts c in its place and
// gives c, b. Removing a again changes nothing.
TEST_F(SkinManagerTest, RegistryRemovalMovesTheLastFormIntoTheGap)
{
    FormPtr a = MakeForm(true), b = MakeForm(true), c = MakeForm(true);
    UnregisterSkinnedForm(a.get());
    ASSERT_EQ(SkinnedForms(), (std::vector<ui::Form*>{c.get(), b.get()}));
    UnregisterSkinnedForm(a.get());
    EXPECT_EQ(SkinnedForms().size(), 2u);
    // Registered twice, it goes entirely.
    RegisterSkinnedForm(b.get());
    UnregisterSkinnedForm(b.get());
    EXPECT_EQ(SkinnedForms(), (std::vector<ui::Form*>{c.get()}));
}

TEST_F(SkinManagerTest, SkinNamesOfTheDirectoryAndStoredSkins)
{
    core::test::TempDir skins;
    const core::String d = In(skins);
    core::CreateDir(d + u"Mid");
    // The unnamed stream creates an empty file and closes it at the end of the statement. An empty
    // Options.dat is enough for Mid to be listed, while NoOptions has none and is left out.
    core::FileStream(d + u"Mid\\Options.dat", core::fmCreate);
    core::CreateDir(d + u"NoOptions");
    // The listed name ends at the first dot, so this archive appears as Night. Blue.ASZ, with its
    // extension in upper case, does not appear.
    core::FileStream(d + u"Night.Blue.asz", core::fmCreate);
    core::FileStream(d + u"Blue.ASZ", core::fmCreate);
    auto m = MakeManager();
    m->SetSkinDirectory(d);
    skin::testing::AddStoredTestSkin(m->InternalSkins(), "Zeta");
    skin::testing::AddStoredTestSkin(m->InternalSkins(), "Alpha");

    core::StringList names;
    EXPECT_EQ(m->GetSkinNames(names, stAllSkins), u"Zeta");
    EXPECT_EQ(names.Text(), u"Alpha\r\nMid\r\nNight\r\nZeta\r\n");
    m->GetSkinNames(names, stUnpacked);
    // Stored skins are listed together with the unpacked folders; only the archive drops out. The
    // external lists leave the stored skins out.
    EXPECT_EQ(names.Text(), u"Alpha\r\nMid\r\nZeta\r\n");
    EXPECT_EQ(m->GetExternalSkinNames(names, stPacked), u"Night");
    EXPECT_EQ(names.Text(), u"Night\r\n");
    // The choice is random, so only membership in the full list can be checked.
    core::String random = m->GetRandomSkin();
    EXPECT_TRUE(random == u"Alpha" || random == u"Mid" || random == u"Night" || random == u"Zeta");

    m->GetSkinSections(names);
    EXPECT_EQ(names.Count(), 0) << "no skin active";
    m->SetSkinName(u"Alpha");
    m->GetSkinSections(names);
    EXPECT_GT(names.Count(), 0);
    EXPECT_EQ(names[0], m->gd[0].ClassName);
    m->SetActive(false);
    core::DeleteFile(d + u"Mid\\Options.dat");
    core::RemoveDir(d + u"Mid");
    core::RemoveDir(d + u"NoOptions");
    core::DeleteFile(d + u"Night.Blue.asz");
    core::DeleteFile(d + u"Blue.ASZ");
}

// A stored skin is written as an archive named after it with " extracted" added. Its size has to
// match the archive the test skin comes from.
TEST_F(SkinManagerTest, ExtractingStoredSkins)
{
    auto m = MakeManager();
    skin::testing::AddStoredTestSkin(m->InternalSkins(), "Dark");
    skin::testing::AddStoredTestSkin(m->InternalSkins(), "..\\Outside");
    core::test::TempDir out;

    m->ExtractInternalSkin(u"Dark", In(out));
    const core::String file = In(out) + u"Dark extracted.asz";
    ASSERT_TRUE(core::FileExists(file));
    {
        core::FileStream written(file, core::fmOpenRead);
        EXPECT_EQ(written.Size(), int64_t(skin::testing::TestSkinArchive().size()));
    }

    struct Case {
        const char16_t* name;
        const char16_t* dest;
        const char16_t* box;
    } cases[] = {
        {u"Nobody", u"", u"Skin does not exists."},
        {u"Dark", u"Z:\\no\\such\\folder", u"Directory does not exists."},
    };
    for (const Case& c : cases) {
        // Forgets the box of the previous case, so that exactly one message is expected each time.
        m_box.Clear();
        // An empty destination in the table means the valid temporary folder, so that the first
        // case fails because of the name alone.
        m->ExtractInternalSkin(c.name, *c.dest ? core::String(c.dest) : In(out));
        ASSERT_EQ(m_box.Calls().size(), 1u) << core::ToUtf8(c.name);
        EXPECT_EQ(m_box.Calls()[0].text, core::String(c.box));
    }
    // A name that would put the file outside the folder is refused as a file that cannot be made.
    EXPECT_THROW(m->ExtractByIndex(1, In(out)), core::EFCreateError);
    EXPECT_FALSE(core::FileExists(In(out) + u"..\\Outside extracted.asz"));
    core::DeleteFile(file);
}

TEST_F(SkinManagerTest, MainWindowHookSwallowsThemeChangesAndTellsFormsToRepaint)
{
    auto m = MakeManager();
    std::vector<UINT> seen;
    // This hook is added after the manager's, so it sees only what the manager lets through.
    // Returning false passes the message on.
    int spy = ui::Application::Instance().HookMainWindow([&](ui::Message& msg) {
        seen.push_back(msg.Msg);
        return false;
    });
    FormPtr form = MakeForm(false);
    HWND app = ui::Application::Instance().Handle();
    SendMessageW(app, 0x031A, 0, 0);
    SendMessageW(app, 0xB000, 0, 0);
    EXPECT_EQ(form->heard.Of(scRepaint), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0x031Au), 0) << "swallowed";
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0xB000u), 1);

    // With skinned popups off the manager no longer swallows the message, and the spy sees it for
    // the first time.
    m->SetSkinnedPopups(false);
    SendMessageW(app, 0x031A, 0, 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0x031Au), 1);
    ui::Application::Instance().UnhookMainWindow(spy);
    m.reset();
    SendMessageW(app, 0xB000, 0, 0); // nothing hooked any more
    // Still the single repaint from before: a destroyed manager must not react to the main window
    // any more.
    EXPECT_EQ(form->heard.Of(scRepaint), 1);
}

TEST_F(SkinManagerTest, ActiveControlAndCommonDialogsSwitch)
{
    auto m = MakeManager();
    FormPtr a = MakeForm(false), b = MakeForm(false);
    m->SetActiveControl(a->Handle());
    // Moving on to b first makes a hear that the mouse left. Setting null afterwards does the same
    // for b without anyone hearing an enter.
    m->SetActiveControl(b->Handle());
    EXPECT_EQ(a->heard.Of(scMouseEnter), 1);
    EXPECT_EQ(a->heard.Of(scMouseLeave), 1);
    EXPECT_EQ(b->heard.Of(scMouseEnter), 1);
    m->SetActiveControl(nullptr);
    EXPECT_EQ(b->heard.Of(scMouseLeave), 1);

    m->SetSkinningRules(kAllSkinningRules);
    EXPECT_FALSE(ui::UseLatestCommonDialogs());
    // With only the rule for standard forms left, the system's newer dialogs are allowed again.
    // They are off while all rules are set.
    m->SetSkinningRules(SkinningRuleBit(srStdForms));
    EXPECT_TRUE(ui::UseLatestCommonDialogs());
    // The answer is the number of the class list that contains the name, compared exactly, so
    // tmemo is in none of them and gives -1.
    EXPECT_EQ(m->SkinTypeOfClass(u"TMemo"), 0);
    EXPECT_EQ(m->SkinTypeOfClass(u"TSpeedButton"), 17);
    EXPECT_EQ(m->SkinTypeOfClass(u"tmemo"), -1);
}

TEST_F(SkinManagerTest, ManagerReadFromAFormAppliesItsSkinOnceLoaded)
{
    FormPtr form = MakeForm(false);
    auto m = std::make_unique<TsSkinManager>();
    // Takes the way of a manager read from a form: BeginLoad first, then the properties, then
    // Loaded in place of the AfterConstruction call that the other tests use.
    m->BeginLoad();
    m->SetSkinDirectory(In(dir));
    m->ThirdParty().WriteClasses(1, u"TMyButton");
    m->SetSkinName(u"TestSkin"); // reads the skin; telling the forms waits for Loaded
    EXPECT_GE(m->GetSkinIndex(u"BUTTON"), 0);
    EXPECT_EQ(form->heard.Of(scSkinLoaded), 0);
    m->Loaded();
    EXPECT_TRUE(m->Active());
    EXPECT_EQ(form->heard.Of(scSkinLoaded), 1);
    EXPECT_EQ(form->heard.Of(scSkinRefresh), 0) << "no repaint while applying a loaded skin";
    EXPECT_EQ(m->MenuSupport()->IcoLineSkin, u"ICOLINE");
    EXPECT_EQ(m->SkinTypeOfClass(u"TMyButton"), 1);
    // Writing list 1 replaced its default entry, TButton, instead of adding to it.
    EXPECT_EQ(m->SkinTypeOfClass(u"TButton"), -1);
}

// A new manager counts as switched on, which GetActive reports, but Active stays false until a
// skin is really loaded.
TEST_F(SkinManagerTest, DefaultsOfANewManager)
{
    auto m = MakeManager();
    EXPECT_TRUE(m->GetActive());
    EXPECT_FALSE(m->Active()) << "no skin loaded yet";
    EXPECT_TRUE(m->SkinnedPopups());
    EXPECT_EQ(m->SkinningRules(), kAllSkinningRules);
    EXPECT_EQ(m->HueOffset(), 0);
    EXPECT_EQ(m->SkinInfo(), u"N/A");
    EXPECT_EQ(m->ThirdParty().ReadClasses(1), u"TButton");
    EXPECT_EQ(m->SkinableMenus()->SkinBorderWidth, -1);
    // MakeManager changes the directory, so the default directory has to be read from a manager
    // made without it.
    TsSkinManager plain;
    plain.AfterConstruction();
    EXPECT_EQ(plain.SkinDirectory(), u"c:\\Skins");

    // By name, with what a stored form leaves out.
    for (const char16_t* name : {u"ExtendedBorders", u"SkinnedPopups", u"AllowGlowing", u"Active", u"Saturation",
                                 u"HueOffset", u"SkinningRules"})
        EXPECT_FALSE(ui::IsStoredProperty(&plain, name)) << core::ToUtf8(name);
    EXPECT_EQ(ui::GetSetProperty(&plain, u"SkinningRules"), u"srStdForms,srStdDialogs,srThirdParty");
    // The name can be written without an error, but the value is dropped because SkinInfo only
    // reports the loaded skin.
    ui::SetStrProperty(&plain, u"SkinInfo", u"ignored");
    EXPECT_EQ(ui::GetStrProperty(&plain, u"SkinInfo"), u"N/A");
    ui::SetOrdProperty(&plain, u"HueOffset", 30);
    EXPECT_EQ(plain.HueOffset(), 30);
    EXPECT_TRUE(ui::IsStoredProperty(&plain, u"HueOffset"));
    EXPECT_EQ(ui::GetObjectProperty(&plain, u"ThirdParty"), &plain.ThirdParty());
    EXPECT_EQ(ui::GetStrProperty(ui::GetObjectProperty(&plain, u"ThirdParty"), u"ThirdButtons"), u"TButton");
    EXPECT_FALSE(ui::IsStoredProperty(plain.MenuSupport(), u"ExtraLineWidth"));
}

TEST_F(SkinManagerTest, ExtraLineFontByNameIsCopiedByValue)
{
    TsSkinManager plain;
    core::Object* font = ui::GetObjectProperty(plain.MenuSupport(), u"ExtraLineFont");
    // By name one gets the font object inside MenuSupport itself, so the three writes through it
    // below change the menu's font directly.
    ASSERT_EQ(font, &plain.MenuSupport()->ExtraLineFont);
    ui::SetStrProperty(font, u"Name", u"Tahoma");
    ui::SetOrdProperty(font, u"Height", -15);
    ui::SetSetProperty(font, u"Style", u"fsBold");
    EXPECT_EQ(plain.MenuSupport()->ExtraLineFont.Name(), u"Tahoma");
    EXPECT_EQ(plain.MenuSupport()->ExtraLineFont.Height(), -15);
    EXPECT_EQ(plain.MenuSupport()->ExtraLineFont.Style(), ui::FontStyles(ui::fsBold));

    TacFont other;
    other.SetName(u"Arial");
    other.SetHeight(-20);
    ui::SetObjectProperty(plain.MenuSupport(), u"ExtraLineFont", &other);
    EXPECT_EQ(ui::GetObjectProperty(plain.MenuSupport(), u"ExtraLineFont"), font) << "the value is copied, not shared";
    EXPECT_EQ(plain.MenuSupport()->ExtraLineFont.Name(), u"Arial");
    EXPECT_EQ(ui::GetOrdProperty(font, u"Height"), -20);
    // A change to the source after the assignment must not show in the menu's font.
    other.SetName(u"Changed");
    EXPECT_EQ(plain.MenuSupport()->ExtraLineFont.Name(), u"Arial");
}

// The switch may stand at any position and in any case, but it needs its slash and nothing after
// it: /acver2 and acver do not count.
TEST_F(SkinManagerTest, VersionSwitch)
{
    struct Case {
        std::vector<core::String> params;
        bool shows;
    } cases[] = {
        {{u"/acver"}, true}, {{u"/ACVER"}, true}, {{u"x", u"/AcVer"}, true},
        {{u"/acver2"}, false}, {{u"acver"}, false}, {{}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AsksForVersion(c.params), c.shows) << (c.params.empty() ? "" : core::ToUtf8(c.params.back()));
    EXPECT_EQ(kVersionMessage, u"QuorraControls v6.48");
}

} // namespace
} // namespace skin
