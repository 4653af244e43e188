// The provider's handlers of the form's size, activation and showing while skinned: what each
// change marks for the next non-client paint, and the show animation that keeps a form out of sight
// until it is laid out and then fades it in.
#include "skin/engine/data/effects.h"
#include "skin/engine/painting/formutils.h"
#include "skin/engine/data/skintables.h"
#include "skin/windows/form/borderform.h"
#include "skin/windows/form/ctrladapter.h"
#include "skin/windows/wrappers/scrollwnd.h"
#include "skin/windows/form/skinprovider.h"
#include "skin/windows/form/sysmenu.h"

#include <vector>

namespace skin {

namespace {

// The mask's image size, or (0, 0) when the mask is not there.
SIZE MaskImageSize(SkinManager* manager, int mask)
{
    if (!manager || !manager->IsValidImgIndex(mask))
        return SIZE{0, 0};
    const MaskData& m = manager->Mask(mask);
    return SIZE{MaskImageWidth(m), MaskStateHeight(m)};
}

void InvalidateCorner(HWND h, const RECT& client, SIZE size, bool erase)
{
    if (size.cx <= 0 || size.cy <= 0)
        return;
    const RECT r{client.right - size.cx, client.bottom - size.cy, client.right, client.bottom};
    InvalidateRect(h, &r, erase ? TRUE : FALSE);
}

} // namespace

const TacFormAnimation* TsSkinProvider::ShowAnimation() const
{
    SkinManager* manager = FCommonData->GetSkinManager();
    const TacAnimEffects* effects = manager ? manager->AnimEffects() : nullptr;
    if (!effects || !Form)
        return nullptr;
    const ui::FormBorderStyle style = Form->BorderStyle();
    const TacFormAnimation* a = style == ui::bsSingle || style == ui::bsSizeable
                                    ? static_cast<const TacFormAnimation*>(effects->FormShow.get())
                                    : effects->DialogShow.get();
    return a && a->Active ? a : nullptr;
}

void TsSkinProvider::UpdateMenuOnce()
{
    if (!MenusInitialized) {
        UpdateMenu();
        MenusInitialized = true;
    }
}

void TsSkinProvider::SizeMessage(ui::Message& message)
{
    HWND h = Form->HandleIfAllocated();
    SkinManager* manager = FCommonData->GetSkinManager();
    const FormFrame f = Frame();
    const RECT last = LastClientRect;
    const RECT now{0, 0, f.ClientWidth, f.ClientHeight};
    const bool shrank = now.right < last.right || now.bottom < last.bottom;
    const bool grew = now.right > last.right || now.bottom > last.bottom;
    const bool needsCache = FCommonData->NeedsCachePaint();
    if (h && manager) {
        // The grip moves with the corner: where it was (or now is) must be painted again.
        if (GripShowing()) {
            const SIZE grip = MaskImageSize(
                manager, manager->GetMaskIndex(manager->GetConstData().IndexGLobalInfo, u"GLOBALINFO", u"GRIPIMAGE"));
            if (grew && !needsCache && last.right > 0)
                InvalidateCorner(h, last, grip, true);
            if (shrank)
                InvalidateCorner(h, now, grip, !needsCache);
        }
        // Pictures anchored at the right of the client area and gradients depend on its size.
        if (shrank || last.right == 0) {
            for (core::StringView name : {core::StringView(u"IMGTOPRIGHT"), core::StringView(u"IMGBTMRIGHT")})
                InvalidateCorner(h, last,
                                 MaskImageSize(manager, manager->GetMaskIndex(FCommonData->SkinIndex,
                                                                               FCommonData->SkinSection(), name)),
                                 !needsCache);
            const SectionData* s = FCommonData->Section();
            if (s && s->GradientPercent > 0)
                InvalidateRect(h, nullptr, TRUE);
        }
    }
    LastClientRect = now;
    CallOld(message);
    if (Engine().FormAnimationActive)
        return;
    if (h && IsWindowVisible(h)) {
        const bool hadCache = FCommonData->CacheBmp() && !FCommonData->CacheBmp()->Empty();
        if (!CacheSizeChanged() || (IsIconic(h) && DwmCompositionActive())) {
            // The image still fits the window: only what depends on the client's size changes.
            if (IsMDIFrame() && needsCache)
                SendMessageW(h, WM_NCPAINT, 0, 0);
            // The frame's line was marked by the MDI handling already.
            if (IsMDIChildForm() && message.WParam == SIZE_MAXIMIZED)
                RedrawWindow(h, nullptr, nullptr, RDW_FRAME | RDW_ALLCHILDREN | RDW_INVALIDATE);
        } else {
            RgnChanged = true;
            FCommonData->BGChanged = true;
            FLinesCount = -1;
            // The strips are stored again by the next image; their memory is kept for it, since a
            // live resize sizes the form many times a second.
            m_titleBGStale = true;
            if (FDrawNonClientArea)
                SendMessageW(h, WM_NCPAINT, 0, 0);
            // The window class asks for no redraw on sizing, so a client that shrank keeps its
            // pixels; drawn from an image, a stretched texture or border parts reaching into the
            // client move everywhere, and the whole client is painted again from the new image.
            if ((!hadCache || (shrank && needsCache)) && !DwmCompositionActive())
                InvalidateRect(h, nullptr, FALSE);
        }
    } else {
        FCommonData->BGChanged = true;
        m_titleBGStale = true;
    }
    UpdateExBordersPos(true, 255);
}

void TsSkinProvider::ActivateMessage(ui::Message& message)
{
    HWND h = Form->HandleIfAllocated();
    CallOld(message);
    if (!h || !Form->Showing())
        return;
    if (!ListSW && FDrawNonClientArea)
        UpdateFormScrollWrapper(ListSW);
    if (Form->HasState(core::csLoading))
        return;
    FLinesCount = -1;
    if (TsSkinProvider* main = ProviderState().MainMDIProvider; IsMDIChildForm() && main && main != this && main->Form) {
        for (int i = 0; i < main->Form->MDIChildCount(); ++i) {
            ui::Form* child = main->Form->MDIChildren(i);
            if (child != Form && child->HandleAllocated() && IsWindowVisible(child->HandleIfAllocated()))
                SendMessageW(child->HandleIfAllocated(), WM_NCPAINT, 0, 0);
        }
        main->FCommonData->BGChanged = true;
    }
    if (SkinManager* manager = FCommonData->GetSkinManager(); manager && !manager->Designing())
        InitMenuItems(FCommonData->Skinned());
    if (SystemMenu)
        SystemMenu->UpdateItems(false);
    // A borderless form has no frame paint that would tell its children the image is up to date.
    if (Form->BorderStyle() == ui::bsNone)
        NotifyChildControls(Form);
}

void TsSkinProvider::VisibleMessage(ui::Message& message)
{
    HWND h = Form->HandleIfAllocated();
    // The class library shows the window inside this notification, before it reports the form
    // as showing (that report comes only after the first paint under some systems): the animation
    // has to be set up here, while the window is about to show, not when it already has.
    if (message.WParam != 1 || !h || !FCommonData->BGChanged || !FDrawNonClientArea || !Form->Visible() ||
        IsWindowVisible(h)) {
        CallOld(message);
        return;
    }
    SkinManager* manager = FCommonData->GetSkinManager();
    InitMenuItems(FCommonData->Skinned());
    if (Adapter)
        Adapter->AddAllItems(Form);
    const TacFormAnimation* animation = ShowAnimation();
    fAnimating = animation && !IsMDIChildForm() && !Form->Parent();
    bool layered = false;
    std::vector<HWND> silenced;
    if (fAnimating) {
        FCommonData->FUpdating = true;
        FInAnimation = true;
        layered = SetLayeredForAnimation(h, true);
        if (layered) {
            ApplyFormRgn(false);
            RgnChanging = false;
        }
        // The children draw nothing until the picture the fade shows has been taken.
        for (int i = 0; i < Form->ControlCount(); ++i)
            if (auto* w = dynamic_cast<ui::WinControl*>(Form->Controls(i)); w && w->Visible() && w->HandleAllocated()) {
                w->Perform(WM_SETREDRAW, 0, 0);
                silenced.push_back(w->HandleIfAllocated());
            }
    } else {
        FCommonData->FUpdating = false;
    }
    if (manager)
        UpdateExtBorders(manager->ExtendedBorders());
    CallOld(message);
    UpdateFormScrollWrapper(ListSW);
    if (fAnimating) {
        for (HWND child : silenced)
            if (IsWindow(child))
                SendMessageW(child, WM_SETREDRAW, 1, 0);
        if (layered) {
            // Out of the layered mode while hidden, so that nothing flashes; the fade draws the form
            // from its image and shows it at its end.
            SetLayeredForAnimation(h, false);
            SetWindowLongPtrW(h, GWL_STYLE, GetWindowLongPtrW(h, GWL_STYLE) | WS_VISIBLE);
        }
        fAnimating = false;
        FadeInForm(Form, animation->Time);
        ApplyFormRgn(false);
        FInAnimation = false;
        RedrawWindow(h, nullptr, nullptr,
                     RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_INVALIDATE |
                         (FCommonData->NeedsCachePaint() ? RDW_NOERASE : RDW_ERASE));
        RgnChanging = false;
    }
    if (TsSkinProvider* main = ProviderState().MainMDIProvider; IsMDIChildForm() && IsZoomed(h) && main && main != this)
        main->RepaintMenu();
}

} // namespace skin
