// The MDI parts of the form skin provider: the frame's client object, the maximised child's
// buttons and the MDI messages of frames and children.
#include "skin/engine/data/command.h"
#include "skin/engine/painting/formutils.h"
#include "skin/engine/manager/skinablemenus.h"
#include "skin/engine/data/skinmanager.h"
#include "skin/engine/painting/skinnedforms.h"
#include "skin/engine/painting/skinpaint.h"
#include "skin/engine/data/skintables.h"
#include "skin/windows/form/mdiform.h"
#include "skin/windows/form/mdiwnd.h"
#include "skin/windows/form/skinprovider.h"
#include "skin/windows/form/sysmenu.h"
#include "ui/application.h"
#include "ui/bitmap.h"

#include <algorithm>

namespace skin {

namespace {

bool Alive(TsSkinProvider* p) { return p && p->Form && !IsDestroying(p) && !IsDestroying(p->Form); }

bool ActiveChildMaximized(ui::Form* frame) { return frame && ActiveMDIChildMaximized(frame->ClientHandle()); }

// Width and height of the cover that hides the system's own MDI buttons during a menu loop.
constexpr int kMDIIconsWidth = 60;
int MDIIconsHeight() { return GetSystemMetrics(SM_CYMENU) + 3; }

// Windows that become active without a provider get theirs from the dialog skinning, when it runs.
void SkinActivated(HWND wnd)
{
    if (auto skin = GetDialogSkinningHooks().SkinActivatedWnd)
        skin(wnd);
}

} // namespace

void TsSkinProvider::HookMDI(bool active)
{
    if (!active) {
        MDIForm.reset(); // MainMDIProvider stays until this provider goes
        return;
    }
    if (MDIForm)
        return;
    ProviderState().MainMDIProvider = this;
    MDIForm = std::make_unique<TsMDIForm>(this);
    MDIForm->ConnectToClient();
}

bool TsSkinProvider::MDIChildButtonsShown() const
{
    TsSkinProvider* last = ProviderState().LastMDIChildProvider;
    if (!last || !IsMDIFrame() || !Form->Menu())
        return false;
    ui::Form* child = Form->ActiveMDIChild();
    return child && ActiveChildMaximized(Form) && (child->GetBorderIcons() & ui::biSystemMenu);
}

bool TsSkinProvider::ActiveMDIChildActive() const
{
    ui::Form* child = IsMDIFrame() ? Form->ActiveMDIChild() : nullptr;
    // GetActiveWindow names the frame, never a child: the child's own caption state tells.
    auto* provider = child ? dynamic_cast<TsSkinProvider*>(ProviderOf(child)) : nullptr;
    return provider && provider->FormActive;
}

bool TsSkinProvider::HiddenByMaximizedChild() const
{
    TsSkinProvider* main = ProviderState().MainMDIProvider;
    return IsMDIChildForm() && Alive(main) && ActiveChildMaximized(main->Form) && main->Form->ActiveMDIChild() != Form;
}

int TsSkinProvider::MDIButtonWidth() const
{
    SkinManager* manager = FCommonData->GetSkinManager();
    if (!manager || !manager->IsValidImgIndex(MDIClose.ImageIndex))
        return 16;
    return manager->MaskSize(MDIClose.ImageIndex).cx;
}

int TsSkinProvider::MDIButtonHeight() const
{
    SkinManager* manager = FCommonData->GetSkinManager();
    if (!manager || !manager->IsValidImgIndex(MDIClose.ImageIndex))
        return 16;
    return manager->MaskSize(MDIClose.ImageIndex).cy;
}

void TsSkinProvider::UpdateMDIButtonMasks(bool closeMissing)
{
    SkinManager* manager = FCommonData->GetSkinManager();
    MDIClose.HitCode = htMDIClose;
    MDIMax.HitCode = htMDIRestore;
    MDIMin.HitCode = htMDIMinimize;
    if (!manager || !IsMDIFrame())
        return;
    const int global = manager->GetConstData().IndexGLobalInfo;
    auto mask = [&](const char16_t* name) { return manager->GetMaskIndex(global, u"GLOBALINFO", name); };
    bool aligned = closeMissing;
    if (closeMissing) {
        MDIMin.ImageIndex = mask(u"BICONMIN");
        MDIMax.ImageIndex = mask(u"BICONMAX");
        MDIClose.ImageIndex = mask(u"BICONCLOSE");
    } else {
        MDIMin.ImageIndex = mask(u"SICONMIN");
        MDIMax.ImageIndex = mask(u"SICONMAX");
        MDIClose.ImageIndex = mask(u"SICONCLOSE");
        // A skin without small caption buttons gives the child the form's own.
        if (!manager->IsValidImgIndex(MDIMin.ImageIndex)) {
            MDIMin.ImageIndex = ButtonMin.ImageIndex;
            MDIMax.ImageIndex = ButtonMax.ImageIndex;
            MDIClose.ImageIndex = ButtonClose.ImageIndex;
            aligned = true;
        }
    }
    MDIMin.HaveAlignment = MDIMax.HaveAlignment = MDIClose.HaveAlignment = aligned;
}

void TsSkinProvider::DrawMDIButton(TsCaptionButton& b, int state, ui::Bitmap* target, POINT at)
{
    SkinManager* manager = FCommonData->GetSkinManager();
    if (!manager || !target)
        return;
    // The child's system menu decides which of its commands the buttons offer.
    TsSkinProvider* last = ProviderState().LastMDIChildProvider;
    const FormButtonRules rules = last ? last->ButtonRules() : FormButtonRules{};
    int mask = b.ImageIndex;
    bool enabled = FormActive;
    if (b.HitCode == htMDIRestore) {
        if (ActiveChildMaximized(Form)) {
            const int global = manager->GetConstData().IndexGLobalInfo;
            mask = manager->GetMaskIndex(global, u"GLOBALINFO", u"SICONNORM");
            if (!manager->IsValidImgIndex(mask))
                mask = manager->GetMaskIndex(global, u"GLOBALINFO", u"BICONNORM");
        }
        enabled = enabled && (!last || rules.EnabledRestore());
    } else if (b.HitCode == htMDIMinimize) {
        enabled = enabled && (!last || rules.EnabledMin());
    }
    if (!manager->IsValidImgIndex(mask))
        return;
    PaintMaskGlyph(target, at, state, !enabled && state == 0 ? 2 : 1, manager->Mask(mask), MakeCacheInfo(target, 0, 0));
}

void TsSkinProvider::PaintMDIButtons()
{
    ui::Bitmap* cache = FCommonData->CacheBmp();
    if (!cache || cache->Empty() || !MDIChildButtonsShown())
        return;
    const FormFrame f = Frame();
    const int w = MDIButtonWidth(), h = MDIButtonHeight();
    const int y = PlainBorderWidth(f, true) + skin::CaptionHeight(f, true) + ShadowSize().Top + (MenuHeight() - h) / 2;
    const int right = skin::CaptionWidth(f) - SysBorderWidth(f, true) - ShadowSize().Right;
    const std::pair<TsCaptionButton*, int> place[] = {
        {&MDIMin, right - 3 * w - 3}, {&MDIMax, right - 2 * w - 2}, {&MDIClose, right - w - 1}};
    for (auto [b, x] : place) {
        b->Rect = RECT{x, y, x + w, y + h};
        b->State = std::max(0, b->State);
        DrawMDIButton(*b, b->State, cache, POINT{x, y});
    }
}

void TsSkinProvider::PaintMDIChildIcon(ui::Bitmap* image)
{
    // Only where the system keeps the icon's place: the line's items start after it.
    if (!image || ProviderState().MainMDIProvider != this || !ActiveChildMaximized(Form) || FMenuItemRects.empty() ||
        FMenuItemRects.front().Item)
        return;
    ui::Form* child = Form->ActiveMDIChild();
    const RECT& slot = FMenuItemRects.front().R;
    const int size = std::min<int>(MenuHeight() - 2, slot.right - slot.left);
    if (!child || !(child->GetBorderIcons() & ui::biSystemMenu) || size <= 0)
        return;
    // Centred in the slot, so that the first item never covers it.
    const FormFrame f = Frame();
    const int x = WindowToImage(POINT{slot.left + (slot.right - slot.left - size) / 2, 0}).x;
    const int y = PlainBorderWidth(f, false) + skin::CaptionHeight(f, true) + ShadowSize().Top + 1;
    HICON icon = child->Icon();
    if (!icon)
        icon = AppSmallIcon();
    if (!icon)
        icon = LoadIconW(nullptr, IDI_APPLICATION);
    DrawIconEx(image->Canvas().Handle(), x, y, icon, size, size, 0, nullptr, DI_NORMAL);
}

void TsSkinProvider::PaintMDIAreaSection(ui::Bitmap* image)
{
    SkinManager* manager = FCommonData->GetSkinManager();
    if (!image || !manager || !IsMDIFrame() || !MDIForm)
        return;
    const int section = manager->GetSkinIndex(u"MDIAREA");
    if (!manager->IsValidSkinIndex(section))
        return;
    const Rect s = ShadowSize();
    const bool menu = MenuPresent() && MenuHeight() > 0;
    const int bw = BorderWidth(true);
    Rect r;
    r.Left = SumAlignedControlSizes(Form, ui::alLeft, false) + bw + s.Left;
    r.Top = SumAlignedControlSizes(Form, ui::alTop, false) + (menu ? MenuLinesCount() * MenuHeight() + 1 : 0) +
            TitleBottom() + Form->BorderWidth();
    r.Right = image->Width() - bw - SumAlignedControlSizes(Form, ui::alRight, false) - s.Right;
    r.Bottom = image->Height() - (bw + SumAlignedControlSizes(Form, ui::alBottom, false) + s.Bottom);
    if (r.Right <= r.Left || r.Bottom <= r.Top)
        return;
    PaintSectionItemDC(section, u"MDIAREA", MakeCacheInfo(image, 0, 0), true, 0, r, POINT{0, 0},
                       image->Canvas().Handle(), manager);
}

void TsSkinProvider::MDIButtonClick(int code)
{
    // The hot button goes first: the command may close the child and repaint the line.
    SetHotCode(0, false);
    if (!MDIForm)
        return;
    switch (code) {
    case htMDIClose: MDIForm->CloseClick(); break;
    case htMDIRestore: MDIForm->RestoreClick(); break;
    case htMDIMinimize: {
        // Frozen until the child's command has rebuilt the line; a child that does not end the
        // update (one without a provider) must not leave the frame frozen.
        FCommonData->BeginUpdate();
        MDIForm->MinClick();
        if (FCommonData->FUpdating)
            FCommonData->EndUpdate();
        break;
    }
    default: break;
    }
}

void TsSkinProvider::MDISysCommand(ui::Message& message)
{
    HWND h = Form->Handle();
    const WPARAM command = message.WParam & 0xFFF0;
    if (!IsMDIChildForm()) {
        CallOld(message);
        TsSkinProvider* main = ProviderState().MainMDIProvider;
        if ((command == SC_MINIMIZE || command == SC_MAXIMIZE || command == SC_RESTORE) && Alive(main)) {
            main->FCommonData->BGChanged = true;
            main->FLinesCount = -1;
            SendMessageW(main->Form->Handle(), WM_NCPAINT, 0, 0);
        }
        return;
    }
    ProviderUnitState& state = ProviderState();
    TsSkinProvider* main = Alive(state.MainMDIProvider) ? state.MainMDIProvider : nullptr;
    bool leaving = IsZoomed(h) && command != SC_MAXIMIZE;
    if (command == SC_RESTORE && IsIconic(h))
        leaving = true;
    if (leaving && main)
        main->FCommonData->BeginUpdate();
    // Whatever path the command takes, the frame is not left frozen by it.
    struct EndFrameUpdate {
        ~EndFrameUpdate()
        {
            TsSkinProvider* p = ProviderState().MainMDIProvider;
            if (p && p == main && Alive(p) && p->FCommonData->FUpdating)
                p->FCommonData->EndUpdate();
        }
        TsSkinProvider* main;
    } endUpdate{main};
    switch (command) {
    case SC_MINIMIZE:
        CallOld(message);
        if (leaving)
            RefreshMDIParentFrame(true);
        RefreshSysMenu();
        m_titleBG.reset();
        FCommonData->BGChanged = true;
        RefreshMDIParentFrame(true);
        return;
    case SC_MAXIMIZE: {
        state.LastMDIChildProvider = this;
        // Hidden from the system while it maximises, so that the child is not drawn in between.
        const LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
        SetWindowLongPtrW(h, GWL_STYLE, style & ~LONG_PTR(WS_VISIBLE));
        CallOld(message);
        SetWindowLongPtrW(h, GWL_STYLE, GetWindowLongPtrW(h, GWL_STYLE) | (style & WS_VISIBLE));
        RedrawWindow(h, nullptr, nullptr, RDW_FRAME | RDW_UPDATENOW | RDW_ERASE | RDW_INTERNALPAINT);
        if (main && main->MDIForm)
            RefreshMDIParentFrame(true);
        RefreshSysMenu();
        return;
    }
    case SC_CLOSE: {
        const bool refresh = main && main->MDIForm && leaving;
        if (refresh)
            RefreshMDIParentFrame(true);
        // The child may be gone after the command: only the frame's provider is used from here.
        if (main)
            main->InMenu = true;
        CallOld(message);
        if (main && state.MainMDIProvider == main && Alive(main)) {
            main->SetHotCode(0, false);
            main->InMenu = false;
            if (refresh && main->MDIForm)
                RefreshMDIParentFrame(true);
        }
        return;
    }
    case SC_RESTORE: {
        if (state.MaxChildCreating)
            return;
        LockFormPaint(true);
        CallOld(message);
        FCommonData->BGChanged = true;
        SetWindowLongPtrW(h, GWL_STYLE, GetWindowLongPtrW(h, GWL_STYLE) & ~LONG_PTR(WS_SYSMENU));
        UnlockFormPaint(true);
        RedrawWindow(h, nullptr, nullptr, RDW_FRAME | RDW_UPDATENOW | RDW_ERASE | RDW_INVALIDATE);
        if (ui::Form* frame = main ? main->Form : nullptr)
            for (int i = 0; i < frame->MDIChildCount(); ++i) {
                ui::Form* other = frame->MDIChildren(i);
                if (!other || other == Form || !other->HandleAllocated())
                    continue;
                if (IsZoomed(other->Handle()))
                    other->SetWindowState(ui::wsNormal);
                RedrawWindow(other->Handle(), nullptr, nullptr,
                             RDW_FRAME | RDW_UPDATENOW | RDW_ERASE | RDW_INTERNALPAINT);
            }
        if (leaving)
            RefreshMDIParentFrame(true);
        RefreshSysMenu();
        return;
    }
    case SC_KEYMENU:
        // The frame's line holds the menus: a child's menu key goes nowhere.
        return;
    default:
        CallOld(message);
        return;
    }
}

void TsSkinProvider::ShowMDIIconsForm()
{
    if (!m_mdiIconsForm) {
        m_mdiIconsForm = std::make_unique<ui::Form>(nullptr);
        m_mdiIconsForm->SetTag(-98);
        m_mdiIconsForm->SetName(u"acMDIIcons");
        m_mdiIconsForm->SetBorderStyle(ui::bsNone);
        m_mdiIconsForm->OnPaint = [this](core::Object*) {
            ui::Bitmap* cache = FCommonData->CacheBmp();
            ui::Canvas* canvas = m_mdiIconsForm ? m_mdiIconsForm->Canvas() : nullptr;
            if (!cache || cache->Empty() || !canvas || !Form)
                return;
            // The part of the form image the cover lies over.
            const FormFrame f = Frame();
            const POINT at = WindowToImage(POINT{Form->Width() - SysBorderWidth(f, false) - kMDIIconsWidth,
                                                 SysBorderWidth(f, false) + skin::CaptionHeight(f, false)});
            BitBlt(canvas->Handle(), 0, 0, kMDIIconsWidth, MDIIconsHeight(), cache->Canvas().Handle(), at.x, at.y,
                   SRCCOPY);
        };
    }
    const FormFrame f = Frame();
    RECT r{};
    GetWindowRect(Form->Handle(), &r);
    SetWindowPos(m_mdiIconsForm->Handle(), HWND_TOP, r.right - SysBorderWidth(f, false) - kMDIIconsWidth,
                 r.top + SysBorderWidth(f, false) + skin::CaptionHeight(f, false), kMDIIconsWidth, MDIIconsHeight(),
                 SWP_NOACTIVATE | SWP_SHOWWINDOW | SWP_NOOWNERZORDER);
}

bool TsSkinProvider::MDIMessage(ui::Message& message)
{
    ProviderUnitState& state = ProviderState();
    TsSkinProvider* main = Alive(state.MainMDIProvider) ? state.MainMDIProvider : nullptr;
    if (IsMDIFrame() && MDIForm && !MDIForm->ListSW && Form->ClientHandle())
        MDIForm->ConnectToClient();
    switch (message.Msg) {
    case WM_CREATE:
        if (!IsMDIChildForm())
            return false;
        // A skinned child of a frame nobody skinned yet: the frame and its other children are
        // skinned as if the frame were being activated.
        if (!main)
            if (ui::Form* appForm = ui::Application::Instance().MainForm(); appForm && appForm->HandleAllocated())
                SkinActivated(appForm->Handle());
        main = Alive(state.MainMDIProvider) ? state.MainMDIProvider : nullptr;
        state.MaxChildCreating = main && ActiveChildMaximized(main->Form);
        CallOld(message);
        return true;
    case WM_MDIACTIVATE:
    case WM_MDIDESTROY:
        CallOld(message);
        if (main && IsMDIChildForm() && !IsZoomed(Form->Handle())) {
            MenusInitialized = false;
            main->MenuChanged = true;
            main->FCommonData->BGChanged = true;
            main->FLinesCount = -1;
            SendMessageW(main->Form->Handle(), WM_NCPAINT, 0, 0);
        }
        state.LastMDIChildProvider = this;
        return true;
    case WM_SHOWWINDOW:
        if (IsMDIChildForm()) {
            CallOld(message);
            // The system puts a maximised child's icon and buttons into the frame's menu.
            if (main && Form->HandleAllocated() && IsZoomed(Form->Handle()))
                main->RepaintMenu();
            return true;
        }
        // Children made before the frame was skinned have no provider of their own yet.
        if (IsMDIFrame() && message.WParam)
            for (int i = 0; i < Form->MDIChildCount(); ++i)
                if (ui::Form* child = Form->MDIChildren(i); child && !AskAcMessage(child->Handle(), scIsSkinAware))
                    SkinActivated(child->Handle());
        return false;
    case WM_CHILDACTIVATE:
        CallOld(message);
        UpdateMenu();
        if (main && main->MDIForm && ActiveChildMaximized(main->Form))
            main->MDIForm->UpdateMDIIconItem();
        return true;
    case WM_SIZE:
        // Maximising or restoring a child changes the frame's menu: the system adds or takes away
        // the child's icon and buttons. The line is rebuilt at the frame's next paint.
        if (IsMDIChildForm() && main) {
            if (message.WParam == SIZE_MAXIMIZED)
                state.LastMDIChildProvider = this;
            main->FCommonData->BGChanged = true;
            main->MenuChanged = true;
            main->FLinesCount = -1;
            if (main->Form->HandleAllocated())
                RedrawWindow(main->Form->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
        }
        return false;
    case WM_ENTERMENULOOP:
        // The system draws its own MDI buttons while the menu is open: a cover with the skinned
        // ones lies over them.
        if (IsMDIFrame() && !InMenu && ActiveChildMaximized(Form)) {
            InMenu = true;
            ShowMDIIconsForm();
        }
        return false;
    case WM_EXITMENULOOP:
        if (IsMDIFrame())
            m_mdiIconsForm.reset();
        return false;
    case WM_NCDESTROY:
        CallOld(message);
        if (IsMDIChildForm() && main && main->MDIForm && main->Skinned()) {
            main->RepaintMenu();
            if (!main->Form->ActiveMDIChild())
                if (HWND client = main->Form->ClientHandle())
                    RedrawWindow(client, nullptr, nullptr,
                                 RDW_FRAME | RDW_UPDATENOW | RDW_INTERNALPAINT | RDW_ERASE | RDW_INVALIDATE);
        }
        return true;
    default:
        return false;
    }
}

} // namespace skin
