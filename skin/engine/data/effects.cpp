// Animation settings and class lists of the skin manager.
#include "skin/engine/data/effects.h"

#include "ui/propinfo.h"

namespace skin {

// Holds the skin manager's animation settings and class lists and publishes both through the
// property system. TacAnimEffects owns its five settings objects from construction to destruction,
// and the registered getters hand out plain pointers to them. A class list lives in two shapes: CR
// LF text in ThirdPartyList, and string lists made by MakeThirdLists. UpdateThirdLists carries the
// text into the lists, StoreThirdLists carries the lists back into the text. The skin type index
// 0..17 ties the tables, the text fields and the lists together.
TacAnimEffects::TacAnimEffects()
    : Buttons(std::make_unique<TacBtnEffects>()), DialogShow(std::make_unique<TacDialogShow>()),
      FormShow(std::make_unique<TacFormShow>()), PageChange(std::make_unique<TacPageChange>()),
      SkinChanging(std::make_unique<TacSkinChanging>())
{
    Buttons->Manager = Manager;
}

// Released in the order they were made.
TacAnimEffects::~TacAnimEffects()
{
    // Left to the language, the members would go in reverse order of declaration, SkinChanging
    // first; the explicit resets turn that round.
    Buttons.reset();
    DialogShow.reset();
    FormShow.reset();
    PageChange.reset();
    SkinChanging.reset();
}

// The position is the skin type index, so the order must match StdSkinTypeClasses and the fields
// of ThirdPartyList: GroupBox stands at 6 here and TGroupBox at 6 there.
const std::array<core::StringView, kSkinTypeCount> StdSkinTypeNames = {
    u"Edit",     u"Button", u"BitBtn",      u"CheckBox",    u"ComboBox",   u"Grid",
    u"GroupBox", u"ListView", u"Panel",     u"TreeView",    u"wwEdit",     u"GridEh",
    u"VirtualTree", u"PageControl", u"TabControl", u"ToolBar", u"StatusBar", u"SpeedButton",
};

const std::array<core::StringView, kSkinTypeCount> StdSkinTypeClasses = {
    u"TEdit\r\nTMemo\r\nTMaskEdit\r\nTLabeledEdit\r\nTHotKey\r\nTListBox\r\nTCheckListBox\r\nTRichEdit\r\n"
    u"TDateTimePicker",
    u"TButton",
    u"TBitBtn",
    u"TCheckBox\r\nTRadioButton\r\nTGroupButton",
    u"TComboBox\r\nTColorBox",
    u"TStringGrid\r\nTDrawGrid",
    u"TGroupBox\r\nTRadioGroup",
    u"TListView",
    u"TPanel",
    u"TTreeView",
    u" ",
    u" ",
    u" ",
    u"TPageControl",
    u"TTabControl",
    u"TToolBar",
    u"TStatusBar",
    u"TSpeedButton",
};

core::String ThirdPartyList::ReadClasses(int index) const
{
    // The range test comes before the cast to size_t, so an index such as -1 gives an empty string
    // instead of reaching the array.
    return index >= 0 && index < kSkinTypeCount ? m_classes[size_t(index)] : core::String();
}

void ThirdPartyList::WriteClasses(int index, core::StringView value)
{
    if (index >= 0 && index < kSkinTypeCount)
        m_classes[size_t(index)] = core::String(value);
}

ThirdLists MakeThirdLists()
{
    ThirdLists lists;
    // Each type gets a real list object, because UpdateThirdLists and StoreThirdLists dereference
    // all 18 entries without a check.
    for (int i = 0; i < kSkinTypeCount; ++i)
        lists.push_back(std::make_unique<core::StringList>());
    return lists;
}

void UpdateThirdLists(ThirdPartyList& thirdParty, ThirdLists& lists, bool reset)
{
    for (int i = 0; i < kSkinTypeCount; ++i) {
        // Without reset only an empty text takes the default, so a list that was set by hand stays
        // as it is.
        if (reset || thirdParty.ReadClasses(i).empty())
            thirdParty.WriteClasses(i, StdSkinTypeClasses[size_t(i)]);
        // Read again after the possible write, so that a default just filled in reaches the list
        // too.
        lists[size_t(i)]->SetText(thirdParty.ReadClasses(i));
    }
}

void StoreThirdLists(ThirdPartyList& thirdParty, const ThirdLists& lists)
{
    for (int i = 0; i < kSkinTypeCount; ++i) {
        core::String text;
        const core::StringList& list = *lists[size_t(i)];
        // A list without lines leaves the text empty, and the next UpdateThirdLists then puts the
        // default classes back.
        for (int line = 0; line < list.Count(); ++line)
            text += list[line] + u"\r\n";
        thirdParty.WriteClasses(i, text);
    }
}

namespace {

template <class T> ui::PropInfo AnimationField(core::StringView name, T TacFormAnimation::*field)
{
    // The casts are unchecked: the object must be a TacFormAnimation or derived from it. One
    // template serves both the number and the flag, as T(v) turns a nonzero value into true for
    // Active.
    return ui::OrdProperty(
        name, [field](core::Object& o) { return int64_t(static_cast<TacFormAnimation&>(o).*field); },
        [field](core::Object& o, int64_t v) { static_cast<TacFormAnimation&>(o).*field = T(v); });
}

template <class T> ui::PropInfo OwnedObject(core::StringView name, std::unique_ptr<T> TacAnimEffects::*field)
{
    // There is a getter only; the unique_ptr keeps ownership, and callers change the settings
    // object in place.
    return ui::ObjectProperty(name, [field](core::Object& o) -> core::Object* {
        return (static_cast<TacAnimEffects&>(o).*field).get();
    });
}

// Each fade-in class has its own default Time, so each registers its own Time.
template <class T> void RegisterAnimation(core::StringView className, uint16_t defaultTime)
{
    ui::RegisterPropClass<T, TacFormAnimation>(className,
                                               {ui::WithDefault(AnimationField(u"Time", &TacFormAnimation::Time), defaultTime)});
}

} // namespace

void RegisterEffectsProperties()
{
    // The setter keeps the low four bits, one for each named event: 0x1F is stored as 0x0F.
    ui::RegisterPropClass<TacBtnEffects>(
        u"TacBtnEffects",
        {ui::WithDefault(ui::SetProperty(
                             u"Events", {u"beMouseEnter", u"beMouseLeave", u"beMouseDown", u"beMouseUp"},
                             [](core::Object& o) { return int64_t(static_cast<TacBtnEffects&>(o).Events); },
                             [](core::Object& o, int64_t v) { static_cast<TacBtnEffects&>(o).Events = unsigned(v & 0x0F); }),
                         kAllBtnEvents)});
    ui::RegisterPropClass<TacFormAnimation>(
        u"TacFormAnimation", {ui::WithDefault(AnimationField(u"Time", &TacFormAnimation::Time), 0),
                              ui::WithDefault(AnimationField(u"Active", &TacFormAnimation::Active), 1)});
    RegisterAnimation<TacFormShow>(u"TacFormShow", 0);
    RegisterAnimation<TacPageChange>(u"TacPageChange", 0);
    RegisterAnimation<TacDialogShow>(u"TacDialogShow", 0);
    // 100 repeats what the TacSkinChanging constructor sets. Values equal to the default are not
    // stored, so the two numbers must change together or an unsaved Time would load as something
    // else.
    RegisterAnimation<TacSkinChanging>(u"TacSkinChanging", 100);
    ui::RegisterPropClass<TacAnimEffects>(
        u"TacAnimEffects",
        {OwnedObject(u"Buttons", &TacAnimEffects::Buttons), OwnedObject(u"DialogShow", &TacAnimEffects::DialogShow),
         OwnedObject(u"FormShow", &TacAnimEffects::FormShow), OwnedObject(u"PageChange", &TacAnimEffects::PageChange),
         OwnedObject(u"SkinChanging", &TacAnimEffects::SkinChanging)});
    // Published in this order; each reaches its skin type's field and is always stored.
    struct Published {
        const char16_t* name;
        int index;
    };
    // The index picks the field, not the place in this table: ThirdGrids comes eighth yet reaches
    // type 5. Each index 0..17 appears once, and a new skin type needs its own row.
    static const Published order[] = {
        {u"ThirdEdits", 0},       {u"ThirdButtons", 1},       {u"ThirdBitBtns", 2},     {u"ThirdCheckBoxes", 3},
        {u"ThirdGroupBoxes", 6},  {u"ThirdListViews", 7},     {u"ThirdPanels", 8},      {u"ThirdGrids", 5},
        {u"ThirdTreeViews", 9},   {u"ThirdComboBoxes", 4},    {u"ThirdWWEdits", 10},    {u"ThirdVirtualTrees", 12},
        {u"ThirdGridEh", 11},     {u"ThirdPageControl", 13},  {u"ThirdTabControl", 14}, {u"ThirdToolBar", 15},
        {u"ThirdStatusBar", 16},  {u"ThirdSpeedButton", 17},
    };
    std::vector<ui::PropInfo> lists;
    for (const Published& p : order) {
        // Captured by value in both lambdas, so each accessor stays bound to its type after the
        // loop has moved on.
        const int index = p.index;
        lists.push_back(ui::StrProperty(
            p.name, [index](core::Object& o) { return static_cast<ThirdPartyList&>(o).ReadClasses(index); },
            [index](core::Object& o, core::StringView v) { static_cast<ThirdPartyList&>(o).WriteClasses(index, v); }));
    }
    ui::RegisterPropClass<ThirdPartyList>(u"ThirdPartyList", std::move(lists));
}

} // namespace skin
