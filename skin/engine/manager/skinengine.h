// The skin engine's start-up and shutdown: the painters' system functions and pixel accessors,
// the gradient fill, the PNG picture format and the skin manager's unit, in that order, and back.
#pragma once

namespace skin {

// Binds the optional system functions, reads the system metrics, makes the shared pixel accessors
// and runs the skin manager's unit; DoneSkinEngine undoes it (and frees the glow windows). Both
// may be called again.
void InitSkinEngine();
void DoneSkinEngine();

} // namespace skin
