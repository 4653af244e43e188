// Tree-view and grid wrappers.
#include "skin/windows/wrappers/treewnd.h"

#include "skin/engine/painting/graphutils.h"
#include "skin/engine/data/skintables.h"
#include "skin/engine/base/utils.h"
#include "skin/windows/wrappers/sbutils.h"
#include "skin/windows/wrappers/wrapperkit.h"
#include "ui/color.h"
#include "ui/control.h"
#include "ui/propinfo.h"

namespace skin {

// ---- TacTreeViewWnd ----

void TacTreeViewWnd::SetTreeBkColor(uint32_t color)
{
    // Colours may be system constants such as clWindow, while the tree-view message expects a
    // plain RGB value, hence the conversion. Without a live window the call does nothing.
    if (CtrlHandle && IsWindow(CtrlHandle))
        SendMessageW(CtrlHandle, TVM_SETBKCOLOR, 0, LPARAM(ui::ColorToRGB(ui::Color(color))));
}

bool TacTreeViewWnd::OwnerDrawsItself() const
{
    // A tree without an owner control counts as not drawing itself, so acWndProc then fills the
    // background.
    ui::Control* owner = SkinData ? SkinData->OwnerControl() : nullptr;
    return owner && ui::HasProperty(owner, u"OnCustomDraw") &&
           ui::GetMethodProperty(owner, u"OnCustomDraw").Assigned();
}

void TacTreeViewWnd::SetSkinParams()
{
    // Set before the early returns, so the parameters count as applied even when no section is
    // found.
    ParamsChanged = true;
    // In dialog mode the tree keeps the plain window background, and the font colour is left
    // alone.
    if (DlgMode) {
        SetTreeBkColor(ui::clWindow);
        return;
    }
    const SectionData* s = SkinData ? SkinData->Section() : nullptr;
    if (!s)
        return;
    if (ui::Control* owner = SkinData->OwnerControl()) {
        // The font is written only when its colour differs, which spares the owner a needless
        // change. An owner with a custom font keeps its own colour.
        if (!SkinData->CustomFont() && owner->Font().FontColor() != ui::Color(s->HotFontColor[0]))
            owner->Font().SetColor(ui::Color(s->HotFontColor[0]));
        // Both sides are compared as RGB, so a system colour and a literal of the same value count
        // as equal and no message is sent.
        if (!SkinData->CustomColor() &&
            ui::ColorToRGB(ui::Color(s->HotColor)) != ui::ColorToRGB(owner->GetColor()))
            SetTreeBkColor(s->HotColor);
    } else {
        SetTreeBkColor(s->HotColor);
    }
}

// The earlier background is not remembered by this class: after the base has restored its part,
// the tree gets the window colour.
void TacTreeViewWnd::RestoreStdParams()
{
    TacEditWnd::RestoreStdParams();
    SetTreeBkColor(ui::clWindow);
}

void TacTreeViewWnd::acWndProc(ui::Message& message)
{
    // Only the erase of a live, skinned tree is handled below; everything else goes to the base.
    if (message.Msg != WM_ERASEBKGND || Destroyed || !SkinData || !SkinData->Skinned()) {
        TacEditWnd::acWndProc(message);
        if (message.Msg == WM_LBUTTONUP && !Destroyed)
            ReleaseCapture();
        return;
    }
    if (OwnerDrawsItself()) {
        message.Result = CallPrevWndProc(message);
        return;
    }
    if (RefreshUpdating(SkinData))
        return;
    UpdateGeometry();
    if (SkinData->BGChanged)
        PrepareWndCache(SkinData, CtrlHandle, DlgMode);
    HDC given = reinterpret_cast<HDC>(message.WParam);
    // The erase normally brings its own device context. One fetched here covers the whole window,
    // as the fill rectangle does, and must be released, while a given one belongs to the sender.
    HDC dc = given ? given : GetWindowDC(CtrlHandle);
    if (dc) {
        const SectionData* s = SkinData->Section();
        const ui::Color fill = DlgMode || !s ? ui::clWindow : ui::Color(s->HotColor);
        FillDCSolid(dc, RECT{0, 0, WndSize.cx, WndSize.cy}, fill);
        if (!given)
            ReleaseDC(CtrlHandle, dc);
    }
    message.Result = 0;
}

// ---- TacGridWnd ----

namespace {

constexpr uint32_t kClNone = 0x1FFFFFFF;
constexpr uint32_t kClBtnFace = 0xFF00000F;

// Gives null for a null object as well as for a missing property, so a caller can look up a nested
// object and test only the result.
core::Object* ObjectOf(core::Object* obj, core::StringView name)
{
    return obj && ui::HasProperty(obj, name) ? ui::GetObjectProperty(obj, name) : nullptr;
}

// Returns the stored number unconverted, which lets SavedGradient recognise the no-colour value. A
// missing property reads as 0.
uint32_t RawColor(core::Object* obj, core::StringView name)
{
    return obj && ui::HasProperty(obj, name) ? uint32_t(ui::GetOrdProperty(obj, name)) : 0;
}

// A gradient end saved; no colour is kept as the button face so that restoring gives a colour.
uint32_t SavedGradient(core::Object* look, core::StringView name)
{
    const uint32_t raw = RawColor(look, name);
    return raw == kClNone ? kClBtnFace : GetColorProp(look, name);
}

} // namespace

// Must run before SetSkinParams, or the skin's colours would be kept as the originals. Properties
// are looked up by name, since the grid classes differ in what they publish.
void TacGridWnd::SaveStdParams()
{
    TacEditWnd::SaveStdParams();
    ui::Control* owner = SkinData ? SkinData->OwnerControl() : nullptr;
    if (!owner)
        return;
    const bool hasLook = ui::HasProperty(owner, u"ControlLook");
    FixedColor = GetColorProp(owner, u"FixedColor");
    if (core::Object* font = ObjectOf(owner, u"TitleFont"))
        TitleFontColor = RawColor(font, u"Color");
    // Both fonts share one field. On a grid with a look the fixed font is read last and wins over
    // the title font, and RestoreStdParams writes that one value to both.
    if (core::Object* font = hasLook ? ObjectOf(owner, u"FixedFont") : nullptr)
        TitleFontColor = GetColorProp(font, u"Color");
    if (hasLook) {
        GridFixedLineColor = GetColorProp(owner, u"GridFixedLineColor");
        GridLineColor = GetColorProp(owner, u"GridLineColor");
    }
    // The property may exist and still hold no object, so the gradient needs this test besides
    // hasLook.
    if (core::Object* look = ObjectOf(owner, u"ControlLook")) {
        FixedGradientFrom = SavedGradient(look, u"FixedGradientFrom");
        FixedGradientTo = SavedGradient(look, u"FixedGradientTo");
    }
    if (hasLook) {
        SelectionColor = GetColorProp(owner, u"SelectionColor");
        SelectionTextColor = GetColorProp(owner, u"SelectionTextColor");
    }
    FooterColor = GetColorProp(owner, u"FooterColor");
    FooterCellColor = GetColorProp(owner, u"FooterCellColor");
    TitleColor = GetColorProp(owner, u"TitleColor");
    IndColor = GetColorProp(owner, u"IndicatorIconColor");
}

void TacGridWnd::SetSkinParams()
{
    // The base applies its parameters first, and the grid's own colours are then set on top.
    TacEditWnd::SetSkinParams();
    ui::Control* owner = SkinData ? SkinData->OwnerControl() : nullptr;
    skin::SkinManager* m = SkinData ? SkinData->GetSkinManager() : nullptr;
    if (!owner || !m)
        return;
    const bool hasLook = ui::HasProperty(owner, u"ControlLook");
    SetColorProp(owner, u"FixedColor", m->GlobalColor());
    if (core::Object* font = ObjectOf(owner, u"TitleFont"))
        SetColorProp(font, u"Color", m->GlobalFontColor());
    if (core::Object* font = hasLook ? ObjectOf(owner, u"FixedFont") : nullptr)
        SetColorProp(font, u"Color", m->GlobalFontColor());
    if (hasLook) {
        SetColorProp(owner, u"GridFixedLineColor", m->GetSkinData().BorderColor);
        // The line colour lies halfway between edit background and edit text: black text on white
        // gives a middle grey.
        SetColorProp(owner, u"GridLineColor", BlendColors(m->GetActiveEditColor(), m->GetActiveEditFontColor(), 0.5));
    }
    if (core::Object* look = ObjectOf(owner, u"ControlLook")) {
        SetColorProp(look, u"FixedGradientFrom", BlendColors(m->GlobalColor(), m->GetActiveEditColor(), 0.5));
        SetColorProp(look, u"FixedGradientTo", m->GlobalColor());
    }
    if (hasLook) {
        SetColorProp(owner, u"SelectionColor", m->GetHighLightColor());
        SetColorProp(owner, u"SelectionTextColor", m->GetHighLightFontColor());
    }
    // A skin without a global section leaves the footer and title colours as they are.
    const int global = m->GetConstData().IndexGLobalInfo;
    if (m->IsValidSkinIndex(global)) {
        const uint32_t c = m->Section(global).Color;
        SetColorProp(owner, u"FooterColor", c);
        SetColorProp(owner, u"FooterCellColor", c);
        SetColorProp(owner, u"TitleColor", c);
    }
    // The indicator colour comes from the wrapper's own section, not from the global one used for
    // footer and titles.
    if (const SectionData* s = SkinData->Section())
        SetColorProp(owner, u"IndicatorIconColor", s->FontColor[0]);
}

void TacGridWnd::RestoreStdParams()
{
    TacEditWnd::RestoreStdParams();
    ui::Control* owner = SkinData ? SkinData->OwnerControl() : nullptr;
    // An owner that is already being destroyed is left alone, as its property objects may be gone.
    if (!owner || IsDestroying(owner))
        return;
    // What was read only with a look is given back only with one: the others were never saved.
    const bool hasLook = ui::HasProperty(owner, u"ControlLook");
    SetColorProp(owner, u"FixedColor", FixedColor);
    SetColorProp(ObjectOf(owner, u"TitleFont"), u"Color", TitleFontColor);
    if (hasLook) {
        SetColorProp(ObjectOf(owner, u"FixedFont"), u"Color", TitleFontColor);
        SetColorProp(owner, u"GridFixedLineColor", GridFixedLineColor);
        SetColorProp(owner, u"GridLineColor", GridLineColor);
        SetColorProp(owner, u"SelectionColor", SelectionColor);
        SetColorProp(owner, u"SelectionTextColor", SelectionTextColor);
    }
    if (core::Object* look = ObjectOf(owner, u"ControlLook")) {
        SetColorProp(look, u"FixedGradientFrom", FixedGradientFrom);
        SetColorProp(look, u"FixedGradientTo", FixedGradientTo);
    }
    SetColorProp(owner, u"FooterColor", FooterColor);
    SetColorProp(owner, u"FooterCellColor", FooterCellColor);
    SetColorProp(owner, u"TitleColor", TitleColor);
    SetColorProp(owner, u"IndicatorIconColor", IndColor);
}

// Moves the origin inside the border and limits drawing to the area the scroll bars leave free.
// Both changes stay in the device context, so the caller has to save it before and restore it
// after.
void TacGridWnd::ClipToClient(HDC dc)
{
    ui::Bitmap* cache = SkinData ? SkinData->CacheBmp() : nullptr;
    POINT origin{};
    GetWindowOrgEx(dc, &origin);
    // Lowering the window origin shifts output right and down: with an edge of 2 and an origin of
    // 0, logical (0, 0) lands at (2, 2).
    SetWindowOrgEx(dc, origin.x - cxLeftEdge, origin.y - cxLeftEdge, nullptr);
    if (!cache)
        return;
    // Only visible bars take room. A cache of 200 by 100 with an edge of 2 and a vertical bar 17
    // thick leaves a clip of 179 by 96.
    const int vThick = sBarVert && sBarVert->fScrollVisible ? GetScrollMetric(*sBarVert, 1, false) : 0;
    const int hThick = sBarHorz && sBarHorz->fScrollVisible ? GetScrollMetric(*sBarHorz, 1, false) : 0;
    IntersectClipRect(dc, 0, 0, cache->Width() - 2 * cxLeftEdge - vThick, cache->Height() - 2 * cxLeftEdge - hThick);
}

void TacGridWnd::acWndProc(ui::Message& message)
{
    switch (message.Msg) {
    case WM_ERASEBKGND:
        // The update state is refreshed here even though nothing is erased; the message is then
        // answered as done, with or without a skin.
        if (SkinData)
            SkinData->FUpdating = SkinData->GetUpdating();
        message.Result = 1;
        return;
    case WM_VSCROLL: {
        const int code = LOWORD(message.WParam);
        ui::Control* owner = SkinData ? SkinData->OwnerControl() : nullptr;
        // A published "DataSource" marks the grid as data-bound. The position is written before
        // the base sees the message, so the grid finds it in place when it scrolls.
        if (owner && ui::HasProperty(owner, u"DataSource") && (code == SB_THUMBPOSITION || code == SB_THUMBTRACK)) {
            SCROLLINFO si{};
            si.cbSize = sizeof(si);
            si.fMask = SIF_ALL;
            if (GetScrollInfo(CtrlHandle, SB_VERT, &si)) {
                // A dropped thumb of a data-bound grid lands one past the track position.
                si.nPos = code == SB_THUMBPOSITION ? si.nTrackPos + 1 : si.nTrackPos;
                // Only the position is written back, leaving range and page untouched. With a
                // track position of 7, dragging stores 7 and dropping stores 8.
                si.fMask = SIF_POS;
                SetScrollInfo(CtrlHandle, SB_VERT, &si, FALSE);
            }
        }
        break;
    }
    case WM_PRINT: {
        // The base prints first, and the grid's content is then painted over it through WM_PAINT
        // with the same device context, shifted and clipped to the client area.
        TacEditWnd::acWndProc(message);
        HDC dc = reinterpret_cast<HDC>(message.WParam);
        if (Destroyed || !dc)
            return;
        const int saved = SaveDC(dc);
        ClipToClient(dc);
        SendMessageW(CtrlHandle, WM_PAINT, WPARAM(dc), message.LParam);
        RestoreDC(dc, saved);
        return;
    }
    }
    TacEditWnd::acWndProc(message);
    if (Destroyed)
        return;
    // These steps follow the base call, so the scroll bars are brought up to date after the grid
    // has painted, and the frame is redrawn after the window has its new place.
    if (message.Msg == WM_PAINT)
        UpdateScrollInfo(true);
    else if (message.Msg == WM_WINDOWPOSCHANGED && IsWindowVisible(CtrlHandle))
        SendMessageW(CtrlHandle, WM_NCPAINT, 0, 0);
}

} // namespace skin
