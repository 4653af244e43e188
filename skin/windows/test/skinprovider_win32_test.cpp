// The form skin provider on real forms: what reaches the form's previous window method with and
// without a skin, the hit test of the skinned title bar, title-button clicks, double clicks, the
// system menu, the maximised size, snapping, the border resize mode, the control adapter and the
// skin state's provider steps.
#include "core/stringlist.h"
#include "skin/engine/painting/commondata.h"
#include "skin/engine/data/effects.h"
#include "skin/engine/painting/formutils.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/manager/skinengine.h"
#include "skin/windows/form/ctrladapter.h"
#include "skin/windows/form/mnuwnd.h"
#include "skin/windows/wrappers/scrollwnd.h"
#include "skin/windows/form/skinprovider.h"
#include "skin/windows/form/sysmenu.h"
#include "skin/windows/testwriters/windowtestmanager_win32.h"
#include "skin/windows/startup/windowskinning.h"
#include "ui/application.h"
#include "ui/edit.h"
#include "ui/hintwindow.h"
#include "ui/label.h"
#include "ui/propinfo.h"
#include "ui/test/uitest.h"

#include <map>
#include <vector>

namespace skin {
namespace {

using namespace skin::testing;

// Two different values, because the provider answers the hot colour while the form is active and
// the plain one otherwise. Equal values would hide a wrong choice between them.
constexpr uint32_t kFormColor = 0x203040, kFormHotColor = 0x405060;

// The window test skin with a "FORM" section, class lists and rules a test can change.
class FormTestManager : public WindowTestSkinManager {
public:
    // Writes into the loaded skin data itself, through a reference to the section found by its
    // index. "TEdit" goes into list 0, so edit controls count as listed until a test replaces the
    // entry.
    FormTestManager()
    {
        // The window test skin's "FORM" with colours of this test's own.
        SectionData& form = gd[size_t(GetSkinIndex(u"FORM"))];
        form.Color = kFormColor;
        form.HotColor = kFormHotColor;
        lists[0].Add(u"TEdit");
    }
    TacSkinningRules SkinningRules() const override { return rules; }
    const TacAnimEffects* AnimEffects() const override { return effects; }
    // Only types 0 to 17 have a list; -1 or 18 gives null instead of reading past the array.
    const core::StringList* ThirdList(int type) const override { return type >= 0 && type < 18 ? &lists[type] : nullptr; }

    // Returned anew at each SkinningRules() call, so a test can assign other rules between steps
    // without making another manager.
    TacSkinningRules rules = kAllSkinningRules;
    core::StringList lists[18];
    // Not owned. A test points it at a local variable and must set it back to null before that
    // variable goes out of scope.
    const TacAnimEffects* effects = nullptr;
};

// Logs what reaches the form's previous window method; WM_SYSCOMMAND is swallowed unless passed.
struct MessageLog {
    // Each message is copied before the form handles it, so its parameters are kept as they
    // arrived. Whatever an LParam points to is not copied.
    std::vector<ui::Message> seen;
    bool passSysCommands = false;
    int Count(UINT msg) const
    {
        int n = 0;
        for (const ui::Message& m : seen)
            n += m.Msg == msg;
        return n;
    }
    // The low four bits of a system command belong to the system and are masked off. A double
    // click on the caption can arrive as 0xF032, which is listed as 0xF030, SC_MAXIMIZE.
    std::vector<WPARAM> SysCommands() const
    {
        std::vector<WPARAM> out;
        for (const ui::Message& m : seen)
            if (m.Msg == WM_SYSCOMMAND)
                out.push_back(m.WParam & 0xFFF0);
        return out;
    }
};

// The logging method is installed before the provider exists, so the provider sits in front of it.
// A sent message meets the provider first; what it passes on shows up in the log, and what it
// answers or swallows does not. Tests therefore check the result of Send() together with the log.
class SkinProviderTest : public ui::test::UiTest {
protected:
    SkinProviderTest()
    {
        InitSkinEngine();
        InitWindowSkinning();
        InitSkinCommand();
        form = std::make_unique<ui::Form>(nullptr);
        form->SetBounds(100, 100, 400, 300);
        form->HandleNeeded();
        ui::WndMethod previous = form->WindowProc();
        form->SetWindowProc([this, previous](ui::Message& m) {
            log.seen.push_back(m);
            // System commands are recorded and stopped here, so a click on the close or minimise
            // button leaves the form as it was. Tests that watch the real effect set
            // passSysCommands.
            if (m.Msg == WM_SYSCOMMAND && !log.passSysCommands)
                return;
            previous(m);
        });
    }
    ~SkinProviderTest() override
    {
        // The window still sends messages through the logging method while it is destroyed. The
        // log is declared after the form and would be destroyed before it, so the form has to go
        // here in the body, while the manager and the engine are also still up.
        provider = nullptr;
        form.reset();
        SetDefaultManager(nullptr);
        DoneWindowSkinning();
        DoneSkinEngine();
    }

    // A provider on the form, skinned by the test manager when skinned is set.
    void Attach(bool skinned)
    {
        // The manager has to be the default before the provider is made, or the form would start
        // without a skin. The log is cleared last, so tests see only what they cause themselves.
        if (skinned)
            SetDefaultManager(&manager);
        provider = new TsSkinProvider(form.get());
        provider->AfterConstruction();
        form->Show();
        Pump();
        log.seen.clear();
    }
    LRESULT Send(UINT msg, WPARAM wparam = 0, LPARAM lparam = 0) { return SendMessageW(form->Handle(), msg, wparam, lparam); }
    // A point of the window (window coordinates) on the screen.
    POINT Screen(int x, int y) const
    {
        RECT r{};
        GetWindowRect(form->HandleIfAllocated(), &r);
        return {r.left + x, r.top + y};
    }
    // Packs a point as mouse messages carry it, x in the low word and y in the high word. With the
    // window at (100, 100), Screen(200, 10) is (300, 110).
    static LPARAM Pack(POINT p) { return MAKELPARAM(p.x, p.y); }
    static POINT Centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
    // Sends a real hit test, so beyond returning the code it moves the provider's hot state just
    // as the mouse would. Tests use it to hover over a button.
    int HitAt(int x, int y) { return int(Send(WM_NCHITTEST, 0, Pack(Screen(x, y)))); }

    FormTestManager manager;
    std::unique_ptr<ui::Form> form;
    TsSkinProvider* provider = nullptr;
    MessageLog log;
};

// ---- Without a skin ----

TEST_F(SkinProviderTest, WithoutAManagerMessagesPassUnchangedButTheAnsweredSubCodes)
{
    // Without a skin each message in the table must reach the form's own method exactly once with
    // both parameters unchanged. The skin commands after it are the exceptions that the provider
    // answers itself.
    Attach(false);
    struct Case {
        UINT msg;
        WPARAM wparam;
        LPARAM lparam;
    } passed[] = {
        {WM_NCHITTEST, 0, Pack(Screen(200, 10))}, {WM_SETTINGCHANGE, 0, 0}, {ui::CM_COLORCHANGED, 0, 0},
        {WM_ENTERIDLE, 0, 0}, {WM_REGION_PROBE, 0x41A2, 0}, {SM_SKINCMD, SkinWParam(scSkinRefresh), 0},
        {SM_SKINCMD, SkinWParam(scGetBgColor), 0}, {WM_PRINTCLIENT, 0, 0},
    };
    for (const Case& c : passed) {
        log.seen.clear();
        Send(c.msg, c.wparam, c.lparam);
        // Asserted and not only expected, because the next two lines read element 0 of the log.
        ASSERT_EQ(log.seen.size(), 1u) << std::hex << c.msg;
        EXPECT_EQ(log.seen[0].WParam, c.wparam) << std::hex << c.msg;
        EXPECT_EQ(log.seen[0].LParam, c.lparam) << std::hex << c.msg;
    }
    log.seen.clear();
    // The answer is a pointer carried in an integer, so the expected value is converted to the
    // FormSkinProvider base first. Converting the derived pointer directly could give another
    // address.
    EXPECT_EQ(Send(SM_SKINCMD, SkinWParam(scGetProvider)), LRESULT(static_cast<FormSkinProvider*>(provider)));
    EXPECT_EQ(ProviderOf(form.get()), provider);
    EXPECT_EQ(Send(SM_SKINCMD, SkinWParam(scIsSkinAware)), 1);
    EXPECT_EQ(Send(SM_SKINCMD, SkinWParam(scGetApplication)), ApplicationAnswer());
    provider->SkinData()->CtrlSkinState = 5;
    EXPECT_EQ(Send(SM_SKINCMD, SkinWParam(scCtrlSkinState)), 5);
    // One result carries both offsets, x in the low word and y in the high word. The vertical one
    // is larger because the caption adds to the border at the top.
    const LRESULT offset = Send(SM_SKINCMD, SkinWParam(scGetClientOffset));
    EXPECT_EQ(LOWORD(offset), provider->OffsetX());
    EXPECT_EQ(HIWORD(offset), provider->OffsetY());
    EXPECT_GT(provider->OffsetY(), provider->OffsetX());
    TacBGQuery query;
    Send(SM_SKINCMD, SkinWParam(scGetBackground), LPARAM(&query));
    // The log has not been cleared since before the first query, so this covers all the skin
    // commands sent since then.
    EXPECT_EQ(log.seen.size(), 0u);
    EXPECT_EQ(query.BgType, 1); // a plain colour without a skin
    // Sub-code 2 of a manager is handed to the children, not to the form's method.
    auto* edit = new ui::Edit(form.get());
    edit->SetParent(form.get());
    edit->HandleNeeded();
    Send(SM_SKINCMD, SkinWParam(scSkinRemoved), LPARAM(&manager));
    EXPECT_EQ(log.Count(SM_SKINCMD), 0);
}

TEST_F(SkinProviderTest, TheNewestProviderWinsAndEachGivesTheFormItsMethodBack)
{
    Attach(false);
    // Making a second provider removes the first one from the form, so the fixture's pointer has
    // to move to the new one at once. The count over the form's components shows that only one is
    // left.
    auto* second = new TsSkinProvider(form.get());
    provider = second;
    int providers = 0;
    for (int i = 0; i < form->ComponentCount(); ++i)
        providers += dynamic_cast<TsSkinProvider*>(form->Components(i)) != nullptr;
    EXPECT_EQ(providers, 1);
    EXPECT_EQ(ProviderOf(form.get()), second);
    EXPECT_EQ(SkinnedForms().size(), 1u);
    // Deleted directly and not with its form, so the form lives on and must have its former window
    // method back. An answer of 0, where a provider would say 1, shows that nobody intercepts the
    // command any more.
    delete second;
    provider = nullptr;
    EXPECT_TRUE(SkinnedForms().empty());
    log.seen.clear();
    // The logging method is the form's again: the skin command goes straight to it, unanswered.
    EXPECT_EQ(Send(SM_SKINCMD, SkinWParam(scIsSkinAware)), 0);
    EXPECT_EQ(log.Count(SM_SKINCMD), 1);
}

// ---- Skinned ----

TEST_F(SkinProviderTest, SkinnedStateAnswersTheFormColourAndSwallowsWhatTheSkinOwns)
{
    Attach(true);
    ASSERT_TRUE(provider->SkinData()->Skinned(true));
    // Whether the form became active depends on the desktop the test runs on, so the expected
    // colour follows the provider's own flag.
    EXPECT_EQ(Send(SM_SKINCMD, SkinWParam(scGetBgColor)), LRESULT(provider->FormActive ? kFormHotColor : kFormColor));
    // The system's caption buttons are gone: the provider owes WS_SYSMENU back.
    EXPECT_FALSE(GetWindowLongPtrW(form->Handle(), GWL_STYLE) & WS_SYSMENU);
    EXPECT_TRUE(provider->HaveSysMenu);
    // Messages the provider keeps to itself while skinned: each returns 0 and leaves the log
    // empty. Several of them are passed on when there is no skin.
    for (UINT msg : {UINT(WM_PRINTCLIENT), UINT(WM_ENTERIDLE), UINT(WM_REGION_PROBE), ui::CM_INVALIDATE,
                     ui::CM_RECREATEWND, ui::CM_COLORCHANGED}) {
        log.seen.clear();
        EXPECT_EQ(Send(msg, msg == WM_REGION_PROBE ? 0x41A2 : 0), 0) << std::hex << msg;
        EXPECT_EQ(log.seen.size(), 0u) << std::hex << msg;
    }
    // WM_SETREDRAW counts its nesting and never goes below 0.
    Send(WM_SETREDRAW, 1);
    EXPECT_EQ(provider->LockCount, 0);
    // The two calls with 0 take the count from 0 to 2, and each call with 1 takes one off again.
    Send(WM_SETREDRAW, 0);
    Send(WM_SETREDRAW, 0);
    EXPECT_EQ(provider->LockCount, 2);
    Send(WM_SETREDRAW, 1);
    Send(WM_SETREDRAW, 1);
    EXPECT_EQ(provider->LockCount, 0);
    // Removing the skin gives the style back and returns to passing messages on.
    Send(SM_SKINCMD, SkinWParam(scSkinRemoved), LPARAM(&manager));
    EXPECT_TRUE(GetWindowLongPtrW(form->Handle(), GWL_STYLE) & WS_SYSMENU);
}

TEST_F(SkinProviderTest, EngineStepsOfAProvidersSkinState)
{
    Attach(true);
    TsCommonData* data = provider->SkinData();
    form->SetColor(ui::Color(0x112233));
    data->SetCustomColor(true);
    // Unskinned colour answers of a provider's state are its form's colour.
    EXPECT_EQ(data->GetBgColor(0, nullptr), 0x112233u);
    data->SetCustomColor(false);
    EXPECT_EQ(data->GetBgColor(0, nullptr), kFormColor);
    // Begin and end of an update are announced to the form's window.
    SetDefaultManager(nullptr);
    log.seen.clear();
    data->BeginUpdate();
    data->EndUpdate();
    std::vector<int> codes;
    // Other messages may arrive during the update, so only skin commands are collected. The
    // comparison then checks their order as well as their number.
    for (const ui::Message& m : log.seen)
        if (m.Msg == SM_SKINCMD)
            codes.push_back(SubCodeOf(m.WParam));
    EXPECT_EQ(codes, (std::vector<int>{scBeginUpdate, scEndUpdate}));
    // A new section of a provider's state marks its background changed.
    data->BGChanged = false;
    data->SetSkinSection(u"FORMX");
    EXPECT_TRUE(data->BGChanged);
}

// Counts the skin commands of one sub-code that reach a control's window.
int CountSubCode(const std::vector<ui::Message>& seen, int subCode)
{
    // The message number is tested together with the sub-code, because the WParam of an unrelated
    // message could happen to decode to the same value.
    int n = 0;
    for (const ui::Message& m : seen)
        n += m.Msg == SM_SKINCMD && SubCodeOf(m.WParam) == subCode;
    return n;
}

TEST_F(SkinProviderTest, ActivationRefreshesTheSystemMenuTheMenuRowsAndABorderlessFormsChildren)
{
    struct Case {
        ui::FormBorderStyle style;
        int childNotices;
    } cases[] = {{ui::bsSizeable, 0}, {ui::bsNone, 1}};
    std::vector<ui::Message> childSeen;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.style));
        // Each round needs a form with another border, so the fixture's form is replaced. The new
        // one does not have the logging method, which is why the child edit records messages for
        // itself.
        provider = nullptr;
        form.reset();
        form = std::make_unique<ui::Form>(nullptr);
        form->SetBorderStyle(c.style);
        form->SetBounds(100, 100, 400, 300);
        auto* edit = new ui::Edit(form.get());
        edit->SetParent(form.get());
        edit->HandleNeeded();
        // The former method is captured before the new one is installed, so the edit keeps working
        // under the recorder. The recorder holds a reference to childSeen, which is why the form
        // is destroyed at the end of the test, before that vector.
        edit->SetWindowProc([own = edit->WindowProc(), &childSeen](ui::Message& m) {
            childSeen.push_back(m);
            own(m);
        });
        Attach(true);
        // Stale state that an activation puts right.
        provider->SystemMenu->UpdateItems(true);
        ui::MenuItem* close = nullptr;
        for (int i = 0; i < provider->SystemMenu->Items()->Count(); ++i)
            if (provider->SystemMenu->Items()->Items(i)->Name() == u"acIC")
                close = provider->SystemMenu->Items()->Items(i);
        // A borderless form has no window menu to copy.
        ASSERT_EQ(close != nullptr, c.style != ui::bsNone);
        if (close)
            close->SetVisible(false);
        // A wrong row count on purpose: the activation must throw it away, leaving -1. The hidden
        // Close item above is put right by the same message.
        provider->FLinesCount = 3;
        childSeen.clear();
        Send(WM_ACTIVATE, WA_ACTIVE, 0);
        EXPECT_TRUE(!close || close->Visible());
        EXPECT_EQ(provider->FLinesCount, -1);
        EXPECT_EQ(CountSubCode(childSeen, scUpdateDone), c.childNotices);
    }
    provider = nullptr;
    form.reset();
}

TEST_F(SkinProviderTest, PopupsUrgentPaintingAndFadesAnsweredAsTheyConcernTheForm)
{
    Attach(true);
    HWND h = form->Handle();
    // A popup of the form's own opens: no skinned menu is open any more.
    SkinnedMenuOpen() = true;
    HMENU popup = CreatePopupMenu();
    Send(WM_INITMENUPOPUP, WPARAM(popup), 0);
    EXPECT_FALSE(SkinnedMenuOpen());
    DestroyMenu(popup);
    // Urgent painting builds the image at once.
    provider->SkinData()->BGChanged = true;
    SendAcMessage(h, scSetUrgentPainting, 0, 1);
    EXPECT_FALSE(provider->SkinData()->BGChanged);
    SendAcMessage(h, scSetUrgentPainting, 0, 0);
    // While a fade-in runs the form never reports itself as updating.
    provider->SkinData()->FUpdating = true;
    // The plain answer is kept and not judged. It must turn to 0 while the animation flag is set
    // and come back afterwards, so the flag masks the state without changing it.
    const LRESULT updating = SendAcMessage(h, scIsUpdating, 0);
    Engine().FormAnimationActive = true;
    EXPECT_EQ(SendAcMessage(h, scIsUpdating, 0), 0);
    Engine().FormAnimationActive = false;
    EXPECT_EQ(SendAcMessage(h, scIsUpdating, 0), updating);
    provider->SkinData()->FUpdating = false;
}

TEST_F(SkinProviderTest, ShowAnimationKeepsTheFormOutOfSightUntilItFadesIn)
{
    // Both variables are declared outside the loop because the window methods installed below
    // refer to them, and the last form lives past the final round. The form is destroyed at the
    // end of the test for the same reason.
    std::vector<WPARAM> childRedraws;
    bool layeredAtShow = false;
    for (bool animated : {false, true}) {
        SCOPED_TRACE(animated ? "animated" : "not animated");
        // Lives for one round only, while the manager keeps just its address. The pointer is
        // cleared again after Attach, before the effects go out of scope.
        TacAnimEffects effects;
        effects.FormShow->Active = animated;
        effects.FormShow->Time = 32;
        manager.effects = &effects;
        provider = nullptr;
        form.reset();
        form = std::make_unique<ui::Form>(nullptr);
        form->SetBounds(100, 100, 400, 300);
        auto* edit = new ui::Edit(form.get());
        edit->SetParent(form.get());
        edit->HandleNeeded();
        childRedraws.clear();
        edit->SetWindowProc([own = edit->WindowProc(), &childRedraws](ui::Message& m) {
            if (m.Msg == WM_SETREDRAW)
                childRedraws.push_back(m.WParam);
            own(m);
        });
        // Under the provider: how the window looks to the system as it is shown.
        layeredAtShow = false;
        form->HandleNeeded();
        form->SetWindowProc([own = form->WindowProc(), &layeredAtShow, this](ui::Message& m) {
            // WM_SHOWWINDOW with a wParam of 1 means the window is being shown. The layered style
            // must already be set at that moment, or the form would be visible before its fade
            // starts.
            if (m.Msg == WM_SHOWWINDOW && m.WParam == 1)
                layeredAtShow = (GetWindowLongPtrW(form->Handle(), GWL_EXSTYLE) & WS_EX_LAYERED) != 0;
            own(m);
        });
        std::vector<size_t> redrawsAtFrames;
        // The first hook does nothing. The second notes, at each frame of the fade, how many
        // redraw messages the child has had so far, so an empty list means that no fade ran.
        SetFadeHooks({[](unsigned) {}, [&](int) { redrawsAtFrames.push_back(childRedraws.size()); }});
        Attach(true);
        SetFadeHooks({});
        manager.effects = nullptr;
        HWND h = form->Handle();
        EXPECT_EQ(layeredAtShow, animated);
        EXPECT_EQ(!redrawsAtFrames.empty(), animated);
        if (animated) {
            // The children were silenced while the form was laid out and speak again before the fade.
            ASSERT_GE(childRedraws.size(), 2u);
            EXPECT_EQ(childRedraws[0], 0u);
            EXPECT_EQ(childRedraws[1], 1u);
            // By the first frame the child has had both messages, the 0 that silences it and the 1
            // that lets it draw again. A child still silenced would be missing from the picture
            // that fades in.
            EXPECT_GE(redrawsAtFrames.front(), 2u);
        }
        EXPECT_TRUE(IsWindowVisible(h));
        EXPECT_FALSE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_LAYERED);
        EXPECT_FALSE(provider->fAnimating);
    }
    provider = nullptr;
    form.reset();
}

TEST_F(SkinProviderTest, HitTestOfTheSkinnedTitleBar)
{
    form->SetBorderIcons(ui::biSystemMenu | ui::biMinimize | ui::biMaximize | ui::biHelp);
    Attach(true);
    provider->SetGripMode(gmRightBottom);
    // User buttons answer hit codes from 1000 upwards in the order they were added, so this one is
    // 1000. UpdateButtonRects has to follow the insertion, because the button's rectangle is read
    // for the table below.
    TsTitleButton user;
    user.GlyphWidth = 16;
    provider->TitleButtons().push_back(user);
    provider->UpdateButtonRects();
    const int frame = GetSystemMetrics(SM_CXFRAME);
    const Rect icon = provider->TitleIconRect();
    // Points are in window coordinates of a 400 by 300 window. With a frame of 4 pixels the grip
    // point is (393, 293): it lies inside the border, yet it must size the form like the bottom
    // right corner.
    struct Case {
        const char* what;
        POINT p;
        int code;
    } cases[] = {
        {"close", Centre(provider->ButtonClose.Rect), HTCLOSE},
        {"max", Centre(provider->ButtonMax.Rect), HTMAXBUTTON},
        {"min", Centre(provider->ButtonMin.Rect), HTMINBUTTON},
        {"user button", Centre(provider->TitleButtons()[0].BtnData.Rect), 1000},
        {"caption", {150, frame + 5}, HTCAPTION},
        {"icon", {(icon.Left + icon.Right) / 2, (icon.Top + icon.Bottom) / 2}, HTSYSMENU},
        {"left border", {1, 150}, HTLEFT},
        {"right border", {398, 150}, HTRIGHT},
        {"bottom border", {200, 298}, HTBOTTOM},
        {"top left", {1, 1}, HTTOPLEFT},
        {"grip", {400 - frame - 3, 300 - frame - 3}, HTBOTTOMRIGHT},
        {"client", {200, 150}, HTCLIENT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HitAt(c.p.x, c.p.y), c.code) << c.what;
        // Only buttons are remembered as hot, so CurrentHT is compared for these codes and not for
        // borders, caption or client.
        if (c.code == HTCLOSE || c.code == HTMAXBUTTON || c.code == HTMINBUTTON || c.code == 1000) {
            EXPECT_EQ(provider->CurrentHT, c.code) << c.what << ": the button is hot";
        }
    }
    // Leaving the window clears the hot button.
    HitAt(Centre(provider->ButtonClose.Rect).x, Centre(provider->ButtonClose.Rect).y);
    // A button's state is 0 at rest, 1 while hot and 2 while pressed, as the click test below
    // shows.
    EXPECT_EQ(provider->ButtonClose.State, 1);
    Send(WM_MOUSELEAVE);
    EXPECT_EQ(provider->CurrentHT, 0);
    EXPECT_EQ(provider->ButtonClose.State, 0);
}

TEST_F(SkinProviderTest, UserTitleButtonsShowTheirHintsWhileHot)
{
    Attach(true);
    // Eighty repeats of 11 characters make 880, far too many for one line of 800 pixels.
    core::String long_hint;
    for (int i = 0; i < 80; ++i)
        long_hint += u"wide words ";
    // The order fixes the codes: the short hint belongs to button 1000, the empty one to 1001 and
    // the long one to 1002.
    for (const core::String& hint : {core::String(u"Pin"), core::String(), long_hint}) {
        TsTitleButton user;
        user.GlyphWidth = 16;
        user.Hint = hint;
        provider->TitleButtons().push_back(user);
    }
    provider->UpdateButtonRects();
    auto hover = [&](size_t i) {
        const POINT p = Centre(provider->TitleButtons()[i].BtnData.Rect);
        return HitAt(p.x, p.y);
    };
    EXPECT_EQ(hover(0), 1000);
    ASSERT_NE(provider->TitleButtonHint(), nullptr);
    EXPECT_EQ(provider->TitleButtonHint()->HintText(), u"Pin");
    // The window handle is kept because the hint object will be gone by the time the test asks
    // whether its window still exists.
    HWND shown = provider->TitleButtonHint()->Handle();
    EXPECT_TRUE(IsWindowVisible(shown));
    // The caption takes the hint away; a button without a hint shows none.
    HitAt(150, GetSystemMetrics(SM_CYFRAME) + 5);
    EXPECT_EQ(provider->TitleButtonHint(), nullptr);
    EXPECT_FALSE(IsWindow(shown));
    EXPECT_EQ(hover(1), 1001);
    EXPECT_EQ(provider->TitleButtonHint(), nullptr);
    // A long hint wraps within 800 pixels and stays on the work area.
    EXPECT_EQ(hover(2), 1002);
    ASSERT_NE(provider->TitleButtonHint(), nullptr);
    shown = provider->TitleButtonHint()->Handle();
    RECT r{};
    GetWindowRect(shown, &r);
    // The limit of 800 holds for the text; borders and a small margin come on top, so with 1-pixel
    // borders the window may be 810 wide. The height check below it shows that the text really
    // wrapped.
    EXPECT_LE(r.right - r.left, 800 + 2 * GetSystemMetrics(SM_CXBORDER) + 8);
    EXPECT_GT(r.bottom - r.top, GetSystemMetrics(SM_CYMENU));
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_LE(r.right, work.right);
    EXPECT_LE(r.bottom, work.bottom);
    // A press on the button takes it away; so does the form going while it is up.
    const POINT p = Screen(Centre(provider->TitleButtons()[2].BtnData.Rect).x, Centre(provider->TitleButtons()[2].BtnData.Rect).y);
    Send(WM_NCLBUTTONDOWN, 1002, Pack(p));
    EXPECT_EQ(provider->TitleButtonHint(), nullptr);
    // Ends the press begun above and gives up any capture, so the hover that follows starts
    // afresh.
    Send(WM_LBUTTONUP, 0, 0);
    ReleaseCapture();
    EXPECT_EQ(hover(0), 1000);
    shown = provider->TitleButtonHint()->Handle();
    provider = nullptr;
    form.reset();
    EXPECT_FALSE(IsWindow(shown));
}

TEST_F(SkinProviderTest, MenuBandOfAFormWithAMainMenu)
{
    ui::MainMenu menu(form.get());
    auto* item = new ui::MenuItem(&menu);
    item->SetCaption(u"File");
    menu.Items()->Add(item);
    form->SetMenu(&menu);
    Attach(true);
    RECT w{}, c{};
    GetWindowRect(form->Handle(), &w);
    GetClientRect(form->Handle(), &c);
    POINT client{0, 0};
    ClientToScreen(form->Handle(), &client);
    // The menu band ends where the client area starts, so half a menu height above the client
    // origin lies inside it. If the client starts 50 pixels below the window's top and a menu row
    // is 20, the probe is at y = 40.
    const int menuY = client.y - w.top - GetSystemMetrics(SM_CYMENU) / 2;
    EXPECT_EQ(HitAt(100, menuY), HTMENU);
}

TEST_F(SkinProviderTest, PressAndReleaseOfEachButtonSendsItsCommand)
{
    Attach(true);
    provider->UpdateButtonRects();
    struct Case {
        TsCaptionButton* button;
        int code;
        WPARAM command;
    } cases[] = {
        {&provider->ButtonClose, HTCLOSE, SC_CLOSE},
        {&provider->ButtonMax, HTMAXBUTTON, SC_MAXIMIZE},
        {&provider->ButtonMin, HTMINBUTTON, SC_MINIMIZE},
    };
    // A press only marks the button. The command is sent on release, and only if the button is
    // still under the mouse. The log stops the command, so the form is neither closed nor resized
    // between the cases.
    for (const Case& c : cases) {
        POINT p = Centre(c.button->Rect);
        LPARAM at = Pack(Screen(p.x, p.y));
        log.seen.clear();
        Send(WM_NCLBUTTONDOWN, c.code, at);
        EXPECT_EQ(c.button->State, 2);
        EXPECT_EQ(log.Count(WM_NCLBUTTONDOWN), 0) << "a press on a button is not passed on";
        Send(WM_NCLBUTTONUP, c.code, at);
        EXPECT_EQ(log.SysCommands(), std::vector<WPARAM>{c.command});
        // Released outside the button: nothing.
        log.seen.clear();
        Send(WM_NCLBUTTONDOWN, c.code, at);
        Send(WM_NCLBUTTONUP, c.code, Pack(Screen(150, 150)));
        EXPECT_TRUE(log.SysCommands().empty());
        EXPECT_EQ(c.button->State, 0);
    }
}

TEST_F(SkinProviderTest, DoubleClicksOnCaptionAndIcon)
{
    Attach(true);
    log.passSysCommands = true;
    // The first double click maximises and the second restores. The queue is pumped before each
    // check, so the window has settled when IsZoomed is asked.
    Send(WM_NCLBUTTONDBLCLK, HTCAPTION, Pack(Screen(150, 10)));
    Pump();
    EXPECT_TRUE(IsZoomed(form->Handle()));
    Send(WM_NCLBUTTONDBLCLK, HTCAPTION, Pack(Screen(150, 10)));
    Pump();
    EXPECT_FALSE(IsZoomed(form->Handle()));
    int asked = 0;
    // Counts the question and refuses, so the form survives the close request that a double click
    // on its icon makes and the test can go on using it.
    form->OnCloseQuery = [&](core::Object*, bool& canClose) {
        ++asked;
        canClose = false;
    };
    Send(WM_NCLBUTTONDBLCLK, HTSYSMENU, Pack(Screen(10, 10)));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(log.Count(WM_NCLBUTTONDBLCLK), 0);
}

// Closes whatever menu is up from a timer callback, so the modal loop returns.
VOID CALLBACK CloseMenu(HWND, UINT, UINT_PTR id, DWORD)
{
    // Killing the timer first makes it fire once. A repeating one could end the menu of the next
    // round before it has properly opened.
    KillTimer(nullptr, id);
    EndMenu();
}

TEST_F(SkinProviderTest, SystemMenuDropsOnRequestAndRightClick)
{
    Attach(true);
    for (int round = 0; round < 2; ++round) {
        log.seen.clear();
        // Set before the request, because both ways of dropping the menu stay inside its modal
        // loop until something closes it.
        SetTimer(nullptr, 0, 100, CloseMenu);
        if (round == 0)
            Send(WM_SYSMENU_REQUEST);
        else
            Send(WM_NCRBUTTONUP, HTCAPTION, Pack(Screen(150, 10)));
        EXPECT_GE(log.Count(WM_INITMENUPOPUP) + log.Count(WM_ENTERMENULOOP), 1) << round;
        EXPECT_EQ(log.Count(WM_SYSMENU_REQUEST), 0);
    }
    // A right press on the caption is swallowed; elsewhere it is passed on.
    log.seen.clear();
    Send(WM_NCRBUTTONDOWN, HTCAPTION, 0);
    Send(WM_NCRBUTTONDOWN, HTBOTTOM, 0);
    EXPECT_EQ(log.Count(WM_NCRBUTTONDOWN), 1);
}

// ---- System menus ----

std::map<core::String, std::pair<bool, bool>> ItemStates(TsSystemMenu& menu)
{
    std::map<core::String, std::pair<bool, bool>> states;
    for (int i = 0; i < menu.Items()->Count(); ++i) {
        ui::MenuItem* item = menu.Items()->Items(i);
        // Items without a name are left out. For the others the pair is visible first, then
        // enabled, which is also how the expected values in the table below are to be read.
        if (!item->Name().empty())
            states[item->Name()] = {item->Visible(), item->Enabled()};
    }
    return states;
}

TEST_F(SkinProviderTest, SystemMenuItemsPerBorderStyleAndState)
{
    Attach(true);
    using S = std::pair<bool, bool>;
    // A maximised form loses Move and Maximise but keeps Size. A single border only disables Size,
    // while a dialog hides everything except Move and Close.
    struct Case {
        const char* what;
        ui::FormBorderStyle style;
        bool maximised;
        S restore, move, size, min, max, close;
    } cases[] = {
        {"sizeable", ui::bsSizeable, false, {true, false}, {true, true}, {true, true}, {true, true}, {true, true}, {true, true}},
        {"sizeable maximised", ui::bsSizeable, true, {true, true}, {true, false}, {true, true}, {true, true}, {true, false}, {true, true}},
        {"single", ui::bsSingle, false, {true, false}, {true, true}, {true, false}, {true, true}, {true, true}, {true, true}},
        {"dialog", ui::bsDialog, false, {false, false}, {true, true}, {false, true}, {false, true}, {false, false}, {true, true}},
    };
    for (const Case& c : cases) {
        form->SetBorderStyle(c.style);
        // The window handle is asked for after the style change and not kept from before the loop.
        // Both updates come after the new state is set, since the menu items are derived from it.
        ShowWindow(form->Handle(), c.maximised ? SW_MAXIMIZE : SW_RESTORE);
        provider->UpdateSysMenuStyle(true);
        provider->SystemMenu->UpdateItems(true);
        auto states = ItemStates(*provider->SystemMenu);
        // An item that is not in the menu would be created by this lookup as {false, false}, which
        // matches only an entry expected to be hidden and disabled.
        EXPECT_EQ(states[u"acIR"], c.restore) << c.what;
        EXPECT_EQ(states[u"acIM"], c.move) << c.what;
        EXPECT_EQ(states[u"acIS"], c.size) << c.what;
        EXPECT_EQ(states[u"acIN"], c.min) << c.what;
        EXPECT_EQ(states[u"acIX"], c.max) << c.what;
        EXPECT_EQ(states[u"acIC"], c.close) << c.what;
    }
}

TEST_F(SkinProviderTest, SystemMenuCopiesApplicationItemsAndPostsThem)
{
    // With FALSE the system returns the window's own copy of the menu, which may be changed. The
    // item must be added before Attach, because the skinned provider takes WS_SYSMENU away from
    // the window.
    HMENU system = GetSystemMenu(form->Handle(), FALSE);
    AppendMenuW(system, MF_STRING, 0x0120, L"About\tCtrl+B");
    Attach(true);
    TsSystemMenu& menu = *provider->SystemMenu;
    menu.UpdateItems(true);
    EXPECT_EQ(menu.ExtItemsCount, 1);
    ui::MenuItem* about = nullptr;
    int aboutAt = -1, closeAt = -1, maxAt = -1;
    for (int i = 0; i < menu.Items()->Count(); ++i) {
        ui::MenuItem* item = menu.Items()->Items(i);
        if (item->Caption() == u"About")
            about = item, aboutAt = i;
        if (item->Name() == u"acIC")
            closeAt = i;
        if (item->Name() == u"acIX")
            maxAt = i;
    }
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(maxAt < aboutAt && aboutAt < closeAt);
    // The command survives in the item's tag. Its low four bits are zero, so the mask in
    // SysCommands() leaves 0x0120 intact when the click is checked below.
    EXPECT_EQ(about->Tag(), 0x0120);
    EXPECT_NE(about->ShortCut(), ui::scNone);
    log.seen.clear();
    about->Click();
    EXPECT_TRUE(log.SysCommands().empty()) << "posted, not sent";
    // The click only posts the command, so it reaches the log once the queue has been pumped.
    Pump();
    ASSERT_EQ(log.SysCommands().size(), 1u);
    EXPECT_EQ(log.SysCommands()[0], 0x0120u);
    // The standard captions are read from the window menu or fall back to the English defaults.
    EXPECT_FALSE(menu.ItemClose->Caption().empty());
    EXPECT_EQ(SysMenuText(58981), u"Restore");
    EXPECT_EQ(SysMenuText(58964), u"Available skins");
}

TEST_F(SkinProviderTest, SkinListOfFortyFiveNamesInColumnsFromTwentyAndForty)
{
    Attach(true);
    TsSystemMenu& menu = *provider->SystemMenu;
    core::String chosen;
    // The first function supplies the names and the current skin, the second receives the user's
    // choice. 44 numbered names and the stored one make the 45 expected below.
    menu.SetSkinListSource({[](core::StringList& names, core::String& current) {
                                for (int i = 0; i < 44; ++i)
                                    names.Add(u"Skin" + core::IntToStr(i));
                                names.Add(u"Stored (internal) copy");
                                current = u"Skin3";
                                return true;
                            },
                            [&](core::StringView name) { chosen = core::String(name); }});
    menu.MakeSkinItems();
    menu.MakeSkinItems(); // a second drop replaces the list
    // The list comes first, then a separator line. If the second call had added to the menu and
    // not replaced its items, another list would stand at index 2.
    ASSERT_EQ(menu.Items()->Items(0)->Name(), u"SkinSelectItem");
    EXPECT_TRUE(menu.Items()->Items(1)->IsLine());
    EXPECT_NE(menu.Items()->Items(2)->Name(), u"SkinSelectItem");
    ui::MenuItem* list = menu.Items()->Items(0);
    ASSERT_EQ(list->Count(), 45);
    std::vector<int> breaks;
    for (int i = 0; i < list->Count(); ++i)
        if (list->Items(i)->Break())
            breaks.push_back(i);
    // A new column starts at every twentieth item, giving items 0 to 19, 20 to 39 and 40 to 44.
    EXPECT_EQ(breaks, (std::vector<int>{20, 40}));
    EXPECT_TRUE(list->Items(3)->Checked());
    EXPECT_EQ(list->Items(7)->Name(), u"SkinSelectItem7");
    list->Items(44)->Click();
    // The caption was "Stored (internal) copy", but the name handed back ends after the marker;
    // the rest of the caption is dropped.
    EXPECT_EQ(chosen, u"Stored (internal)");
}

// ---- Size, snapping and the border resize mode ----

TEST_F(SkinProviderTest, MaximisedSizeAndSnapping)
{
    Attach(true);
    MINMAXINFO info{};
    Send(WM_GETMINMAXINFO, 0, LPARAM(&info));
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // The maximised window is wider than the work area by one frame on each side, so that its
    // borders lie off the screen: 1920 pixels with a frame of 4 give 1928.
    const int a = GetSystemMetrics(SM_CXFRAME);
    EXPECT_EQ(info.ptMaxSize.x, work.right - work.left + 2 * a);
    EXPECT_EQ(info.ptMaxPosition.y, 0);
    // A form's own size limits still bound the maximised size.
    form->SetConstraints(ui::SizeConstraints{0, 0, 350, 250});
    info = MINMAXINFO{};
    Send(WM_GETMINMAXINFO, 0, LPARAM(&info));
    EXPECT_EQ(info.ptMaxSize.x, 350);
    EXPECT_EQ(info.ptMaxSize.y, 250);
    // The limits must be lifted again, or they would cut the 400 by 300 bounds set below down to
    // 350 by 250.
    form->SetConstraints(ui::SizeConstraints{});
    provider->SetScreenSnap(true);
    // Places the right edge 6 pixels beyond the work area. With snapping on it is pulled back to
    // the edge; with snapping off the same bounds keep the 6 pixels.
    form->SetBounds(work.right - 400 + 6, 120, 400, 300);
    RECT r{};
    GetWindowRect(form->Handle(), &r);
    EXPECT_EQ(r.right, work.right);
    provider->SetScreenSnap(false);
    form->SetBounds(work.right - 400 + 6, 120, 400, 300);
    GetWindowRect(form->Handle(), &r);
    EXPECT_EQ(r.right, work.right + 6);
}

TEST_F(SkinProviderTest, BorderModeDragsAnOutlineAndMovesOnRelease)
{
    Attach(true);
    provider->SetResizeMode(rmBorder);
    struct Case {
        // Each round starts with the window at (100, 100, 500, 400) and drags by (30, 20). A move
        // shifts all four edges, while the bottom right corner shifts only the right edge to 530
        // and the bottom to 420. No movement or a lost capture leaves the window where it was.
        const char* what;
        int code;
        int endHow; // 0 released, 1 released without a move, 2 capture lost
        RECT expected;
    } cases[] = {
        {"move", HTCAPTION, 0, {130, 120, 530, 420}},
        {"size bottom right", HTBOTTOMRIGHT, 0, {100, 100, 530, 420}},
        {"size without a move", HTRIGHT, 1, {100, 100, 500, 400}},
        {"capture lost", HTCAPTION, 2, {100, 100, 500, 400}},
    };
    for (const Case& c : cases) {
        SetWindowPos(form->Handle(), nullptr, 100, 100, 400, 300, SWP_NOZORDER | SWP_NOACTIVATE);
        POINT start = Screen(c.code == HTCAPTION ? 150 : 399, c.code == HTCAPTION ? 10 : 299);
        Send(WM_NCLBUTTONDOWN, c.code, Pack(start));
        EXPECT_TRUE(ProviderState().BorderResizing) << c.what;
        if (c.endHow != 1) {
            // Sizing takes its reference point from the first move.
            for (POINT p : {start, POINT{start.x + 30, start.y + 20}}) {
                // The drag starts with a message in screen coordinates, but mouse moves carry
                // client coordinates, so each point is converted first.
                ScreenToClient(form->Handle(), &p);
                Send(WM_MOUSEMOVE, 0, Pack(p));
            }
        }
        if (c.endHow == 2) {
            ReleaseCapture();
            Send(WM_CAPTURECHANGED, 0, 0);
        } else {
            POINT client{start.x + (c.endHow == 1 ? 0 : 30), start.y + (c.endHow == 1 ? 0 : 20)};
            ScreenToClient(form->Handle(), &client);
            Send(WM_LBUTTONUP, 0, Pack(client));
        }
        // The resize state is shared by the providers, so every way of ending a drag must clear
        // the flag and the desktop's device context, the cancelled one included.
        EXPECT_FALSE(ProviderState().BorderResizing) << c.what;
        EXPECT_EQ(ProviderState().DesktopDC, nullptr) << c.what;
        RECT r{};
        GetWindowRect(form->Handle(), &r);
        EXPECT_EQ(r.left, c.expected.left) << c.what;
        EXPECT_EQ(r.top, c.expected.top) << c.what;
        EXPECT_EQ(r.right, c.expected.right) << c.what;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.what;
    }
}

// ---- Control adapter ----

TEST_F(SkinProviderTest, AdapterWrapsListedClassesUnderItsRules)
{
    Attach(true);
    auto* edit = new ui::Edit(form.get());
    edit->SetParent(form.get());
    edit->HandleNeeded();
    auto* hidden = new ui::Edit(form.get());
    hidden->SetParent(form.get());
    // Same class and parent as the first edit, but with this tag. The expected count of 1 and not
    // 2 shows that the adapter leaves it out.
    hidden->SetTag(-98);
    hidden->HandleNeeded();
    auto* label = new ui::Label(form.get());
    label->SetParent(form.get());
    // Labels have no window and are never counted as items; the adapter only makes them
    // transparent. Class names are compared with case, so "Tedit" wraps no edit, while the label,
    // which does not depend on the list, still changes.
    struct Case {
        const char* what;
        TacSkinningRules rules;
        bool veto;
        const char16_t* listName;
        int items;
        bool labelTransparent;
    } cases[] = {
        {"third-party rule on", kAllSkinningRules, false, u"TEdit", 1, true},
        {"third-party rule off", SkinningRuleBit(srStdForms), false, u"TEdit", 0, false},
        {"vetoed by OnSkinItem (labels too)", kAllSkinningRules, true, u"TEdit", 0, false},
        {"class name in another case", kAllSkinningRules, false, u"Tedit", 0, true},
    };
    for (const Case& c : cases) {
        manager.rules = c.rules;
        manager.lists[0].Clear();
        manager.lists[0].Add(c.listName);
        label->SetTransparent(false);
        const bool veto = c.veto;
        // The handler stays on the provider after the round has ended, so it takes a copy of the
        // flag and not a reference to it.
        provider->OnSkinItem = [veto](core::Component*, bool& canBeAdded, core::String&) { canBeAdded = !veto; };
        // The provider's own adapter wrapped the edit when its window was made: start afresh.
        provider->Adapter = std::make_unique<TacCtrlAdapter>(provider);
        TacCtrlAdapter& adapter = *provider->Adapter;
        adapter.AddAllItems(nullptr);
        EXPECT_EQ(adapter.Count(), c.items) << c.what;
        EXPECT_EQ(label->Transparent(), c.labelTransparent) << c.what;
        if (c.items) {
            EXPECT_EQ(adapter.GetItem(0)->WinCtrl, edit) << c.what;
            EXPECT_NE(GetWrapper(edit->Handle()), nullptr) << c.what;
            // The same control twice keeps one item; bad indexes are ignored.
            adapter.AddNewItem(edit);
            EXPECT_EQ(adapter.Count(), 1) << c.what;
            adapter.RemoveItem(5);
            adapter.RemoveItem(-1);
            EXPECT_EQ(adapter.Count(), 1) << c.what;
            EXPECT_EQ(adapter.GetItem(1), nullptr);
        }
    }
    provider->Adapter.reset();
    EXPECT_EQ(GetWrapper(edit->Handle()), nullptr) << "the adapter gave the windows back";
    EXPECT_EQ(GetWrapper(hidden->Handle()), nullptr);
    // A section from OnSkinItem goes to the windowed control.
    manager.rules = kAllSkinningRules;
    manager.lists[0].Clear();
    manager.lists[0].Add(u"TEdit");
    // The handler changes only the section and leaves the permission as it was given. The name
    // arrives in lower case and is expected in upper case on the wrapped control.
    provider->OnSkinItem = [](core::Component*, bool&, core::String& section) { section = u"panel"; };
    provider->Adapter = std::make_unique<TacCtrlAdapter>(provider);
    provider->Adapter->AddNewItem(edit, u"");
    ASSERT_EQ(provider->Adapter->Count(), 1);
    EXPECT_EQ(provider->Adapter->GetItem(0)->SkinData->SkinSection(), u"PANEL");
    provider->OnSkinItem = nullptr;
}

// A form class that scrolls its client area, as the provider learns it: by name.
class ScrollingForm : public ui::Form {
public:
    using ui::Form::Form;
    // Read by the provider not as a member but through the property registered under the name
    // "AutoScroll", whose getter and setter lead here.
    bool autoScroll = true;
};

TEST_F(SkinProviderTest, OnlyScrollingFormsGetSkinnedScrollBars)
{
    // Registers the property with a getter and a setter that cast to ScrollingForm, so it may be
    // used only for objects of that class. A plain form has no such property and counts as not
    // scrolling.
    ui::RegisterPropClass<ScrollingForm>(
        u"TTestScrollingForm",
        {ui::OrdProperty(
            u"AutoScroll", [](core::Object& o) { return int64_t(static_cast<ScrollingForm&>(o).autoScroll); },
            [](core::Object& o, int64_t v) { static_cast<ScrollingForm&>(o).autoScroll = v != 0; })});
    struct Case {
        const char* what;
        bool scrolling;
        bool autoScroll;
        bool wrapped;
    } cases[] = {{"plain form", false, false, false}, {"AutoScroll off", true, false, false}, {"AutoScroll on", true, true, true}};
    for (const Case& c : cases) {
        provider = nullptr;
        form.reset();
        if (c.scrolling) {
            auto scrolling = std::make_unique<ScrollingForm>(nullptr);
            scrolling->autoScroll = c.autoScroll;
            form = std::move(scrolling);
        } else {
            form = std::make_unique<ui::Form>(nullptr);
        }
        form->SetBounds(100, 100, 400, 300);
        Attach(true);
        HWND h = form->Handle();
        EXPECT_EQ(provider->ListSW != nullptr, c.wrapped) << c.what;
        if (!c.wrapped)
            continue;
        EXPECT_EQ(GetWrapper(h), static_cast<TacMainWnd*>(provider->ListSW.get()));
        // Removing the skin gives the form its bars back; the form still answers.
        SendAcMessage(h, scSkinRemoved, LPARAM(static_cast<SkinManager*>(&manager)));
        EXPECT_EQ(provider->ListSW, nullptr);
        EXPECT_EQ(GetWrapper(h), static_cast<TacMainWnd*>(nullptr));
        // Taking the wrapper off must leave the chain of window methods intact; a correct text
        // length shows that the form still answers through it.
        EXPECT_EQ(SendMessageW(h, WM_GETTEXTLENGTH, 0, 0), LRESULT(form->Caption().size()));
    }
}

TEST_F(SkinProviderTest, FadeInEndsAtTheFormsOpacity)
{
    Attach(false);
    form->SetAlphaBlend(true);
    form->SetAlphaBlendValue(180);
    // Called directly on an unskinned form. The fade has to stop at the form's own 180 and not at
    // the full 255, or a translucent form would end up opaque.
    FadeInForm(form.get(), 16);
    BYTE alpha = 0;
    DWORD flags = 0;
    ASSERT_TRUE(GetLayeredWindowAttributes(form->Handle(), nullptr, &alpha, &flags));
    EXPECT_EQ(alpha, 180);
    form->SetAlphaBlend(false);
    EXPECT_FALSE(GetWindowLongPtrW(form->Handle(), GWL_EXSTYLE) & WS_EX_LAYERED);
}

} // namespace
} // namespace skin
