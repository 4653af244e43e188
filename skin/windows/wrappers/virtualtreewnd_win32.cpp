// The virtual tree wrapper: saved, skinned and restored properties by name, the header drawing
// handlers, and the tree's frame and header printed through WM_PRINT.
#include "skin/windows/wrappers/virtualtreewnd.h"

#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/engine/data/skintables.h"
#include "skin/windows/wrappers/sbutils.h"
#include "ui/bitmap.h"
#include "ui/canvas.h"
#include "ui/control.h"
#include "ui/wincontrol.h"

#include <memory>

namespace skin {

namespace {

constexpr uint32_t kClBtnFace = 0xFF00000F, kClBtnText = 0xFF000012;
constexpr const char16_t* kAdvancedEvent = u"OnAdvancedHeaderDraw";
constexpr const char16_t* kQueryEvent = u"OnHeaderDrawQueryElements";
// The order must match the field arrays in SaveStdParams and RestoreStdParams, which are paired
// with these names by index.
constexpr const char16_t* kVetNames[] = {u"CompressedTextColor", u"FileTextColor", u"FolderTextColor"};

// Accepts null and returns null, so a nested lookup such as the font of an absent header needs no
// test in between.
core::Object* ObjectOf(core::Object* obj, core::StringView name)
{
    return obj && ui::HasProperty(obj, name) ? ui::GetObjectProperty(obj, name) : nullptr;
}

bool IsMethodProperty(const ui::PropInfo* p) { return p && p->kind == ui::pkMethod; }

// The header font of the owner given to a canvas, field by field as far as it has them.
void TakeFont(ui::Canvas& canvas, core::Object* font)
{
    if (!font)
        return;
    ui::Font& f = canvas.Font();
    // An empty name is skipped, so the canvas keeps the face it has.
    if (ui::HasProperty(font, u"Name") && !ui::GetStrProperty(font, u"Name").empty())
        f.SetName(ui::GetStrProperty(font, u"Name"));
    if (ui::HasProperty(font, u"Height"))
        f.SetHeight(int(ui::GetOrdProperty(font, u"Height")));
    if (ui::HasProperty(font, u"Style"))
        f.SetStyle(ui::FontStyles(ui::GetOrdProperty(font, u"Style")));
    if (ui::HasProperty(font, u"Color"))
        f.SetColor(ui::Color(ui::GetOrdProperty(font, u"Color")));
}

} // namespace

TacVirtualTreeWnd::~TacVirtualTreeWnd()
{
    // Unhooking comes first, while this class's members and overrides still exist; the base
    // destructor would be too late for them.
    Unhook();
    if (m_handlers)
        m_handlers->wnd = nullptr;
}

ui::Control* TacVirtualTreeWnd::Owner() const
{
    // A wrapper made for the window alone (by its class, not for its control) has a skin state
    // without owner control: the window's control is found by its handle then.
    if (ui::Control* owner = SkinData ? SkinData->OwnerControl() : nullptr)
        return owner;
    return CtrlHandle ? ui::WinControl::FindControl(CtrlHandle) : nullptr;
}

// The closure holds the shared owner record and not this wrapper, so it can be called after the
// wrapper is gone. The address of m_advanced_id serves as the method's identity, by which
// ClearOwnHandlers knows its own handler again.
ui::MethodValue TacVirtualTreeWnd::AdvancedMethod()
{
    auto owner = Handlers();
    auto call = std::make_shared<ui::TAdvancedHeaderPaintEvent>(
        [owner](core::Object* sender, ui::THeaderPaintInfo& info, ui::THeaderPaintElements elements) {
            if (owner->wnd)
                owner->wnd->AdvancedHeaderDraw(sender, info, elements);
        });
    return {nullptr, &m_advanced_id, call};
}

// Built like AdvancedMethod, but the elements go through by reference, because the handler answers
// by changing them.
ui::MethodValue TacVirtualTreeWnd::QueryMethod()
{
    auto owner = Handlers();
    auto call = std::make_shared<ui::THeaderPaintQueryElementsEvent>(
        [owner](core::Object* sender, ui::THeaderPaintInfo& info, ui::THeaderPaintElements& elements) {
            if (owner->wnd)
                owner->wnd->HeaderDrawQueryElements(sender, info, elements);
        });
    return {nullptr, &m_query_id, call};
}

std::shared_ptr<TacVirtualTreeWnd::HandlerOwner> TacVirtualTreeWnd::Handlers()
{
    // Created on first use and then shared by both handlers, so clearing one pointer in the
    // destructor silences both.
    if (!m_handlers)
        m_handlers = std::make_shared<HandlerOwner>(HandlerOwner{this});
    return m_handlers;
}

void TacVirtualTreeWnd::SaveStdParams()
{
    TacEditWnd::SaveStdParams();
    ui::Control* owner = Owner();
    // Without this object the three fields stay 0, and RestoreStdParams skips them by the same
    // test.
    if (core::Object* vet = ObjectOf(owner, u"VETColors")) {
        uint32_t* saved[] = {&CompressedTextColor, &FileTextColor, &FolderTextColor};
        for (int i = 0; i < 3; ++i)
            *saved[i] = uint32_t(ui::GetOrdProperty(vet, kVetNames[i]));
    }
    // Must be read before SetSkinParams turns the option on, or restoring would leave the header
    // owner-drawn.
    if (core::Object* header = ObjectOf(owner, u"Header"))
        OwnerDraw = ui::SetPropHasElement(header, u"Options", u"hoOwnerDraw");
}

// May run more than once. After the first run the wrapper's own handler already counts as
// assigned, so the events are not plugged in again.
void TacVirtualTreeWnd::SetSkinParams()
{
    TacEditWnd::SetSkinParams();
    ui::Control* owner = Owner();
    if (!owner)
        return;
    const SectionData* s = SkinData->Section();
    if (core::Object* vet = ObjectOf(owner, u"VETColors"); vet && s)
        for (const char16_t* name : kVetNames)
            ui::SetOrdProperty(vet, name, s->HotFontColor[0]);
    core::Object* header = ObjectOf(owner, u"Header");
    // Only events the application left unassigned are taken; its own handler keeps the header as it is.
    PropInfo = ui::FindProperty(*owner, kAdvancedEvent);
    if (IsMethodProperty(PropInfo) && !ui::GetMethodProperty(owner, kAdvancedEvent).Assigned()) {
        ui::SetMethodProperty(owner, kAdvancedEvent, AdvancedMethod());
        // The query event is considered only once the drawing event has been taken. PropInfo now
        // refers to the query event, so the owner-draw option is switched on only for a tree that
        // has both.
        PropInfo = ui::FindProperty(*owner, kQueryEvent);
        if (IsMethodProperty(PropInfo) && !ui::GetMethodProperty(owner, kQueryEvent).Assigned())
            ui::SetMethodProperty(owner, kQueryEvent, QueryMethod());
        if (PropInfo && header)
            ui::ChangeSetProperty(header, u"Options", u"hoOwnerDraw", true);
    }
    core::Object* column = ObjectOf(owner, u"PaintInfoColumn");
    skin::SkinManager* m = SkinData->GetSkinManager();
    // A tree without a paint info column, or a wrapper without a skin manager, keeps its header
    // colours and its "Themed" setting.
    if (!column || !m)
        return;
    SetColorProp(column, u"Color", m->GlobalColor());
    ui::SetOrdProperty(column, u"Style", 1);
    if (header) {
        SetColorProp(header, u"Color", m->GetActiveEditColor());
        SetColorProp(ObjectOf(header, u"Font"), u"Color", m->GlobalFontColor());
        RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_FRAME);
    }
    ui::SetOrdProperty(owner, u"Themed", 0);
}

// Compares identities before clearing, so a handler the application has assigned in the meantime
// stays in place.
void TacVirtualTreeWnd::ClearOwnHandlers()
{
    ui::Control* owner = Owner();
    if (!owner)
        return;
    const std::pair<const char16_t*, const void*> events[] = {{kAdvancedEvent, &m_advanced_id}, {kQueryEvent, &m_query_id}};
    for (const auto& [name, identity] : events)
        if (IsMethodProperty(ui::FindProperty(*owner, name)) && ui::GetMethodProperty(owner, name).identity == identity)
            ui::SetMethodProperty(owner, name, ui::MethodValue{});
}

void TacVirtualTreeWnd::RestoreStdParams()
{
    TacEditWnd::RestoreStdParams();
    ui::Control* owner = Owner();
    if (!owner || IsDestroying(owner))
        return;
    if (core::Object* vet = ObjectOf(owner, u"VETColors")) {
        const uint32_t saved[] = {CompressedTextColor, FileTextColor, FolderTextColor};
        for (int i = 0; i < 3; ++i)
            ui::SetOrdProperty(vet, kVetNames[i], saved[i]);
    }
    // The handlers are taken out before the owner-draw option returns to its saved value, so the
    // header is no longer drawn by this wrapper when the option changes.
    ClearOwnHandlers();
    core::Object* header = ObjectOf(owner, u"Header");
    if (header)
        ui::ChangeSetProperty(header, u"Options", u"hoOwnerDraw", OwnerDraw);
    core::Object* column = ObjectOf(owner, u"PaintInfoColumn");
    if (!column)
        return;
    // The theme flag and the header colours return to fixed values; SaveStdParams does not record
    // them.
    ui::SetOrdProperty(owner, u"Themed", 1);
    ui::SetOrdProperty(column, u"Color", kClBtnFace);
    if (header) {
        ui::SetOrdProperty(header, u"Color", kClBtnFace);
        if (core::Object* font = ObjectOf(header, u"Font"))
            ui::SetOrdProperty(font, u"Color", kClBtnText);
    }
}

// The answer tells the tree which elements AdvancedHeaderDraw will paint. What is left out stays
// with the tree.
void TacVirtualTreeWnd::HeaderDrawQueryElements(core::Object*, ui::THeaderPaintInfo&, ui::THeaderPaintElements& elements)
{
    // Everything but the header glyph.
    elements = ui::hpeBackground | ui::hpeDropMark | ui::hpeSortGlyph | ui::hpeText;
}

// Draws one step of the header for each call: the strip without a column, the background of a
// column, or glyph and text over that background. All column drawing goes through a bitmap of the
// column's size, whose origin is the corner of the paint rectangle.
void TacVirtualTreeWnd::AdvancedHeaderDraw(core::Object*, ui::THeaderPaintInfo& paintInfo,
                                           ui::THeaderPaintElements elements)
{
    if (Destroyed || DontRepaint || !SkinData || !SkinData->Skinned())
        return;
    skin::SkinManager* m = DefaultManager();
    ui::Canvas* target = paintInfo.TargetCanvas;
    if (!m || !target)
        return;
    HDC dc = target->Handle();
    const ui::TPaintRect& pr = paintInfo.PaintRectangle;
    const int w = pr.Right - pr.Left, h = pr.Bottom - pr.Top;
    if (!dc || w <= 0 || h <= 0)
        return;
    // No column means the header area itself. It is filled flat with the colour of the wrapper's
    // section, and with no valid section it is left unpainted.
    if (!paintInfo.Column) {
        if (SkinData->SkinIndex != -1 && m->IsValidSkinIndex(SkinData->SkinIndex))
            FillDCSolid(dc, RECT{pr.Left, pr.Top, pr.Right, pr.Bottom}, ui::Color(m->Section(SkinData->SkinIndex).Color));
        return;
    }
    core::StringView section = u"COLHEADER";
    int si = m->GetSkinIndex(section);
    // A skin without a section for column headers has them drawn as buttons.
    if (!m->IsValidSkinIndex(si)) {
        section = u"BUTTON";
        si = m->GetSkinIndex(section);
    }
    // Pressed wins over hovered when both flags are set.
    const int state = paintInfo.IsDownIndex ? 2 : paintInfo.IsHoverIndex ? 1 : 0;
    ui::Bitmap b(w, h, ui::pf24bit);
    HDC bdc = b.Canvas().Handle();
    // The background is finished and copied at once, so other elements in the same call would not
    // be drawn. They are expected in a later call.
    if (elements & ui::hpeBackground) {
        PaintSectionItem(si, section, MakeCacheInfo(SkinData->CacheBmp(), 0, 0), true, state, Rect{0, 0, w, h},
                         POINT{pr.Left, pr.Top}, &b, m);
        BitBlt(dc, pr.Left, pr.Top, w, h, bdc, 0, 0, SRCCOPY);
        return;
    }
    // Starts from what the target already shows, so glyph and text land on the background painted
    // before.
    BitBlt(bdc, 0, 0, w, h, dc, pr.Left, pr.Top, SRCCOPY);
    ui::Control* owner = Owner();
    core::Object* header = ObjectOf(owner, u"Header");
    auto writeText = [&](UINT format) {
        const core::String text = ui::GetStrProperty(paintInfo.Column, u"Text");
        if (text.empty())
            return;
        const ui::TPaintRect& tr = paintInfo.TextRectangle;
        // Text positions come in target coordinates: with the column at 100 and the text from 106,
        // it starts at 6 in the bitmap.
        RECT t{tr.Left - pr.Left, tr.Top - pr.Top, tr.Right - pr.Left, tr.Bottom - pr.Top};
        TakeFont(b.Canvas(), ObjectOf(header, u"Font"));
        WriteSectionText(b.Canvas(), text.c_str(), true, t, format, si, state != 0, m);
    };
    // The text is written at most once in a call. With a drop mark requested it waits until the
    // sort glyph is drawn and is then cut with an ellipsis to a single line.
    if ((elements & ui::hpeText) && !(elements & ui::hpeDropMark))
        writeText(0);
    if ((elements & ui::hpeSortGlyph) && paintInfo.ShowSortGlyph && header) {
        const TConstantSkinData& cd = m->GetConstData();
        // A nonzero direction takes the glyph of the upper scroll button, zero that of the lower
        // one.
        const int mask = ui::GetOrdProperty(header, u"SortDirection") != 0
                             ? m->GetMaskIndex(cd.IndexScrollTop, u"SCROLLBTNTOP", u"GLYPHMASK")
                             : m->GetMaskIndex(cd.IndexScrollBottom, u"SCROLLBTNBOTTOM", u"GLYPHMASK");
        if (m->IsValidImgIndex(mask)) {
            const MaskData& md = m->Mask(mask);
            // The tree decides the horizontal place, while the height is centred here: a glyph 6
            // high in a header of 20 starts at 7.
            PaintMaskGlyph(&b, POINT{paintInfo.SortGlyphPos.X - pr.Left, (h - MaskStateHeight(md)) / 2}, state, 1, md,
                           MakeCacheInfo(&b, 0, 0));
        }
    }
    if (elements & ui::hpeDropMark)
        writeText(DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    BitBlt(dc, pr.Left, pr.Top, w, h, bdc, 0, 0, SRCCOPY);
}

void TacVirtualTreeWnd::acWndProc(ui::Message& message)
{
    if (Destroyed || !SkinData || !SkinData->Skinned()) {
        TacEditWnd::acWndProc(message);
        return;
    }
    switch (message.Msg) {
    case WM_ERASEBKGND:
        message.Result = 1;
        return;
    case WM_NCPAINT:
        // A hidden window leaves the frame message to the base.
        if (!IsWindowVisible(CtrlHandle))
            break;
        PaintNonClientFrame(message, true);
        return;
    case WM_HSCROLL:
    case WM_VSCROLL:
        if (LOWORD(message.WParam) == SB_THUMBTRACK) {
            // The tree scrolls to the position while the thumb is still held.
            const int bar = message.Msg == WM_VSCROLL ? SB_VERT : SB_HORZ;
            SCROLLINFO si{};
            si.cbSize = sizeof(si);
            si.fMask = SIF_ALL;
            // The position is moved before the base passes the message on, so a tree that reads it
            // from the scroll bar scrolls during the drag. Equal positions need no write.
            if (GetScrollInfo(CtrlHandle, bar, &si) && si.nPos != si.nTrackPos) {
                si.nPos = si.nTrackPos;
                // Only the position: a range written back would make the system lay the bars out again.
                si.fMask = SIF_POS;
                SetScrollInfo(CtrlHandle, bar, &si, FALSE);
            }
        }
        break;
    case WM_PRINT:
        // Without a device context there is nothing to print into here, and the base takes the
        // message.
        if (message.WParam) {
            PrintClientAndHeader(message);
            return;
        }
        break;
    }
    TacEditWnd::acWndProc(message);
}

void TacVirtualTreeWnd::PaintOverFrame(HDC dc)
{
    // The tree prints its own header into the frame.
    LPARAM none = 0;
    CallPrevWndProc(CtrlHandle, WM_PRINT, WPARAM(dc), none);
}

// The order of the layers matters: the client area first, then what the tree prints itself, then
// the skinned frame and the scroll bars on top. Painted earlier, the skinned frame could be
// covered by the tree's own.
void TacVirtualTreeWnd::PrintClientAndHeader(ui::Message& message)
{
    HDC dc = reinterpret_cast<HDC>(message.WParam);
    UpdateGeometry();
    // Cleared before the first step, so that a pending update does not hold back the print.
    SkinData->FUpdating = false;
    if (SkinData->BGChanged) {
        // A print can arrive before the skin colours were ever applied, so they are set before the
        // cache is built.
        if (!ParamsChanged)
            SetSkinParams();
        PrepareWndCache(SkinData, CtrlHandle, false);
    }
    // Stays 0 when the tree has no header or the header is hidden, and the client area then starts
    // directly below the edge.
    int headerHeight = 0;
    if (core::Object* header = ObjectOf(Owner(), u"Header"); header && ui::SetPropHasElement(header, u"Options", u"hoVisible"))
        headerHeight = int(ui::GetOrdProperty(header, u"Height"));
    const int saved = SaveDC(dc);
    // The client print draws from (0, 0), so the origin is moved past edge and header: an edge of
    // 2 and a header of 20 put it at (2, 22).
    OffsetViewportOrgEx(dc, cxLeftEdge, cxLeftEdge + headerHeight, nullptr);
    LPARAM none = 0;
    CallPrevWndProc(CtrlHandle, WM_PRINTCLIENT, WPARAM(dc), none);
    // The shift has to be undone here, because the next call prints the whole window from its own
    // corner.
    RestoreDC(dc, saved);
    CallPrevWndProc(message);
    RestoreWndCorners(SkinData, 0, this);
    PaintFrameInto(dc);
    message.Result = PaintScrolls(CtrlHandle, -1, dc);
}

// Ties the class name to a factory, so the wrapper can be created by name. It has to be called
// before the name is looked up.
void RegisterVirtualTreeWrapperClass() { RegisterWrapperClass(u"TacVirtualTreeWnd", MakeWrapperOf<TacVirtualTreeWnd>); }

} // namespace skin
