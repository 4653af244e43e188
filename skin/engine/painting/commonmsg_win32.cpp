// The message handling that every skinned control shares: the answers to the skin command message
// and what focus, moves, sizes, visibility, enabling and the mouse change in the skin state.
#include "skin/engine/painting/commondata.h"
#include "skin/engine/painting/controlhooks.h"
#include "skin/engine/painting/formutils.h"
#include "skin/engine/painting/glow.h"

#include "skin/engine/base/utils.h"
#include "ui/edit.h"
#include "ui/label.h"

#include <uxtheme.h>

namespace skin {

namespace {

// Skin messages carry their manager in LParam. Comparing it keeps a control from reacting to the
// skin of a manager that it does not use.
bool ManagerMatches(TsCommonData* data, LPARAM lparam)
{
    return LPARAM(data->GetSkinManager()) == lparam;
}

// Gives an edit the system colours back, except where a custom flag protects the colour or the
// font. RDW_FRAME makes the border repaint too, as it lies outside the client area.
void EditStandardColors(TsCommonData* data, ui::Control* owner)
{
    if (!data->CustomColor())
        owner->SetColor(ui::clWindow);
    if (!data->CustomFont())
        owner->Font().SetColor(ui::clWindowText);
    if (auto* w = dynamic_cast<ui::WinControl*>(owner); w && w->HandleAllocated())
        RedrawWindow(w->HandleIfAllocated(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
}

// Mixes the three colour channels one by one; the top byte is taken over from p.
uint32_t BlendByTransparency(int t, uint32_t p, uint32_t s)
{
    uint32_t result = p & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        int pc = int((p >> shift) & 0xFF), sc = int((s >> shift) & 0xFF);
        result |= uint32_t(ClampByte((t * (pc - sc) + 256 * sc) >> 8)) << shift;
    }
    return result;
}

// The answer to sub-code 21.
LRESULT BgColorAnswer(TsCommonData* data)
{
    // The caller must have checked that there is an owner, as it is used here without a test.
    ui::Control* owner = data->OwnerControl();
    const SectionData* s = data->Section();
    if (!data->Skinned() || !s)
        return LRESULT(ui::ColorToRGB(owner->GetColor()));
    if (s->Transparency == 0)
        return LRESULT(s->Color);
    ui::WinControl* parent = owner->Parent();
    // A fully transparent control passes the question to its parent, which may pass it on in the
    // same way, so the first parent that is not fully transparent supplies the colour. An answer
    // equal to the mask key colour means that none is known, and the parent's own Color stands in.
    if (s->Transparency == 100) {
        if (!parent)
            return LRESULT(ui::ColorToRGB(owner->GetColor()));
        uint32_t answer = parent->HandleAllocated()
                              ? uint32_t(SendMessageW(parent->HandleIfAllocated(), SM_SKINCMD, SkinWParam(scGetBgColor), 0))
                              : uint32_t(SendAcCode(parent, scGetBgColor));
        return LRESULT(answer == MaskKeyColor ? parent->GetColor() : answer);
    }
    uint32_t p = parent ? uint32_t(SendAcCode(parent, scGetBgColor)) : ui::ColorToRGB(owner->GetColor());
    return LRESULT(BlendByTransparency(s->Transparency, p, s->Color));
}

} // namespace

// True means that the query is answered and Result is set. False lets the caller go on with the
// message, even where the state has been changed here. Apart from the colour query, which is
// skipped without an owner, the state can be updated for an owner that is not a control.
bool HandleSkinCommand(ui::Message& message, TsCommonData* data)
{
    if (!data || message.Msg != SM_SKINCMD)
        return false;
    ui::Control* owner = data->OwnerControl();
    int flag = FlagOf(message.WParam);
    switch (SubCodeOf(message.WParam)) {
    case scSkinLoaded:
        if (ManagerMatches(data, message.LParam)) {
            data->UpdateIndexes();
            data->UpdateCtrlState(false);
        }
        return false;
    case scSkinRemoved:
        if (ManagerMatches(data, message.LParam)) {
            // A manager that is going away must not stay referenced, or later calls would reach a
            // dead object. This is done after the match, which still needs the pointer.
            if (data->FSkinManager && data->FSkinManager->Destroying())
                data->FSkinManager = nullptr;
            data->BorderIndex = data->SkinIndex = data->Texture = data->HotTexture = -1;
            // The state counts as updating from here on, until a refresh from the manager clears
            // the flag again.
            data->FUpdating = true;
            data->EmptyCacheBmp();
            // The edit test comes first because an edit is a windowed control too and would
            // otherwise end up in the branch for containers. That branch resets the font colour of
            // the labels placed directly on the control.
            if (dynamic_cast<ui::Edit*>(owner)) {
                EditStandardColors(data, owner);
            } else if (auto* w = dynamic_cast<ui::WinControl*>(owner)) {
                for (int i = 0; i < w->ControlCount(); ++i)
                    if (auto* label = dynamic_cast<ui::Label*>(w->Controls(i)))
                        label->Font().SetColor(ui::clWindowText);
            }
        }
        return false;
    case scSkinRefresh:
        if (ManagerMatches(data, message.LParam)) {
            data->BGChanged = true;
            data->SetUpdating(false);
            // The skin may have changed, so an edit gets the new section's colours. Skinned has
            // checked the index, which is why the section is used without a null test.
            if (data->Skinned() && dynamic_cast<ui::Edit*>(owner)) {
                const SectionData* s = data->Section();
                if (!data->CustomColor())
                    owner->SetColor(s->Color);
                if (!data->CustomFont())
                    owner->Font().SetColor(s->FontColor[0]);
                if (auto* w = static_cast<ui::WinControl*>(owner); w->HandleAllocated())
                    RedrawWindow(w->HandleIfAllocated(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
            }
            data->UpdateCtrlState(false);
        }
        return false;
    case scIsSkinAware:
        message.Result = 1;
        return true;
    case scSetUpdating:
        data->FUpdating = flag == 1;
        return false;
    case scSetUrgentPainting:
        data->UrgentPainting = flag == 1;
        return false;
    case scIsUpdating:
        // A stale background counts as updating. A child that asks through GetUpdating thus waits
        // until this control's picture is current.
        message.Result = (data->BGChanged || data->FUpdating) ? 1 : 0;
        return true;
    case scIsHalfVisible:
        message.Result = data->HalfVisible ? 1 : 0;
        return true;
    case scParentBgChanged:
        // An opaque control hides its parent, so a change there does not concern it.
        if (data->IsTransparent() && flag == 1)
            data->BGChanged = true;
        return false;
    case scSectionChanged:
        // The stored name is upper-cased for the comparison and the engine's name is not, so
        // UpdatedSectionName has to be in upper case to match.
        if (core::UpperCase(data->SkinSection()) == Engine().UpdatedSectionName)
            data->Invalidate();
        return false;
    case scBgChanged:
        data->BGChanged = true;
        return false;
    case scIsTextured: {
        const SectionData* s = data->Section();
        if (!s)
            return false;
        // With full transparency the parent's texture is what shows, so the parent is asked.
        // Otherwise a gradient or image of its own makes the control textured, and so does a need
        // to repaint after a move.
        if (s->Transparency == 100 && owner && owner->Parent())
            message.Result = data->ParentTextured() ? 1 : 0;
        else
            message.Result = (s->GradientPercent + s->ImagePercent > 0 || data->RepaintIfMoved()) ? 1 : 0;
        return true;
    }
    case scMoved: {
        bool x = data->RepaintIfMoved();
        // A mark that is already set is kept: a move that changes nothing must not hide an earlier
        // change.
        data->BGChanged = data->BGChanged || x;
        if (auto* w = dynamic_cast<ui::WinControl*>(owner)) {
            if (flag == 1 && w->HandleAllocated())
                RedrawWindow(w->HandleIfAllocated(), nullptr, nullptr,
                             RDW_INVALIDATE | RDW_NOINTERNALPAINT | RDW_NOERASE | RDW_ALLCHILDREN);
            // Children hear of the move only if it affects this control's picture. They get it
            // without the flag, so they mark their backgrounds stale but do not redraw themselves;
            // the redraw above already covers all children.
            if (x)
                for (int i = 0; i < w->ControlCount(); ++i)
                    if (!IsDestroying(w->Controls(i)))
                        SendAcMessageTo(w->Controls(i), scMoved, 0, 0);
        }
        return false;
    }
    case scGetBgColor:
        if (!owner)
            return false;
        message.Result = BgColorAnswer(data);
        return true;
    case scSetHalfVisible:
        data->HalfVisible = true;
        return false;
    case scGetSkinIndex:
        // Raised by one, so that an unskinned control with index -1 gives 0, the same as a window
        // that does not answer. ParentFontIndex takes the one off again.
        message.Result = data->SkinIndex + 1;
        return true;
    case scGetBackground:
        // The answer is written into the query itself. The asker looks at its BgType, not at the
        // message result or the returned value.
        if (message.LParam)
            data->GetBgInfo(*reinterpret_cast<TacBGQuery*>(message.LParam), 0, nullptr);
        return false;
    case scCtrlSkinState:
        // The same sub-code has two uses: with LParam 1 it recomputes the state here and in the
        // children, otherwise it reads the bits.
        if (message.LParam == 1)
            data->UpdateCtrlState(true);
        else
            message.Result = data->CtrlSkinState;
        return true;
    case scGetApplication:
        message.Result = ApplicationAnswer();
        return false;
    default:
        return false;
    }
}

// Keeps the skin state in step with ordinary window messages. It returns true only for an answered
// skin command and for WM_UPDATEUISTATE on a skinned control; everything else returns false, so
// that the control's normal handling still follows.
bool HandleCommonMessage(ui::Message& message, TsCommonData* data)
{
    if (!data)
        return false;
    if (message.Msg == SM_SKINCMD)
        return HandleSkinCommand(message, data);
    ui::Control* owner = data->OwnerControl();
    auto* windowed = dynamic_cast<ui::WinControl*>(owner);
    switch (message.Msg) {
    case WM_MOVE:
        if (data->RepaintIfMoved()) {
            data->BGChanged = true;
            // Flag 1 asks for a redraw and lets the move reach the children. The glow is a
            // separate window that would stay at the old place, so it is removed.
            if (owner)
                owner->Perform(SM_SKINCMD, SkinWParam(scMoved, 1), 0);
            RemoveGlowEffect(data->GlowID, data);
            data->GlowID = -1;
        }
        break;
    case WM_SIZE:
        if (data->Skinned()) {
            data->BGChanged = true;
            const SectionData* s = data->Section();
            // The class library has no anchors: every child keeps its place from the top left, so
            // every child lies over another part of the gradient now.
            if (windowed && s && s->GradientPercent > 0)
                for (int i = 0; i < windowed->ControlCount(); ++i) {
                    ui::Control* child = windowed->Controls(i);
                    if (!IsDestroying(child))
                        child->Perform(SM_SKINCMD, SkinWParam(scMoved, 1), 0);
                }
            RemoveGlowEffect(data->GlowID, data);
            data->GlowID = -1;
        }
        break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        // Focus is recorded only for controls that can be reached with the Tab key. IsHotOrFocused
        // asks the window itself for the rest.
        if (windowed && windowed->CanFocus() && windowed->TabStop()) {
            data->BGChanged = true;
            data->FFocused = message.Msg == WM_SETFOCUS;
            // An edit that loses the focus because it is being hidden is not redrawn.
            if (IsEditKind(data->COC) && windowed->HandleAllocated() &&
                (message.Msg == WM_SETFOCUS || windowed->Visible()))
                RedrawWindow(windowed->HandleIfAllocated(), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
        }
        break;
    case WM_FONTCHANGE:
    case ui::CM_ENABLEDCHANGED:
        // Both flags start afresh, so a control that was disabled under the mouse does not still
        // look hot when it is enabled again.
        data->FMouseAbove = false;
        data->FFocused = false;
        if (owner && !owner->Enabled() && data->GlowID != -1) {
            RemoveGlowEffect(data->GlowID, data);
            data->GlowID = -1;
        }
        break;
    case WM_UPDATEUISTATE:
        if (data->Skinned())
            return true;
        // Unskinned, the control draws in the system's visual style again.
        if (windowed && windowed->HandleAllocated() && SetWindowThemeAvailable() && IsAppThemed())
            SetWindowThemeOf(windowed->HandleIfAllocated(), nullptr, nullptr);
        break;
    // WM_CONTEXTMENU needs no branch: the class library gives only forms a popup menu, and a skinned
    // form's provider hands its menus to the menu painter itself.
    case WM_PARENTNOTIFY:
        if (windowed && LOWORD(message.WParam) == WM_CREATE)
            NotifyFormOfControl(owner);
        break;
    case ui::CM_VISIBLECHANGED:
        // A hidden control gives up its cache pixels. The bitmap object remains, so this test also
        // holds when the control is shown again, and the picture is then marked for rebuilding.
        if (data->CacheBmp()) {
            if (message.WParam == 0) {
                data->EmptyCacheBmp();
            } else {
                data->SetUpdating(false);
                data->BGChanged = true;
            }
        }
        break;
    case ui::CM_MOUSEENTER: {
        if (IsDesigning(owner))
            break;
        SkinManager* manager = windowed ? DefaultManager() : nullptr;
        // Speed buttons on this control that still believe the mouse is over them are told that it
        // left. The child named in LParam is skipped.
        if (manager)
            for (int i = 0; i < windowed->ControlCount(); ++i) {
                ui::Control* child = windowed->Controls(i);
                if (child != owner && LPARAM(child) != message.LParam && SpeedButtonMouseAbove(child))
                    child->Perform(ui::CM_MOUSELEAVE, 0, 0);
            }
        // This must precede UpdateGlow, which removes the glow instead of showing it while
        // FMouseAbove is false.
        if (!IsNoHotKind(data->COC))
            data->FMouseAbove = true;
        if (!manager)
            break;
        // The manager tells the window that had the mouse (a wrapped button drawn hot) that it left.
        if (windowed->HandleAllocated())
            manager->SetActiveControl(windowed->HandleIfAllocated());
        // Kinds 92 to 94 get no glow here, even if IsNoGlowKind does not list them. The same test
        // guards the removal when the mouse leaves.
        if (!IsNoGlowKind(data->COC) && (data->COC < 92 || data->COC > 94))
            data->UpdateGlow(false, nullptr);
        if (IsEditKind(data->COC) && windowed->HandleAllocated()) {
            data->BGChanged = true;
            // RDW_UPDATENOW repaints the edit before the call returns, so the hot look appears
            // without waiting for the next paint message.
            RedrawWindow(windowed->HandleIfAllocated(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_FRAME);
        }
        break;
    }
    case ui::CM_MOUSELEAVE:
        if (IsDesigning(owner))
            break;
        // The flag is cleared before the redraw below, so that the edit is painted in its normal
        // state.
        if (!IsNoHotKind(data->COC))
            data->FMouseAbove = false;
        if (!IsNoGlowKind(data->COC) && (data->COC < 92 || data->COC > 94)) {
            // Every glow goes; the control's identifier goes with its own, so that it never names a
            // slot that another glow takes later.
            ClearGlowEffects();
            data->GlowID = -1;
        }
        if (windowed && owner->Visible() && IsEditKind(data->COC) && DefaultManager() && windowed->HandleAllocated()) {
            data->BGChanged = true;
            RedrawWindow(windowed->HandleIfAllocated(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_FRAME);
        }
        break;
    default:
        break;
    }
    return false;
}

} // namespace skin
