/*
 * Loads a folder's skin into a real manager and lays out a dialog template in memory, as the byte
 * stream that Windows reads. The template's constructor appends header, strings and items strictly
 * in the order of the format, so the order of its calls is the layout.
 */
#include "skin/windows/testwriters/dialogtestmanager_win32.h"

#include "core/path.h"

#include <cwchar>

namespace skin::testing {

std::unique_ptr<TsSkinManager> LoadFolderSkin(const test::SkinFolder& folder)
{
    const core::String skin = core::ExcludeTrailingPathDelimiter(folder.Path());
    auto manager = std::make_unique<TsSkinManager>();
    manager->AfterConstruction();
    // Switched off before the directory and name are set, since setting them is what changes the
    // skin.
    manager->AnimEffectsObject().SkinChanging->Active = false;
    manager->SetSkinDirectory(core::ExtractFileDir(skin));
    manager->SetSkinName(core::ExtractFileName(skin));
    return manager;
}

DialogTemplate::DialogTemplate(DWORD style, const std::vector<ItemSpec>& items, const wchar_t* caption)
{
    DLGTEMPLATE t{};
    t.style = style | DS_SETFONT;
    t.cdit = WORD(items.size());
    t.cx = 260, t.cy = 160;
    Put(&t, sizeof t);
    // The two zero words stand for no menu and the default dialog class.
    Word(0), Word(0), Str(caption);
    Word(8), Str(L"MS Shell Dlg");
    for (size_t n = 0; n < items.size(); ++n) {
        const ItemSpec& i = items[n];
        // Windows expects each item to start on a DWORD boundary, and the strings before it can
        // end off one.
        Align();
        DLGITEMTEMPLATE it{};
        it.style = i.style | WS_CHILD;
        // Without a width the index picks the place: item 17 is in column 1, row 1, at x = 2 + 64
        // = 66 and y = 2 + 9 = 11.
        if (i.cx > 0)
            it.x = i.x, it.y = i.y, it.cx = i.cx, it.cy = i.cy;
        else
            it.x = short(2 + int(n / 16) * 64), it.y = short(2 + int(n % 16) * 9), it.cx = 60, it.cy = 10;
        it.id = i.id;
        Put(&it, sizeof it);
        Str(i.cls), Str(i.text), Word(0);
    }
}

void DialogTemplate::Put(const void* p, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    m_bytes.insert(m_bytes.end(), b, b + n);
}

void DialogTemplate::Str(const wchar_t* s) { Put(s, (std::wcslen(s) + 1) * 2); }

void DialogTemplate::Align()
{
    while (m_bytes.size() % 4)
        m_bytes.push_back(0);
}

} // namespace skin::testing
