/*
 * Keeps one process-wide copy of the hook table, empty until SetControlHooks replaces it whole;
 * the tests check their hook for null before calling it and answer false without one.
 */
#include "skin/engine/painting/controlhooks.h"

namespace skin {

namespace {
SkinnedControlHooks g_hooks;
}

const SkinnedControlHooks& ControlHooks() { return g_hooks; }
void SetControlHooks(const SkinnedControlHooks& hooks) { g_hooks = hooks; }

bool IsSkinnedLabel(ui::Control* control) { return g_hooks.IsSkinnedLabel && g_hooks.IsSkinnedLabel(control); }
bool SpeedButtonMouseAbove(ui::Control* control)
{
    return g_hooks.SpeedButtonMouseAbove && g_hooks.SpeedButtonMouseAbove(control);
}
bool IsSkinnedScrollBox(ui::Control* control) { return g_hooks.IsScrollBox && g_hooks.IsScrollBox(control); }

} // namespace skin
