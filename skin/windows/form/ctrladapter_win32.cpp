/*
 * Attaches skin painting to controls of a form whose class names stand in the skin manager's
 * lists. AddAllItems walks the components and child controls of a window and recurses into
 * windowed ones, IsControlSupported filters them, and AddNewItem makes an item whose DoHook
 * creates the wrapper or button handler. A new item stays in the adapter's list only if its hook
 * produced something, and CleanItems later drops items whose wrapper is gone. The scan and removal
 * flags are shared by the adapters of the process, so one adapter's running scan also holds back
 * another's.
 */
#include "skin/windows/form/ctrladapter.h"

#include "core/stringlist.h"
#include "skin/engine/painting/controlhooks.h"
#include "skin/windows/wrappers/combownd.h"
#include "skin/windows/form/frameadapter.h"
#include "skin/windows/form/skinprovider.h"
#include "ui/label.h"
#include "ui/propinfo.h"
#include "ui/speedbutton.h"

namespace skin {

namespace {

// The position is the class-list index that ThirdListOf returns, so an entry can't be moved
// without moving the manager's list too.
const char16_t* const kWrapperOfList[kThirdListCount] = {
    u"TacEditWnd", u"TacBtnWnd", u"TacBitBtnWnd", u"TacCheckBoxWnd", u"TacComboBoxWnd", u"TacGridWnd",
    u"TacGroupBoxWnd", u"TacListViewWnd", u"TacPanelWnd", u"TacTreeViewWnd", u"TacWWComboBoxWnd",
    u"TacGridEhWnd", u"TacVirtualTreeWnd", u"TacPageControlWnd", u"TacTabControlWnd", u"TacToolBarVCLWnd",
    u"TacStatusBarWnd", u"",
};

// While this is null, TacGraphItem::DoHook makes no handler and AddNewItem drops the new
// speed-button item again.
SpeedButtonHandlerFactory g_speed_button_factory = nullptr;
// Must equal the position of TacWWComboBoxWnd in kWrapperOfList, because DoHook creates that
// wrapper in a different way.
constexpr int kWWComboList = 10;

// Re-entry guards of the scan and of the removal of all items.
bool g_scanning = false;
bool g_removing = false;

// HandleAllocated is tested before the message is sent, so a control without a window answers
// false, as does one that is not windowed. Callers leave a control that answers true alone.
bool AnswersSkinAware(ui::Control* control)
{
    auto* w = dynamic_cast<ui::WinControl*>(control);
    return w && w->HandleAllocated() && SendAcMessage(w->HandleIfAllocated(), scIsSkinAware, 0) != 0;
}

// The first class list, in index order, that holds the class name exactly (letter case counts).
int ThirdListOf(SkinManager* manager, core::Component* control)
{
    if (!manager || !control)
        return -1;
    const core::String name = ui::ClassNameOf(*control);
    for (int i = 0; i < kThirdListCount; ++i) {
        const core::StringList* list = manager->ThirdList(i);
        // A missing list is skipped without ending the search, so the indexes of the later lists
        // keep their meaning.
        if (!list)
            continue;
        for (int k = 0; k < list->Count(); ++k)
            if ((*list)[k] == name)
                return i;
    }
    return -1;
}

// Makes the control the skin state's owner control and owner object, keeping kind and section.
void OwnSkinData(std::unique_ptr<TsCommonData>& data, ui::Control* control)
{
    if (data->OwnerControl() == control)
        return;
    // The assignment below destroys the old state, so COC and section are copied first. Raw
    // pointers to the old state dangle afterwards, which is why DoHook calls this before it hands
    // SkinData.get() to a wrapper.
    auto owned = std::make_unique<TsCommonData>(control, true);
    owned->COC = data->COC;
    owned->SetSkinSection(data->SkinSection());
    data = std::move(owned);
}

} // namespace

core::StringView WrapperClassOfList(int listIndex)
{
    // An index outside the table, such as the -1 of ThirdListOf, gives an empty view instead of a
    // read past the array.
    return listIndex >= 0 && listIndex < kThirdListCount ? core::StringView(kWrapperOfList[listIndex]) : core::StringView();
}

void SetSpeedButtonHandlerFactory(SpeedButtonHandlerFactory factory) { g_speed_button_factory = factory; }

// ---- Watching a control's end ----

void ControlEndWatch::Watch(ui::Control* control)
{
    if (control == m_control)
        return;
    // The old control is released first; otherwise this watch would stay registered with a control
    // it no longer follows.
    if (m_control)
        m_control->RemoveFreeNotification(this);
    m_control = control;
    if (m_control)
        m_control->FreeNotification(this);
}

void ControlEndWatch::Notification(core::Component* component, core::Operation operation)
{
    core::Component::Notification(component, operation);
    if (operation != core::opRemove || !m_control || component != m_control)
        return;
    // Cleared before the callback runs, so that a Watch call made from m_ended does not reach back
    // into the control that is being destroyed.
    m_control = nullptr;
    if (m_ended)
        m_ended();
}

// ---- Items ----

TacAdapterItem::TacAdapterItem(TacCtrlAdapter* adapter)
    : SkinData(std::make_unique<TsCommonData>(nullptr, true)), Adapter(adapter)
{
    SkinData->COC = 227;
}

TacAdapterItem::~TacAdapterItem()
{
    // The wrapper goes before the skin state it paints with.
    ScrollWnd.reset();
}

// The item stays in its list without a wrapper, which CleanItems takes as the sign to erase it.
// With WinCtrl null, IndexOf can't match it to a later control that happens to get the same
// address.
void TacAdapterItem::ControlGone()
{
    if (ScrollWnd) {
        // Marked first, so that the wrapper leaves the control's window method alone.
        ScrollWnd->Destroyed = true;
        ScrollWnd.reset();
    }
    WinCtrl = nullptr;
}

// Any refusal simply leaves ScrollWnd as it was. For a new item that means empty, and AddNewItem
// reads this as failure.
void TacAdapterItem::DoHook(ui::WinControl* control)
{
    if (!control || control->Tag() == -98 || !control->HandleAllocated() || !control->Parent() ||
        AnswersSkinAware(control))
        return;
    WinCtrl = control;
    // The wrappers read the control through its skin state (fonts, colours, glyphs, panels) and
    // chain its window method.
    OwnSkinData(SkinData, control);
    m_watch.Watch(control);
    SkinManager* manager = Adapter->Manager();
    if (!manager)
        return;
    const int list = ThirdListOf(manager, control);
    if (list < 0)
        return;
    // List 10 needs the control object itself, while the other wrappers are found by class name
    // and get the window handle. A name without a registered factory leaves ScrollWnd empty.
    if (list == kWWComboList)
        ScrollWnd = TacWWComboBoxWnd::CreateFor(control, SkinData.get(), manager, SkinData->SkinSection(), true);
    else if (WrapperFactory factory = FindWrapperClass(WrapperClassOfList(list)))
        ScrollWnd = factory(control->Handle(), SkinData.get(), manager, SkinData->SkinSection(), true);
}

TacGraphItem::TacGraphItem(TacCtrlAdapter* adapter)
    : SkinData(std::make_unique<TsCommonData>(nullptr, true)), Adapter(adapter)
{
    SkinData->COC = 227;
}

// The handler was given a raw pointer to SkinData, so it has to go first.
TacGraphItem::~TacGraphItem() { Handler.reset(); }

void TacGraphItem::DoHook(ui::Control* control)
{
    if (!control || control->Tag() == -98)
        return;
    Ctrl = control;
    // The skin state paints for the button: it must know it as its owner.
    OwnSkinData(SkinData, control);
    if (g_speed_button_factory)
        Handler = g_speed_button_factory(control, SkinData.get(), Adapter->Manager(), SkinData->SkinSection());
}

// ---- The adapter ----

TacCtrlAdapter::TacCtrlAdapter(TsSkinProvider* provider) : Provider(provider) {}

TacCtrlAdapter::~TacCtrlAdapter()
{
    CleanItems();
    RemoveAllItems();
}

// Without a provider the result is null; ThirdListOf then answers -1 and AddAllItems returns at
// once.
SkinManager* TacCtrlAdapter::Manager() const { return Provider ? Provider->SkinData()->GetSkinManager() : nullptr; }

int TacCtrlAdapter::ListOf(core::Component* control) const { return ThirdListOf(Manager(), control); }

// The event can refuse the item or replace the section. Without a provider or a handler the item
// is accepted and the section stays as passed in.
bool TacCtrlAdapter::AskSkinItem(core::Component* item, core::String& section)
{
    bool canBeAdded = true;
    if (Provider && Provider->OnSkinItem)
        Provider->OnSkinItem(item, canBeAdded, section);
    return canBeAdded;
}

bool TacCtrlAdapter::IsControlSupported(core::Component* component)
{
    auto* control = dynamic_cast<ui::Control*>(component);
    if (!control || control->Tag() == -98)
        return false;
    auto* windowed = dynamic_cast<ui::WinControl*>(control);
    if (windowed && (!windowed->HandleAllocated() || AnswersSkinAware(windowed)))
        return false;
    // Only the event's yes or no counts here and the section is discarded. AddNewItem asks again
    // for frames and speed buttons, so the event can fire twice for one of them in a single pass.
    core::String section;
    if (!windowed) {
        if (dynamic_cast<ui::Label*>(control))
            return AskSkinItem(control, section);
        if (dynamic_cast<ui::SpeedButton*>(control))
            return ListOf(control) >= 0 && AskSkinItem(control, section);
        return false;
    }
    if (dynamic_cast<ui::TFrame*>(control))
        return AskSkinItem(control, section);
    // Other windowed controls are judged by class list alone; their event is raised later, in
    // AddNewItem.
    return ListOf(control) >= 0;
}

// The null for a bad index lets AddNewItem pass the -1 of IndexOf straight in.
TacAdapterItem* TacCtrlAdapter::GetItem(int index) const
{
    return index >= 0 && index < Count() ? Items[size_t(index)].get() : nullptr;
}

int TacCtrlAdapter::IndexOf(ui::Control* control) const
{
    for (int i = 0; i < Count(); ++i)
        if (Items[size_t(i)]->WinCtrl == control)
            return i;
    return -1;
}

void TacCtrlAdapter::MakeLabelTransparent(ui::Control* control)
{
    auto* label = dynamic_cast<ui::Label*>(control);
    if (!label || IsSkinnedLabel(label))
        return;
    label->SetTransparent(true);
    // The colour comes from the default manager, not the provider's. Without one the label still
    // becomes transparent but keeps its font colour.
    if (SkinManager* manager = DefaultManager())
        label->Font().SetColor(ui::Color(manager->GlobalFontColor()));
}

void TacCtrlAdapter::AddAllItems(ui::WinControl* ownerCtrl)
{
    SkinManager* manager = Manager();
    if (g_scanning || !manager || !(manager->SkinningRules() & SkinningRuleBit(srThirdParty)))
        return;
    if (!ownerCtrl)
        ownerCtrl = Provider ? Provider->Form : nullptr;
    if (!ownerCtrl)
        return;
    g_scanning = true;
    // Lowers the flag on every way out of the scan, exceptions included; a flag left set would
    // block later scans.
    struct Clear {
        ~Clear() { g_scanning = false; }
    } clear;
    // Erasing dead items first lets a control whose wrapper was destroyed be added afresh by this
    // scan.
    CleanItems();
    auto descend = [&](core::Component* c) {
        auto* w = dynamic_cast<ui::WinControl*>(c);
        if (w && w->HandleAllocated() && w->Parent()) {
            // The guard is lowered because the nested call would otherwise return at once. That
            // call ends with the flag false, so it is raised again for the rest of this loop.
            g_scanning = false;
            AddAllItems(w);
            g_scanning = true;
        }
    };
    // Owned components and child controls are separate lists, and a control can stand in both. A
    // windowed control met again is not added twice, since AddNewItem finds its item through
    // IndexOf. Speed buttons are added only in the second loop.
    for (int i = 0; i < ownerCtrl->ComponentCount(); ++i) {
        core::Component* c = ownerCtrl->Components(i);
        if (IsControlSupported(c)) {
            if (auto* w = dynamic_cast<ui::WinControl*>(c))
                AddNewItem(w, u"");
            else if (auto* label = dynamic_cast<ui::Label*>(c); label && label->Tag() != 98)
                MakeLabelTransparent(label);
        }
        descend(c);
    }
    for (int i = 0; i < ownerCtrl->ControlCount(); ++i) {
        ui::Control* c = ownerCtrl->Controls(i);
        if (IsControlSupported(c)) {
            if (auto* w = dynamic_cast<ui::WinControl*>(c))
                AddNewItem(w, u"");
            else if (auto* button = dynamic_cast<ui::SpeedButton*>(c))
                AddNewItem(button);
            else
                MakeLabelTransparent(c);
        }
        descend(c);
    }
}

void TacCtrlAdapter::AddNewItem(ui::WinControl* control, core::StringView skinSection)
{
    if (!control || control->Tag() == -98 || !control->Parent() || AnswersSkinAware(control))
        return;
    core::String section(skinSection);
    if (!AskSkinItem(control, section))
        return;
    if (auto* frame = dynamic_cast<ui::TFrame*>(control)) {
        // Frames get this fixed section whatever the event returned, and no entry in Items.
        AdaptFrame(frame, u"GROUPBOX");
        return;
    }
    TacAdapterItem* item = GetItem(IndexOf(control));
    const bool added = item == nullptr;
    if (added) {
        Items.push_back(std::make_unique<TacAdapterItem>(this));
        item = Items.back().get();
        item->WinCtrl = control;
    }
    item->SkinData->SetSkinSection(section);
    // A known control with a live wrapper only gets the new section. It is hooked again only when
    // its wrapper was marked destroyed.
    if (!added) {
        if (item->ScrollWnd && item->ScrollWnd->Destroyed) {
            item->ScrollWnd.reset();
            if (control->Parent())
                item->DoHook(control);
        }
        return;
    }
    if (control->Parent())
        item->DoHook(control);
    // No wrapper came of the hook, so the item just pushed is taken off the end again.
    if (!item->ScrollWnd)
        Items.pop_back();
}

void TacCtrlAdapter::AddNewItem(ui::SpeedButton* button)
{
    if (!button || button->Tag() == -98 || !button->Parent())
        return;
    core::String section = u"SPEEDBUTTON";
    if (!AskSkinItem(button, section))
        return;
    TacGraphItem* item = nullptr;
    for (auto& g : GraphItems)
        if (g->Ctrl == button)
            item = g.get();
    const bool added = item == nullptr;
    if (added) {
        GraphItems.push_back(std::make_unique<TacGraphItem>(this));
        item = GraphItems.back().get();
    }
    // The section the event returned is not used for speed buttons.
    item->SkinData->SetSkinSection(button->Flat() ? u"SPEEDBUTTON_SMALL" : u"SPEEDBUTTON");
    if (!added) {
        // The same rule as for windowed controls: a live handler is kept and only a destroyed one
        // is replaced.
        if (item->Handler && item->Handler->Destroyed) {
            item->Handler.reset();
            item->DoHook(button);
        }
        return;
    }
    item->DoHook(button);
    if (!item->Handler)
        GraphItems.pop_back();
}

void TacCtrlAdapter::RemoveItem(int index)
{
    // Indexes outside the list are ignored.
    if (index < 0 || index >= Count())
        return;
    // The last item fills the gap, so the order is not kept: removing index 1 of 4 puts the former
    // item 3 at index 1. A loop that removes items must look at the same index again.
    Items[size_t(index)] = std::move(Items.back());
    Items.pop_back();
}

void TacCtrlAdapter::RemoveAllItems()
{
    if (g_removing)
        return;
    // Keeps a call that comes back here while an item is being destroyed from starting a second
    // removal.
    g_removing = true;
    SetAdapterRemovingAll(true);
    // Items go one by one from the back, each destroying its wrapper while the adapter is marked
    // as removing.
    while (!Items.empty())
        Items.pop_back();
    while (!GraphItems.empty())
        GraphItems.pop_back();
    SetAdapterRemovingAll(false);
    g_removing = false;
}

void TacCtrlAdapter::CleanItems()
{
    // An item is worth keeping only while its wrapper lives; an empty or destroyed wrapper erases
    // it.
    std::erase_if(Items, [](const std::unique_ptr<TacAdapterItem>& i) {
        return !i || !i->ScrollWnd || i->ScrollWnd->Destroyed;
    });
    std::erase_if(GraphItems, [](const std::unique_ptr<TacGraphItem>& g) {
        return !g || !g->Handler || g->Handler->Destroyed;
    });
}

void TacCtrlAdapter::WndProc(ui::Message& message)
{
    // Passes the message on to the window of each live wrapper whose control still has a parent.
    // SendMessageW waits for each window and the replies are dropped. Speed-button items are not
    // reached.
    for (auto& item : Items)
        if (item->ScrollWnd && !item->ScrollWnd->Destroyed && item->WinCtrl && item->WinCtrl->Parent() &&
            item->ScrollWnd->CtrlHandle)
            SendMessageW(item->ScrollWnd->CtrlHandle, message.Msg, message.WParam, message.LParam);
}

} // namespace skin
