// The window skinning's start-up: the wrappers, the skinned menus, the dialog skinning and the
// speed-button handler, each registered with what it plugs into, in that order; the reverse takes
// them off again. It stands above every part it starts.
#pragma once

namespace skin {

// Binds the functions the wrappers use, registers the wrapper classes by name, installs the menu
// painter, the dialog skinning's hooks and the speed-button handler's factory.
void InitWindowSkinning();
// Undoes InitWindowSkinning: frees the page wrappers, releases the libraries and forgets the
// functions, classes, hooks and factories.
void DoneWindowSkinning();

} // namespace skin
