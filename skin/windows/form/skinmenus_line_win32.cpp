// The top-line items of a main menu, painted over the skinned form's menu-line background: into the
// form image when the provider paints the line (the menu-line state mark), or into the window when
// the system draws a hot or pressed item.
#include "skin/engine/data/command.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/windows/form/skinmenus.h"
#include "skin/windows/form/skinprovider.h"
#include "ui/bitmap.h"
#include "ui/imagelist.h"

namespace skin {
namespace {

// Paints one top-line item of a main menu over a copy of the form's menu-line background, then
// puts the finished picture on the given canvas in one copy. The provider that holds this
// background is looked up first: the one painting its menu line at the moment, then the main MDI
// provider, then the one that answers for the menu's form. Without a provider, a line bitmap or a
// non-empty rectangle the handler returns and leaves the canvas as it was.
TsSkinProvider* ProviderOfItem(const ui::MenuItem* item)
{
    if (TsSkinProvider* painting = TsSkinProvider::PaintingMenuLine())
        return painting;
    if (TsSkinProvider* mdi = ProviderState().MainMDIProvider)
        return mdi;
    auto* menu = dynamic_cast<ui::MainMenu*>(item->GetParentMenu());
    ui::Form* form = menu ? menu->Window() : nullptr;
    if (!form || !form->HandleAllocated())
        return nullptr;
    // The reply comes back as an integer message result, so it is turned into the base pointer
    // before dynamic_cast; a zero reply ends as null.
    auto* answer = reinterpret_cast<FormSkinProvider*>(SendAcMessage(form->Handle(), scGetProvider, 0));
    return dynamic_cast<TsSkinProvider*>(answer);
}

} // namespace

void TsMenuPainter::sAdvancedDrawLineItem(core::Object* sender, ui::Canvas& canvas, RECT rect, ui::OwnerDrawState state)
{
    auto* item = dynamic_cast<ui::MenuItem*>(sender);
    if (!item || !Manager || !Manager->Active())
        return;
    TsSkinProvider* provider = ProviderOfItem(item);
    ui::Bitmap* line = provider ? provider->MenuLineBmp.get() : nullptr;
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    if (!line || w <= 0 || h <= 0)
        return;
    // The item's place in the form image, then in the line's background.
    const bool inImage = (state & kMenuLineState) == kMenuLineState;
    // Outside the form image the rectangle is in window coordinates and must be converted first.
    // An item at image (50, 30) with the line's origin at (4, 26) takes its background from (46,
    // 4).
    const POINT image = inImage ? POINT{rect.left, rect.top} : provider->WindowToImage(POINT{rect.left, rect.top});
    const POINT origin = provider->MenuLineOrigin();
    const POINT at{image.x - origin.x, image.y - origin.y};
    ui::Bitmap* b = Scratch(w, h);
    BitBlt(b->Canvas().Handle(), 0, 0, w, h, line->Canvas().Handle(), at.x, at.y, SRCCOPY);
    const bool enabled = item->Enabled() && !(state & (ui::odDisabled | ui::odGrayed));
    const bool hot = (enabled && (state & ui::odSelected)) || (state & ui::odHotLight);
    const int section = Manager->GetSkinIndex(u"MENUITEM");
    if (Manager->IsValidSkinIndex(section))
        PaintSectionItem(section, u"MENUITEM", MakeCacheInfo(line, at.x, at.y), true, hot ? 1 : 0, Rect{0, 0, w, h},
                         POINT{0, 0}, b, Manager);
    ui::Canvas& c = b->Canvas();
    RECT tr{0, 0, w, h};
    ui::Menu* menu = item->GetParentMenu();
    if (ui::ImageList* images = menu ? menu->Images() : nullptr;
        images && item->ImageIndex() >= 0 && item->ImageIndex() < images->Count()) {
        images->Draw(c, 3, (h - images->Height()) / 2, item->ImageIndex(), ui::dsNormal, ui::itImage, enabled);
        // A 16-pixel image drawn at 3 moves the caption's left edge to 19.
        tr.left += images->Width() + 3;
    }
    SetMenuFont(c.Font(), (state & ui::odDefault) || item->Default());
    UINT flags = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_EXPANDTABS | DT_NOCLIP;
    if ((state & ui::odNoAccel) && !inImage)
        flags |= DT_HIDEPREFIX;
    const int lineSection = Manager->GetSkinIndex(u"MENULINE");
    const int textSection = Manager->IsValidSkinIndex(lineSection) ? lineSection : section;
    if (Manager->IsValidSkinIndex(textSection))
        WriteSectionText(c, item->Caption().c_str(), true, tr, flags, textSection, hot, Manager);
    if (OnDrawItem)
        OnDrawItem(item, c, RECT{0, 0, w, h}, state, smTopLine);
    // Blending comes after OnDrawItem, so what the event drew fades together with the rest.
    if (!enabled)
        BlendRectKeyed(b, 0, 0, ui::Color(MaskKeyColor), 102.0 / 255.0, Rect{at.x, at.y, at.x + w - 1, at.y + h - 1},
                       line);
    BitBlt(canvas.Handle(), rect.left, rect.top, w, h, b->Canvas().Handle(), 0, 0, SRCCOPY);
}

} // namespace skin
