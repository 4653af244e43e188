// A real skin manager, its dialog hook and all, over a skin written to a temporary folder: for the
// dialog skinning's tests, benchmark and demo.
#pragma once

#include "skin/engine/test/skinfolder_win32.h"
#include "skin/engine/manager/tsskinmanager.h"

#include "core/win32.h"

#include <memory>
#include <vector>

namespace skin::testing {

// The manager with the folder's skin loaded (the folder is the skin, its parent the skin directory);
// no skin-change animation. The folder must outlive the manager's loading only.
std::unique_ptr<TsSkinManager> LoadFolderSkin(const test::SkinFolder& folder);

// ---- An in-memory dialog template ----
struct ItemSpec {
    const wchar_t* cls;
    DWORD style;
    WORD id;
    const wchar_t* text = L"";
    // Bounds in dialog units; an item without a width takes the next place of the columns below.
    short x = 0, y = 0, cx = 0, cy = 0;
};

// A 260 x 160 unit dialog in the shell font; its items at their own bounds, or 60 x 10 units one
// under the other in columns of 16.
class DialogTemplate {
public:
    DialogTemplate(DWORD style, const std::vector<ItemSpec>& items, const wchar_t* caption = L"Dialog");
    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(m_bytes.data()); }

private:
    void Put(const void* p, size_t n);
    void Word(WORD w) { Put(&w, 2); }
    void Str(const wchar_t* s);
    void Align();
    std::vector<uint8_t> m_bytes;
};

} // namespace skin::testing
