/*
 * Starts the engine's units in a fixed order and takes them down again, with the message box
 * shower installed last and removed first, so that it is set only while the skin manager's unit is
 * up.
 */
#include "skin/engine/manager/skinengine.h"

#include "skin/engine/base/msgbox.h"
#include "skin/engine/base/system.h"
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
    SetMessageBoxShower(ShowEngineMessageBox);
}

void DoneSkinEngine()
{
    SetMessageBoxShower(nullptr);
    DoneSkinManagerUnit();
    DoneGraphUtils();
    ReleaseGradientFill();
    UnregisterPngFormat();
    // Glow windows go with the engine.
    ClearGlowEffects();
}

} // namespace skin
