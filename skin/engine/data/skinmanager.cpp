// The default skin manager and the engine's process-wide switches.
#include "skin/engine/data/skinmanager.h"

#include "core/stringlist.h"
#include "skin/engine/data/skintables.h"
#include "ui/color.h"

#include <algorithm>
#include <vector>

namespace skin {

namespace {

// Keeps the process-wide default manager, the list of living managers and the engine switches, and
// gives the answers a manager falls back on when a subclass overrides nothing. Constructors and
// the destructor keep the list current, and LiveAt checks an address against it. The size and
// colour methods work through the virtual Mask, Section and GetSkinIndex, so they read whatever
// tables the subclass supplies.
SkinManager* g_default_manager = nullptr;

// A function-local static is built on first use, so a manager created during the static
// initialisation of another file still finds the list ready.
std::vector<SkinManager*>& LiveManagers()
{
    static std::vector<SkinManager*> live;
    return live;
}

} // namespace

SkinManager* DefaultManager() { return g_default_manager; }
void SetDefaultManager(SkinManager* manager) { g_default_manager = manager; }

SkinManager::SkinManager() { LiveManagers().push_back(this); }
// Delegating registers the copy under its own address; the source keeps its entry.
SkinManager::SkinManager(const SkinManager&) : SkinManager() {}

SkinManager::~SkinManager()
{
    auto& live = LiveManagers();
    live.erase(std::find(live.begin(), live.end(), this));
}

SkinManager* SkinManager::LiveAt(const void* address)
{
    if (!address)
        return nullptr;
    // Only addresses are compared, so a stale pointer is never dereferenced.
    for (SkinManager* m : LiveManagers())
        if (static_cast<const void*>(m) == address)
            return m;
    return nullptr;
}

bool SkinManager::DefaultManagerIs(const SkinManager* manager) { return manager && g_default_manager == manager; }

const TConstantSkinData& SkinManager::GetConstData() const
{
    static const TConstantSkinData none;
    return none;
}

const TsSkinData& SkinManager::GetSkinData() const
{
    static const TsSkinData none;
    return none;
}

int SkinManager::SkinTypeOfClass(core::StringView className) const
{
    // The first null list ends the search, so ThirdList must give null past its last type; a class
    // named in two lists gets the lower type.
    for (int type = 0;; ++type) {
        const core::StringList* list = ThirdList(type);
        if (!list)
            return -1;
        for (int i = 0; i < list->Count(); ++i)
            if ((*list)[i] == className)
                return type;
    }
}

// An R 60 wide with an ImageCount of 3 gives 20; the division drops any remainder.
int MaskImageWidth(const MaskData& m) { return m.ImageCount == 0 ? 0 : RectWidth(m.R) / m.ImageCount; }

// A negative mask type has no rows to divide the rectangle into.
int MaskStateHeight(const MaskData& m) { return m.MaskType < 0 ? 0 : RectHeight(m.R) / (m.MaskType + 1); }

namespace {

// A colour that the skin uses to say "no colour of its own".
bool IsNoColor(uint32_t c) { return c == 0xFFFFFFFFu || c == MaskKeyColor || c == 0xFFFFFF; }

} // namespace

MaskSizeResult SkinManager::MaskSize(int maskIndex) const
{
    const MaskData& m = Mask(maskIndex);
    return {MaskImageWidth(m), MaskStateHeight(m)};
}

int SkinManager::MaskWidthLeft(int maskIndex)
{
    // The entry belongs to this (non-const) manager; the image count is repaired in place.
    auto& m = const_cast<MaskData&>(Mask(maskIndex));
    if (m.WL > 0)
        return m.WL;
    if (m.BorderWidth > 0)
        return m.BorderWidth;
    if (m.ImageCount == 0)
        m.ImageCount = 1;
    return MaskImageWidth(m);
}

int SkinManager::MaskWidthRight(int maskIndex) const
{
    const MaskData& m = Mask(maskIndex);
    // Unlike the left width, an ImageCount of 0 is left as it is and gives 0 here.
    return m.WR > 0 ? m.WR : m.BorderWidth > 0 ? m.BorderWidth : MaskImageWidth(m);
}

int SkinManager::MaskWidthTop(int maskIndex) const
{
    const MaskData& m = Mask(maskIndex);
    return m.WT > 0 ? m.WT : m.BorderWidth > 0 ? m.BorderWidth : MaskStateHeight(m);
}

int SkinManager::MaskWidthBottom(int maskIndex) const
{
    const MaskData& m = Mask(maskIndex);
    return m.WB > 0 ? m.WB : m.BorderWidth > 0 ? m.BorderWidth : MaskStateHeight(m);
}

uint32_t SkinManager::GetActiveEditColor() const
{
    int i = GetConstData().IndexGLobalInfo;
    if (!IsValidSkinIndex(i))
        return ui::ColorToRGB(ui::clWindow);
    return ui::ColorToRGB(Section(i).HotColor);
}

uint32_t SkinManager::GetActiveEditFontColor() const
{
    int i = GetSkinIndex(u"EDIT");
    return i < 0 ? MaskKeyColor : ui::ColorToRGB(Section(i).HotFontColor[0]);
}

uint32_t SkinManager::GetHighLightColor() const
{
    int i = GetSkinIndex(u"MENUITEM");
    if (i >= 0 && !IsNoColor(Section(i).HotColor))
        return ui::ColorToRGB(Section(i).HotColor);
    return ui::clHighlight;
}

uint32_t SkinManager::GetHighLightFontColor() const
{
    int i = GetSkinIndex(u"MENUITEM");
    if (i >= 0) {
        const SectionData& s = Section(i);
        // The font colour is used only when the section also has its own highlight colour, so that
        // skin text does not land on the system highlight. Black counts as not set, being the
        // default of HOTFONTCOLOR.
        if (!IsNoColor(s.HotFontColor[0]) && s.HotFontColor[0] != 0 && !IsNoColor(s.HotColor))
            return ui::ColorToRGB(s.HotFontColor[0]);
    }
    return ui::clHighlightText;
}

EngineFlags& Engine()
{
    static EngineFlags flags;
    return flags;
}

} // namespace skin
