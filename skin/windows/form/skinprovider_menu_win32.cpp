// The provider's menu line: whether the form shows one, its rows, the hooking of the form's menus
// into the menu painter, the painting of the line into the form image, and the menu messages.
#include "core/flagscope.h"
#include "skin/engine/painting/formutils.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/windows/form/skinmenus.h"
#include "skin/windows/form/skinprovider.h"
#include "ui/bitmap.h"

#include <utility>

namespace skin {
namespace {

// Rebuilding the window menu sends messages that may ask for another rebuild.
bool g_updating_menu = false;
// The provider whose line is being painted: its items need not ask the form for it.
TsSkinProvider* g_painting_line = nullptr;

bool Hooked(const ui::MenuItem* item) { return item->OnMeasureItem || item->OnAdvancedDrawItem; }

TsMenuPainter* PainterOf(SkinManager* manager)
{
    return manager ? dynamic_cast<TsMenuPainter*>(manager->SkinableMenus()) : nullptr;
}

} // namespace

bool TsSkinProvider::MenuPresent() const
{
    if (!Form || Form->BorderStyle() == ui::bsDialog || !Form->Menu())
        return false;
    if (HWND h = Form->HandleIfAllocated(); h && (GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_MDICHILD))
        return false;
    auto anyVisible = [](ui::MainMenu* menu) {
        ui::MenuItem* items = menu ? menu->Items() : nullptr;
        for (int i = 0; items && i < items->Count(); ++i)
            if (items->Items(i)->Visible())
                return true;
        return false;
    };
    if (anyVisible(Form->Menu()))
        return true;
    // A frame's line also carries the items merged in from its active child.
    ui::Form* child = IsMDIFrame() ? Form->ActiveMDIChild() : nullptr;
    return child && anyVisible(child->Menu());
}

void TsSkinProvider::ReadMenuLineEntries(HWND h, HMENU handle)
{
    FMenuItemRects.clear();
    FMenuRectsOf = handle;
    if (!handle)
        return;
    RECT window{};
    GetWindowRect(h, &window);
    const int count = GetMenuItemCount(handle);
    for (int p = 0; p < count; ++p) {
        MenuLineEntry e;
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_DATA;
        // Our items carry their command; the system's MDI icon and buttons carry none.
        if (GetMenuItemInfoW(handle, UINT(p), TRUE, &info) && info.dwItemData)
            e.Item = ui::Menu::FindCommand(UINT(info.dwItemData));
        if (GetMenuItemRect(h, handle, UINT(p), &e.R))
            OffsetRect(&e.R, -window.left, -window.top);
        else
            e.R = RECT{};
        FMenuItemRects.push_back(e);
    }
}

int TsSkinProvider::MenuLinesCount()
{
    HWND h = Form ? Form->HandleIfAllocated() : nullptr;
    // The window's own menu: an MDI frame shows its items merged with the active child's.
    HMENU handle = h && Form->Menu() ? GetMenu(h) : nullptr;
    if (FLinesCount != -1 && FMenuRectsOf == handle)
        return FLinesCount;
    int rows = 1;
    ReadMenuLineEntries(h, handle);
    if (handle) {
        const FormFrame f = Frame();
        const int start = SysBorderWidth(f, true);
        const int limit = Form->Width() - 2 * start - 2 * Form->BorderWidth();
        int x = start;
        for (size_t i = 0; i < FMenuItemRects.size(); ++i) {
            const MenuLineEntry& e = FMenuItemRects[i];
            const int width = e.R.right - e.R.left;
            if (IsRectEmpty(&e.R))
                continue;
            if (!e.Item) {
                // A maximised MDI child's icon takes the line's first place; its buttons lie at the
                // right end, where the line has room for them anyway.
                if (i == 0)
                    x += width;
                continue;
            }
            if (!Hooked(e.Item))
                continue;
            if (x + width > limit && x > start) {
                ++rows;
                x = start;
            }
            x += width;
        }
    }
    FLinesCount = rows;
    return rows;
}

bool TsSkinProvider::UpdateMenu()
{
    ui::MainMenu* menu = Form ? Form->Menu() : nullptr;
    if (g_updating_menu || !menu || menu->Items()->Count() == 0)
        return false;
    core::FlagScope updating(g_updating_menu);
    menu->SetWindow(Form);
    MenuChanged = true;
    return true;
}

void TsSkinProvider::InitMenuItems(bool active)
{
    SkinManager* manager = FCommonData->GetSkinManager();
    TsMenuPainter* painter = PainterOf(manager);
    if (!Form || HasState(core::csDesigning) || !painter || !manager->IsDefault())
        return;
    const bool popups = active && manager->SkinnedPopups();
    std::function<void(core::Component*)> hook = [&](core::Component* c) {
        if (auto* main = dynamic_cast<ui::MainMenu*>(c)) {
            painter->InitMenuLine(main, active && FDrawNonClientArea);
            for (int i = 0; i < main->Items()->Count(); ++i)
                painter->HookItem(main->Items()->Items(i), popups);
        } else if (auto* popup = dynamic_cast<ui::PopupMenu*>(c)) {
            painter->HookPopupMenu(popup, popups);
        } else if (auto* item = dynamic_cast<ui::MenuItem*>(c)) {
            if (dynamic_cast<ui::MainMenu*>(item->GetParentMenu())) {
                for (int i = 0; i < item->ComponentCount(); ++i)
                    hook(item->Components(i));
            } else {
                painter->HookItem(item, popups);
            }
        }
    };
    for (int i = 0; i < Form->ComponentCount(); ++i)
        hook(Form->Components(i));
}

void TsSkinProvider::RepaintMenu()
{
    FCommonData->BGChanged = true;
    MenuChanged = true;
    FLinesCount = -1;
    if (Form && Form->HandleAllocated())
        SendMessageW(Form->Handle(), WM_NCPAINT, 0, 0);
}

POINT TsSkinProvider::WindowToImage(POINT p) const
{
    const FormFrame f = Frame();
    const Rect s = skin::ShadowSize(f);
    return POINT{p.x + s.Left + ExBorderExtra(f), p.y + s.Top + ExTitleExtra(f) + (FSysExHeight ? 4 : 0)};
}

void TsSkinProvider::PaintMenuLine(ui::Bitmap* image)
{
    SkinManager* manager = FCommonData->GetSkinManager();
    ui::MainMenu* menu = Form ? Form->Menu() : nullptr;
    if (!image || image->Empty() || !manager || !menu || !Form->HandleAllocated() || !MenuPresent())
        return;
    const FormFrame f = Frame();
    const int rowHeight = skin::MenuHeight(f);
    if (rowHeight <= 0)
        return;
    const Rect s = skin::ShadowSize(f);
    const int rows = MenuLinesCount();
    const int lineHeight = rows * rowHeight;
    const int titleBottom = PlainBorderWidth(f, false) + skin::CaptionHeight(f, true) + s.Top;
    // 1. The line's section over all its rows.
    int section = FMenuLineSkin.empty() ? -1 : manager->GetSkinIndex(FMenuLineSkin);
    core::String name = FMenuLineSkin;
    if (!manager->IsValidSkinIndex(section)) {
        name = u"MENULINE";
        section = manager->GetSkinIndex(name);
    }
    if (manager->IsValidSkinIndex(section))
        PaintSectionItem(section, name, MakeCacheInfo(image, 0, 0), true, FormActive ? 1 : 0,
                         Rect{s.Left, titleBottom, image->Width() - s.Right, titleBottom + lineHeight}, POINT{0, 0},
                         image, manager);
    // 2. The line's background, kept for the items the system draws later.
    const int width = image->Width() - s.Left - s.Right;
    FMenuLineOrigin = POINT{skin::OffsetX(f) - Form->BorderWidth(),
                            skin::OffsetY(f) - lineHeight - Form->BorderWidth() - (f.ExBorders ? 0 : 1)};
    if (width > 0 && lineHeight > 0) {
        if (!MenuLineBmp || MenuLineBmp->Width() != width || MenuLineBmp->Height() != lineHeight)
            MenuLineBmp = NewBmp24(width, lineHeight);
        BitBlt(MenuLineBmp->Canvas().Handle(), 0, 0, width, lineHeight, image->Canvas().Handle(), FMenuLineOrigin.x,
               FMenuLineOrigin.y, SRCCOPY);
    }
    // 3. A maximised MDI child's icon in the place the system keeps for it.
    PaintMDIChildIcon(image);
    // 4. Under desktop composition the system may have redrawn the bar itself; the items are
    // owner-drawn again before they are painted.
    if (DwmCompositionActive())
        if (TsMenuPainter* painter = PainterOf(manager))
            painter->InitMenuLine(menu, FDrawNonClientArea);
    // 5. The items where the system placed them (merged child items among them), each by its own
    // handler.
    const POINT shift = WindowToImage(POINT{0, 0});
    TsSkinProvider* outer = std::exchange(g_painting_line, this);
    const std::vector<MenuLineEntry> entries = FMenuItemRects;
    for (const MenuLineEntry& e : entries) {
        const RECT& r = e.R;
        if (!e.Item || IsRectEmpty(&r) || !Hooked(e.Item) || !e.Item->OnAdvancedDrawItem)
            continue;
        const RECT target{r.left + shift.x, r.top + shift.y, r.right + shift.x, r.bottom + shift.y};
        e.Item->OnAdvancedDrawItem(e.Item, image->Canvas(), target, kMenuLineState);
    }
    g_painting_line = outer;
}

TsMenuPainter* TsSkinProvider::MenuPainter() const { return PainterOf(FCommonData->GetSkinManager()); }

TsSkinProvider* TsSkinProvider::PaintingMenuLine() { return g_painting_line; }

bool TsSkinProvider::MenuMessage(ui::Message& message)
{
    switch (message.Msg) {
    case WM_MEASUREITEM: {
        auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(message.LParam);
        SkinManager* manager = FCommonData->GetSkinManager();
        // Only while the menu is owner-drawn already: switching it would rebuild it mid-measure.
        if (measure && measure->CtlType == ODT_MENU && Form->Menu() && Form->Menu()->OwnerDraw() && manager &&
            !Frame().MDIChild)
            if (ui::MenuItem* item = ui::Menu::FindCommand(UINT(measure->itemData));
                item && item->GetParentMenu() == Form->Menu())
                if (TsMenuPainter* painter = PainterOf(manager))
                    painter->InitItem(item, true);
        return false;
    }
    default: return false;
    }
}

} // namespace skin
