/*
 * Switches window skinning on and off as a pair: InitWindowSkinning starts with the window
 * wrappers and then adds the menu painter, dialogs, speed buttons and further wrapper classes,
 * while DoneWindowSkinning takes the dialogs down first and the window wrappers last.
 */
#include "skin/windows/windowskinning.h"

#include "skin/windows/ctrladapter.h"
#include "skin/windows/dialogskin.h"
#include "skin/windows/mainwnd.h"
#include "skin/windows/skinmenus.h"
#include "skin/windows/speedbtnhandler.h"
#include "skin/windows/tabwnd.h"
#include "skin/windows/toolbarvclwnd.h"
#include "skin/windows/virtualtreewnd.h"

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
    FreePageWrappers();
    RemoveMenuPainter();
    SetSpeedButtonHandlerFactory(nullptr);
    DoneWindowWrappers();
}

} // namespace skin
