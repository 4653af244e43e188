// A skin whose border and glyph masks have a mask type of -1 ("BORDERSMASK=!CTLBTN.BMP!3!-1!0"):
// such a mask has no rows below its images, and every kind of skinned control still paints its
// section under it.
#include "skin/controls/button.h"
#include "skin/controls/checkbox.h"
#include "skin/controls/combobox.h"
#include "skin/controls/edit.h"
#include "skin/controls/panel.h"
#include "skin/controls/scrollbox.h"
#include "skin/engine/data/command.h"
#include "skin/windows/testwriters/windowtestmanager_win32.h"
#include "ui/panel.h"
#include "ui/test/uitest.h"

namespace skin {
namespace {

using namespace skin::testing;

class RowlessMasks : public ui::test::UiTest {
protected:
    RowlessMasks()
    {
        InitSkinControls();
        // Parks the pointer outside the form, which starts at (40, 40), so that no control is
        // painted as hovered.
        SetCursorPos(2, 2);
        form->SetBounds(40, 40, 420, 320);
        form->SetColor(ui::clWhite);
        form->Show();
        SetDefaultManager(&skin);
    }
    ~RowlessMasks() override
    {
        // The form goes first, while the default manager and the control support set up by
        // InitSkinControls still exist.
        form.reset();
        SetDefaultManager(nullptr);
        DoneSkinControls();
    }

    // Reads the pixel from the screen, not from the control's own drawing, so the form has to be
    // visible and uncovered. x and y are client coordinates; the result is a COLORREF, with red in
    // the low byte.
    static uint32_t At(ui::Control* control, int x, int y)
    {
        POINT p = control->ClientToScreen(POINT{x, y});
        HDC dc = GetDC(nullptr);
        const COLORREF c = GetPixel(dc, p.x, p.y);
        ReleaseDC(nullptr, dc);
        return c;
    }

    // Declared before the form, so it is constructed earlier and destroyed later than the form.
    WindowTestSkinManager skin{WithoutMaskRows(WindowTestSkinFiles(wfControls))};
    std::unique_ptr<ui::Form> form{new ui::Form()};
};

TEST_F(RowlessMasks, EveryControlKindPaintsItsSection)
{
    // Checks the premise first: the mask exists and its type really is -1. Otherwise the test
    // could pass on an ordinary mask.
    ASSERT_TRUE(skin.IsValidImgIndex(skin.GetMaskIndex(u"CTLBUTTON", u"BORDERSMASK")));
    ASSERT_EQ(skin.Mask(skin.GetMaskIndex(u"CTLBUTTON", u"BORDERSMASK")).MaskType, -1);

    // Takes any control type and returns the same pointer type, so that calls such as
    // SetBevelOuter and Items still work on the result.
    auto place = [&](auto* control, int x, int y, int w, int h, const char16_t* section) {
        control->SetParent(form.get());
        control->SetBounds(x, y, w, h);
        control->SkinData()->SetSkinSection(section);
        return control;
    };
    // Each in a section framed by a border mask, which the controls restore their corners from.
    auto* button = place(new TsButton(form.get()), 10, 10, 100, 30, u"CTLBUTTON");
    auto* panel = place(new TsPanel(form.get()), 130, 10, 100, 60, u"CTLEDIT");
    panel->SetBevelOuter(ui::bvNone);
    auto* edit = place(new TsEdit(form.get()), 250, 10, 100, 24, u"CTLEDIT");
    auto* check = place(new TsCheckBox(form.get()), 10, 90, 100, 24, u"CTLEDIT");
    auto* combo = place(new TsComboBox(form.get()), 130, 90, 100, 24, u"CTLEDIT");
    combo->Items().Add(u"item");
    auto* box = place(new TsScrollBox(form.get()), 250, 90, 120, 100, u"CTLEDIT");
    // 300 pixels of content in a box 100 high, so the scroll box has something to scroll.
    auto* tall = new ui::Panel(form.get());
    tall->SetParent(box);
    tall->SetBounds(0, 0, 60, 300);

    // The faces of the plain controls are their sections' colours.
    const struct {
        const char* what;
        ui::Control* control;
        TsCommonData* data;
        // 0 means that the colour is not compared; such a control only has to report itself
        // skinned.
        uint32_t face;
    } kinds[] = {
        {"button", button, button->SkinData(), kButtonColor}, {"panel", panel, panel->SkinData(), kEditColor},
        {"edit", edit, edit->SkinData(), 0},                {"check box", check, check->SkinData(), 0},
        {"combo box", combo, combo->SkinData(), 0},         {"scroll box", box, box->SkinData(), 0},
    };
    for (const auto& k : kinds) {
        // The cast to the base class comes before the conversion to an integer, because an LPARAM
        // carries no type and a derived object's address may differ from that of its base.
        SendAcMessageTo(k.control, scSkinLoaded, LPARAM(static_cast<SkinManager*>(&skin)));
        k.control->Invalidate();
    }
    Pump();
    // UpdateWindow paints the form's pending region at once; the Pump calls around it handle
    // queued messages, so the pixels are read after painting.
    UpdateWindow(form->Handle());
    Pump();
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.what);
        EXPECT_TRUE(k.data->Skinned());
        // Samples the middle column, 4 pixels above the centre: (50, 11) on the 100 x 30 button,
        // (50, 26) on the 100 x 60 panel.
        if (k.face)
            EXPECT_EQ(At(k.control, k.control->Width() / 2, k.control->Height() / 2 - 4), k.face);
    }
}

} // namespace
} // namespace skin
