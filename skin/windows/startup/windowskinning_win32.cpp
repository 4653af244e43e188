/*
 * Turns the window skinning on and off as a whole by calling each part's own registration, with
 * the wrapper functions bound first and released last.
 */
#include "skin/windows/startup/windowskinning.h"

#include "skin/windows/form/ctrladapter.h"
#include "skin/windows/dialogs/dialogskin.h"
#include "skin/windows/wrappers/mainwnd.h"
#include "skin/windows/form/skinmenus.h"
#include "skin/windows/form/speedbtnhandler.h"
#include "skin/windows/wrappers/tabwnd.h"
#include "skin/windows/wrappers/toolbarvclwnd.h"
#include "skin/windows/wrappers/virtualtreewnd.h"

namespace skin {

void InitWindowSkinning()
{
    InitWindowWrappers();
    InstallMenuPainter();
    RegisterVirtualTreeWrapperClass();
    InitDialogSkinning();
    RegisterSpeedButtonHandler();
    RegisterWrapperClass(u"TacToolBarVCLWnd", MakeWrapperOf<TacToolBarVCLWnd>);
}

void DoneWindowSkinning()
{
    DoneDialogSkinning();
    // The page wrappers must go while the wrapper functions are still bound; DoneWindowWrappers
    // drops those at the end.
    FreePageWrappers();
    RemoveMenuPainter();
    SetSpeedButtonHandlerFactory(nullptr);
    DoneWindowWrappers();
}

} // namespace skin
