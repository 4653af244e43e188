#include "skin/engine/manager/skinengine.h"

#include "skin/engine/painting/glow.h"
#include "skin/engine/data/gradient.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/pnggraphic.h"
#include "skin/engine/manager/tsskinmanager.h"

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
