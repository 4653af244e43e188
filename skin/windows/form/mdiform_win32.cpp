// The MDI side of a skinned frame's provider.
#include "skin/windows/form/mdiform.h"

#include "skin/engine/data/command.h"
#include "skin/windows/form/mdiwnd.h"
#include "skin/windows/form/skinprovider.h"
#include "ui/form.h"

namespace skin {

// The provider is kept even when it has no form; FForm then stays null, and wrapping the client or
// sending to a child becomes a no-op.
TsMDIForm::TsMDIForm(TsSkinProvider* owner) : SkinProvider(owner)
{
    if (owner && owner->Form) {
        FForm = owner->Form;
        FForm->HandleNeeded();
    }
}

TsMDIForm::~TsMDIForm() { DestroyScrolls(); }

void TsMDIForm::ConnectToClient()
{
    if ((SkinProvider && IsDesigning(SkinProvider)) || ListSW)
        return;
    RefreshMDIScrolls();
}

void TsMDIForm::RefreshMDIScrolls()
{
    if (m_connecting)
        return;
    // The old wrapper goes before the conditions are tested, so a refresh while the frame is
    // unskinned or has no client window leaves ListSW empty.
    DestroyScrolls();
    if (!SkinProvider || !FForm || !SkinProvider->SkinData()->Skinned(false) || !FForm->ClientHandle())
        return;
    m_connecting = true;
    // Clears the flag on every way out, an exception included. ListSW is still null while the
    // wrapper is being made, so ConnectToClient's own test would let a nested call through; only
    // m_connecting stops it.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{m_connecting};
    // Its own skin data: the provider's is the form's, whose cache is the whole form image.
    auto wrapper = TacMainWnd::Create<TacMDIWnd>(FForm->ClientHandle(), nullptr,
                                                 SkinProvider->SkinData()->GetSkinManager(), u"CHECKBOX", true);
    // Until these fields are set, MDISkinned() is false and the wrapper leaves erasing and frame
    // painting to the base class.
    wrapper->FForm = FForm;
    wrapper->MDISkinData = SkinProvider->SkinData();
    wrapper->SkinProvider = SkinProvider;
    ListSW = std::move(wrapper);
}

void TsMDIForm::DestroyScrolls() { ListSW.reset(); }

void TsMDIForm::UpdateMDIIconItem()
{
    if (SkinProvider)
        SkinProvider->RepaintMenu();
}

void TsMDIForm::SendToActiveChild(WPARAM command)
{
    ui::Form* child = FForm ? FForm->ActiveMDIChild() : nullptr;
    // The send is synchronous, and SC_CLOSE may destroy the child before it returns, so child must
    // not be used afterwards.
    if (child && child->HandleAllocated())
        SendMessageW(child->HandleIfAllocated(), WM_SYSCOMMAND, command, 0);
}

void RefreshMDIParentFrame(bool redraw)
{
    TsSkinProvider* main = ProviderState().MainMDIProvider;
    if (!main || !main->Form || !main->Form->HandleAllocated())
        return;
    TsCommonData* data = main->SkinData();
    data->BeginUpdate();
    if (main->MDIForm)
        main->MDIForm->UpdateMDIIconItem();
    // Must be set before the redraws below: PaintMDIArea rebuilds the form image only when it is
    // absent or BGChanged is set.
    data->BGChanged = true;
    main->MenuChanged = true;
    main->FLinesCount = -1;
    data->EndUpdate();
    // With redraw the client is painted before the call returns; otherwise it waits for the
    // message loop.
    if (HWND client = main->Form->ClientHandle())
        RedrawWindow(client, nullptr, nullptr,
                     RDW_FRAME | RDW_INTERNALPAINT | RDW_ERASE | RDW_INVALIDATE | (redraw ? RDW_UPDATENOW : 0));
    RedrawWindow(main->Form->HandleIfAllocated(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
    if (redraw && main->BorderForm())
        main->UpdateExBordersPos(true, 255);
}

} // namespace skin
