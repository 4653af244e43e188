// Start-up and shut-down of the skinned controls.
#include "skin/controls/glyphs.h"
#include "skin/controls/label.h"
#include "skin/controls/scrollbox.h"
#include "skin/controls/speedbutton.h"
#include "skin/controls/properties.h"
#include "skin/controls/skinned.h"
#include "skin/controls/splitter.h"
#include "skin/engine/painting/controlhooks.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/manager/skinengine.h"
#include "skin/windows/wrappers/mainwnd.h"
#include "skin/windows/startup/windowskinning.h"

namespace skin {

namespace {

// Every windowed child is walked into by the skin broadcasts.
bool NoSkip(ui::WinControl*) { return false; }
void IgnoreActivation(bool) {}
bool IsSkinnedSplitter(ui::Control* control) { return dynamic_cast<TsSplitter*>(control) != nullptr; }

// What the form skinning asks of the skinned controls.
bool IsLabel(ui::Control* control) { return dynamic_cast<TsCustomLabel*>(control) != nullptr; }
// The cast gives null for a control of another class, and the skin data is tested before it is
// read, so a control of either kind gets a plain false when there is nothing to report.
bool MouseAboveSpeedButton(ui::Control* control)
{
    auto* button = dynamic_cast<TsSpeedButton*>(control);
    return button && button->SkinData() && button->SkinData()->FMouseAbove;
}
bool IsScrollBox(ui::Control* control) { return dynamic_cast<TsScrollBox*>(control) != nullptr; }
bool AutoWheel(ui::Control* control)
{
    auto* box = dynamic_cast<TsScrollBox*>(control);
    return box && box->AutoMouseWheel();
}
// The scroll box's own wheel handling is protected: reached through a member pointer.
struct ScrollBoxWheel : TsScrollBox {
    using TsScrollBox::DoMouseWheel;
};
// False for a control that is not a scroll box; otherwise the box's own answer to the wheel step,
// with the message's key word turned into a shift state first.
bool ScrollBoxWheelAnswer(ui::Control* control, WORD keys, int delta, POINT screen)
{
    auto* box = dynamic_cast<TsScrollBox*>(control);
    if (!box)
        return false;
    // Naming the method through ScrollBoxWheel passes the access check, yet the pointer's type
    // still belongs to TsScrollBox, where the method is declared. It can therefore be applied to a
    // plain scroll box, and no object is ever cast to ScrollBoxWheel.
    bool (TsScrollBox::*wheel)(ui::ShiftState, int, POINT) = &ScrollBoxWheel::DoMouseWheel;
    return (box->*wheel)(ui::KeysToShiftState(keys), delta, screen);
}

} // namespace

void InitSkinControls()
{
    InitWindowSkinning();
    InitSkinEngine();
    SetSplitterTest(IsSkinnedSplitter);
    SkinnedControlHooks hooks;
    hooks.IsSkinnedLabel = IsLabel;
    hooks.SpeedButtonMouseAbove = MouseAboveSpeedButton;
    hooks.IsScrollBox = IsScrollBox;
    hooks.ScrollBoxAutoMouseWheel = AutoWheel;
    hooks.ScrollBoxMouseWheel = ScrollBoxWheelAnswer;
    // The hooks are gathered in a local set and handed over in one call, after the last field is
    // filled.
    SetControlHooks(hooks);
    InitSkinCommand();
    SetSkipsSkinBroadcastHook(NoSkip);
    SetSkinActivationHook(IgnoreActivation);
    RegisterSkinProperties();
    LoadButtonGlyphs();
}

// Takes the hooks away before the engine goes, then ends the engine and the window skinning in the
// reverse of their starting order.
void DoneSkinControls()
{
    SetSkipsSkinBroadcastHook(nullptr);
    SetSkinActivationHook(nullptr);
    SetControlHooks({});
    // From here ButtonGlyphs answers null; a later InitSkinControls would load the pictures
    // afresh.
    FreeButtonGlyphs();
    DoneSkinEngine();
    DoneWindowSkinning();
}

} // namespace skin
