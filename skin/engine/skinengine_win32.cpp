/*
 * Starts the engine's units in a fixed order and shuts them down again, the skin manager unit
 * being last up and first down.
 */
#include "skin/engine/skinengine.h"

#include "skin/engine/glow.h"
#include "skin/engine/gradient.h"
#include "skin/engine/graphutils.h"
#include "skin/engine/pnggraphic.h"
#include "skin/engine/tsskinmanager.h"

namespace skin {

void InitSkinEngine()
{
    InitGraphUtils();
    BindGradientFill();
    RegisterPngFormat();
    InitSkinManagerUnit();
}

void DoneSkinEngine()
{
    DoneSkinManagerUnit();
    DoneGraphUtils();
    ReleaseGradientFill();
    UnregisterPngFormat();
    // Glow windows go with the engine.
    ClearGlowEffects();
}

} // namespace skin
