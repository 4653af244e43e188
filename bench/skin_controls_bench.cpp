// Benchmark of the skinned controls: the login window's buttons, check box and labels repainted
// skinned (over the window test skin) against the same controls unskinned, in one run, rounds
// alternating; the whole login layout (panels, group box, edits too) the same way; and one fade
// frame of a skinned push button against its full skinned repaint.
// Figures are medians; the targets are ratios of at most 3 and at most 1/4. Run under Wine:
//   scripts/wine-run build/win/bench/skin_controls_bench.exe [rounds]
#include "skin/controls/button.h"
#include "skin/controls/checkbox.h"
#include "skin/controls/edit.h"
#include "skin/controls/label.h"
#include "skin/controls/panel.h"
#include "skin/controls/test/controltestskin.h"
#include "ui/application.h"
#include "ui/form.h"

#include "bench/timing.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace bench;

// Each timed sample runs its work this many times and is divided by the same number, so every
// figure is for one repaint.
constexpr int kRepeats = 20;

// The login window's buttons, check box and labels at their places.
struct LoginControls {
    explicit LoginControls(bool skinned)
    {
        form = std::make_unique<ui::Form>();
        // The skinned window starts at x 420 and the plain one spans 40 to 396, so the two stand
        // side by side. The layouts open at y 400, below these windows, which end at 380. Overlap
        // would clip painting and distort the times.
        form->SetBounds(skinned ? 420 : 40, 40, 356, 340);
        auto place = [&](ui::Control* c, int x, int y, int w, int h) {
            c->SetParent(form.get());
            c->SetBounds(x, y, w, h);
            controls.push_back(c);
        };
        // The buttons come first because wmain takes controls[0] and casts it to TsButton.
        for (const char16_t* caption : {u"登  陆", u"关  闭"}) {
            auto* b = new skin::TsButton(form.get());
            b->SetCaption(caption);
            if (skinned)
                b->SkinData()->SetSkinSection(u"CTLBUTTON");
            place(b, caption[0] == u'登' ? 41 : 227, 252, 85, 27);
        }
        auto* box = new skin::TsCheckBox(form.get());
        box->SetAutoSize(false);
        box->SetCaption(u"记住密码");
        place(box, 46, 198, 70, 20);
        // The first character of the caption picks the row: 用 gives y 136, the other label 169.
        for (const char16_t* caption : {u"用户名:", u"密  码:"}) {
            auto* l = new skin::TsLabel(form.get());
            l->SetCaption(caption);
            if (skinned)
                l->SetSkinSection(u"CTLLABEL");
            place(l, 46, caption[0] == u'用' ? 136 : 169, 60, 16);
        }
        form->Show();
        // Handles the messages left over from showing the window, so that they don't fall into the
        // first timed round.
        ui::App().ProcessMessages();
    }

    // Every control marked changed and painted now.
    void Repaint()
    {
        // The list holds base pointers, so casts find the types that keep a BGChanged flag. Labels
        // match neither cast and are simply repainted. The flag is set on unskinned controls too,
        // so both variants run the same code.
        for (ui::Control* c : controls) {
            if (auto* b = dynamic_cast<skin::TsButton*>(c))
                b->SkinData()->BGChanged = true;
            else if (auto* x = dynamic_cast<skin::TsCheckBox*>(c))
                x->SkinData()->BGChanged = true;
            c->Repaint();
        }
        // GDI batches drawing calls per thread; without the flush, part of the drawing could run
        // after the clock stops.
        GdiFlush();
    }

    std::unique_ptr<ui::Form> form;
    // Plain pointers that nothing here deletes; they must not be used once the form is gone.
    std::vector<ui::Control*> controls;
};

// The whole login layout: banner and bottom panels, the group box with its labels and edits, the
// check box and the buttons, each skinned control with a section of the window test skin.
struct LoginLayout {
    explicit LoginLayout(bool skinned)
    {
        form = std::make_unique<ui::Form>();
        form->SetBounds(skinned ? 420 : 40, 400, 356, 340);
        // Returns the control with its own type, so that callers can chain setters such as
        // SetCaption.
        auto place = [&](auto* c, ui::WinControl* parent, int x, int y, int w, int h, const char16_t* section) {
            c->SetParent(parent);
            c->SetBounds(x, y, w, h);
            // Decided at compile time for each control type: one with SkinData() takes its section
            // there and has its state recorded for Repaint, while the others take the section
            // directly. A null section leaves the control's own setting alone.
            if constexpr (requires { c->SkinData(); }) {
                if (skinned && section)
                    c->SkinData()->SetSkinSection(section);
                states.push_back(c->SkinData());
            } else if (skinned && section) {
                c->SetSkinSection(section);
            }
            return c;
        };
        place(new skin::TsPanel(form.get()), form.get(), 2, 0, 352, 102, u"CTLPANEL")->SetCaption(u"欢迎使用游戏加速器");
        auto* group = place(new skin::TsGroupBox(form.get()), form.get(), 15, 111, 326, 117, u"CTLGROUP");
        group->SetCaption(u"登陆");
        // Positions inside the group box are relative to it: 31, 25 in a group at 15, 111 lands at
        // 46, 136 on the form, where LoginControls puts the same label.
        place(new skin::TsLabel(form.get()), group, 31, 25, 45, 16, u"CTLLABEL")->SetCaption(u"用户名:");
        place(new skin::TsLabel(form.get()), group, 31, 58, 45, 16, u"CTLLABEL")->SetCaption(u"密  码:");
        place(new skin::TsEdit(form.get()), group, 79, 20, 154, 21, u"CTLEDIT")->SetText(u"demo");
        auto* pass = place(new skin::TsEdit(form.get()), group, 79, 54, 154, 21, u"CTLEDIT");
        pass->SetPasswordChar(u'*');
        pass->SetText(u"secret");
        auto* box = place(new skin::TsCheckBox(form.get()), group, 31, 87, 70, 20, nullptr);
        box->SetAutoSize(false);
        box->SetCaption(u"记住密码");
        place(new skin::TsButton(form.get()), form.get(), 41, 252, 85, 27, u"CTLBUTTON")->SetCaption(u"登  陆");
        place(new skin::TsButton(form.get()), form.get(), 227, 252, 85, 27, u"CTLBUTTON")->SetCaption(u"关  闭");
        place(new skin::TsPanel(form.get()), form.get(), 0, 291, 356, 22, u"CTLPANEL");
        form->Show();
        ui::App().ProcessMessages();
    }

    // The whole window marked changed and painted now, frames included.
    void Repaint()
    {
        for (skin::TsCommonData* state : states)
            state->BGChanged = true;
        // RDW_UPDATENOW paints before the call returns, which keeps the work inside the measured
        // interval.
        RedrawWindow(form->Handle(), nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
        GdiFlush();
    }

    std::unique_ptr<ui::Form> form;
    std::vector<skin::TsCommonData*> states;
};

} // namespace

int wmain(int argc, wchar_t** argv)
{
    // Text that isn't a number parses as 0 and is raised to 1, as negative counts are, so the
    // medians have at least one sample.
    const int rounds = argc > 1 ? std::max(1, int(std::wcstol(argv[1], nullptr, 10))) : 15;
    skin::InitSkinControls();
    {
        // The plain windows are built before the test skin becomes the default manager, and they
        // set no sections.
        LoginControls plain(false);
        LoginLayout plainLayout(false);
        skin::test::ControlTestSkin testSkin;
        skin::SetDefaultManager(&testSkin);
        {
            LoginControls skinned(true);
            LoginLayout skinnedLayout(true);
            // Relies on LoginControls adding its buttons first.
            auto* button = static_cast<skin::TsButton*>(skinned.controls[0]);
            Check(button->SkinData()->Skinned(), "the skin reached the controls");
            std::vector<double> plainTimes, skinnedTimes, plainLayoutTimes, skinnedLayoutTimes, frameTimes, fullTimes;
            // Sends the mouse-enter message directly, so the fade doesn't depend on where the real
            // pointer is. FadeTimer() may give null; the frame timing is then skipped.
            button->SetAnimatEvents(skin::aeMouseEnter);
            button->Perform(ui::CM_MOUSEENTER, 0, 0);
            skin::TsFadeTimer* fade = button->FadeTimer();
            for (int r = 0; r < rounds; ++r) {
                // All variants are timed within each round, so a change in the machine's speed
                // reaches every median.
                plainTimes.push_back(Seconds([&] { for (int i = 0; i < kRepeats; ++i) plain.Repaint(); }) / kRepeats);
                skinnedTimes.push_back(Seconds([&] { for (int i = 0; i < kRepeats; ++i) skinned.Repaint(); }) / kRepeats);
                plainLayoutTimes.push_back(Seconds([&] { for (int i = 0; i < kRepeats; ++i) plainLayout.Repaint(); }) /
                                           kRepeats);
                skinnedLayoutTimes.push_back(
                    Seconds([&] { for (int i = 0; i < kRepeats; ++i) skinnedLayout.Repaint(); }) / kRepeats);
                if (fade) {
                    frameTimes.push_back(Seconds([&] {
                                             for (int i = 0; i < kRepeats; ++i) {
                                                 // Resetting the level makes each Change() start from
                                                 // the same point of the fade, not from where the
                                                 // previous call left it.
                                                 fade->FadeLevel = 1;
                                                 fade->Change();
                                             }
                                             GdiFlush();
                                         }) / kRepeats);
                }
                fullTimes.push_back(Seconds([&] {
                                        for (int i = 0; i < kRepeats; ++i) {
                                            // Marks the button changed before PrepareCache, then
                                            // copies the cached bitmap to the window by hand. This
                                            // measures drawing and copying without the window's
                                            // paint messages.
                                            button->SkinData()->BGChanged = true;
                                            button->PrepareCache();
                                            HDC dc = GetDC(button->Handle());
                                            BitBlt(dc, 0, 0, button->Width(), button->Height(),
                                                   button->SkinData()->CacheBmp()->Canvas().Handle(), 0, 0, SRCCOPY);
                                            ReleaseDC(button->Handle(), dc);
                                        }
                                        GdiFlush();
                                    }) / kRepeats);
            }
            // Medians are in seconds and printed in microseconds. With 100 us unskinned and 250 us
            // skinned, the ratio is 2.50, within the target.
            const double p = Median(plainTimes), s = Median(skinnedTimes), full = Median(fullTimes);
            std::printf("login controls repainted: unskinned %.1f us, skinned %.1f us, ratio %.2f (target <= 3)\n",
                        p * 1e6, s * 1e6, s / p);
            const double pl = Median(plainLayoutTimes), sl = Median(skinnedLayoutTimes);
            std::printf("login layout repainted: unskinned %.1f us, skinned %.1f us, ratio %.2f (target <= 3)\n",
                        pl * 1e6, sl * 1e6, sl / pl);
            // Without a fade frameTimes is empty, so its median must not be taken.
            if (fade) {
                const double f = Median(frameTimes);
                std::printf("push button: fade frame %.1f us, full skinned repaint %.1f us, ratio %.2f (target <= 0.25)\n",
                            f * 1e6, full * 1e6, f / full);
            } else {
                std::printf("push button: no fade started\n");
            }
        }
        // The skinned windows are already gone here, and testSkin is destroyed at the end of this
        // block, so the default manager is cleared in between.
        skin::SetDefaultManager(nullptr);
    }
    // Comes after the block so that every form and control is destroyed first.
    skin::DoneSkinControls();
    return 0;
}
