/*
 * Writes the virtual tree test skin to a folder, reads its options, masks and patterns into the
 * manager's own tables and marks the skin active, then registers the string tree's class name in
 * list 12.
 */
#include "skin/windows/testwriters/virtualtreemanager_win32.h"

#include "skin/engine/manager/skinimages.h"
#include "skin/engine/data/skinoptions.h"
#include "skin/engine/test/skinfolder_win32.h"
#include "skin/engine/test/skintestsupport.h"

namespace skin::testing {

VirtualTreeTestSkinManager::VirtualTreeTestSkinManager()
{
    const std::vector<SkinFile> files = VirtualTreeTestSkinFiles();
    m_folder = std::make_unique<test::SkinFolder>(files);
    auto ini = test::OptionsText(core::FromUtf8(files[0].bytes));
    ReadMasks(*this, *ini, {nullptr, m_folder->Path()}, nullptr, this);
    ReadPatterns(*this, *ini, {nullptr, m_folder->Path()}, nullptr, this);
    LoadAllGeneralData(*this, *ini, {});
    InitConstantIndexes();
    SkinData.Active = true;
    lists[kVirtualTreeList].Add(u"TVirtualStringTree");
}

// Defined here because the header only forward-declares SkinFolder, which unique_ptr must see
// complete to delete.
VirtualTreeTestSkinManager::~VirtualTreeTestSkinManager() = default;

} // namespace skin::testing
