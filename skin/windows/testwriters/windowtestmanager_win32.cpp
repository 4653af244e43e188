/*
 * Turns a list of skin files into a working set of skin tables: the files go to a folder, the
 * first one is parsed as options, and masks and patterns are read from that folder. The menu
 * manager builds on those tables with its own menu options and painter.
 */
#include "skin/windows/testwriters/windowtestmanager_win32.h"

#include "skin/engine/manager/skinimages.h"
#include "skin/engine/data/skinoptions.h"
#include "skin/engine/test/skinfolder_win32.h"
#include "skin/engine/test/skintestsupport.h"
#include "skin/windows/form/skinmenus.h"
#include "skin/windows/testwriters/windowtestskin.h"

namespace skin::testing {

WindowTestSkinManager::WindowTestSkinManager(WindowTestSkinFlavour flavour)
    : WindowTestSkinManager(WindowTestSkinFiles(flavour))
{
}

WindowTestSkinManager::WindowTestSkinManager(const std::vector<SkinFile>& files)
{
    m_folder = std::make_unique<test::SkinFolder>(files);
    // The list must not be empty, as its first entry is read unconditionally.
    auto ini = test::OptionsText(core::FromUtf8(files[0].bytes));
    ReadMasks(*this, *ini, {nullptr, m_folder->Path()}, nullptr, this);
    ReadPatterns(*this, *ini, {nullptr, m_folder->Path()}, nullptr, this);
    LoadAllGeneralData(*this, *ini, {});
    InitConstantIndexes();
    SkinData.Active = true;
}

WindowTestSkinManager::~WindowTestSkinManager() = default;

// ---- Menus ----

WindowTestMenuManager::WindowTestMenuManager()
    : m_support(std::make_unique<TacMenuSupport>()), m_painter(std::make_unique<TsMenuPainter>(this))
{
    // Names the section that AppendMenuSections writes for the icon line.
    m_support->IcoLineSkin = u"ICOLINE";
    SectionData form;
    form.ClassName = u"FORM";
    form.Color = 0x203040;
    gd.push_back(form);
}

// Defined here, where the menu types that the header only forward-declares are complete.
WindowTestMenuManager::~WindowTestMenuManager() = default;

TsSkinableMenus* WindowTestMenuManager::SkinableMenus() const { return m_painter.get(); }

// Renames in place, so indexes into gd stay valid. The loop doesn't stop at the first match, so
// duplicates are hidden too.
void WindowTestMenuManager::HideSection(core::StringView name)
{
    for (SectionData& s : gd)
        if (s.ClassName == name)
            s.ClassName = u"HIDDEN_" + core::String(name);
}

} // namespace skin::testing
