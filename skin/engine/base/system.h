// System queries of the skinning code: the program folder, file icons, the caption font, waiting
// while messages are handled, the mouse position and the form or frame that owns a component.
#pragma once

#include "core/string.h"
#include "core/win32.h"
#include "ui/form.h"
#include "ui/frame.h"

namespace skin {

// The program file's folder with its trailing backslash.
core::String AppFolder();
// The file's icon (small with SHGFI_SMALLICON in flags), null when the file is missing or has none.
// The caller destroys it.
HICON FileIconOf(core::StringView fileName, UINT flags);
// lfHeight of the system's caption font, 0 when the system does not say.
int CaptionFontHeight();
// A font made from the caption font, null when the system does not say; the caller deletes it.
HFONT CreateCaptionFont();

// The caption font selected into a device context, with a transparent background, for a scope; at
// its end the system font goes back in and the caption font is freed.
class CaptionFontScope {
public:
    explicit CaptionFontScope(HDC dc) : m_dc(dc), m_font(CreateCaptionFont())
    {
        if (m_font)
            SelectObject(dc, m_font);
        SetBkMode(dc, TRANSPARENT);
    }
    ~CaptionFontScope()
    {
        SelectObject(m_dc, GetStockObject(SYSTEM_FONT));
        if (m_font)
            DeleteObject(m_font);
    }
    CaptionFontScope(const CaptionFontScope&) = delete;
    CaptionFontScope& operator=(const CaptionFontScope&) = delete;

private:
    HDC m_dc;
    HFONT m_font;
};
// A box shown by the engine (installed by its start-up as the MessageBoxShower): through the
// application while the thread has an active window or another message box service answers;
// otherwise the system's box owned by the application window, so that it gets no taskbar button of
// its own.
int ShowEngineMessageBox(core::StringView text, core::StringView caption, unsigned style);
// Handles the application's messages (at least once) until ms milliseconds have passed.
void WaitWithMessages(unsigned ms);
POINT ReadCursorPos();
ui::Message MakeMessage(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT result = 0);
// The first form in the owner chain, or null.
ui::Form* OwnerFormOf(core::Component* component);
// The first frame in the owner chain, or null.
ui::TFrame* OwnerFrameOf(core::Component* component);

} // namespace skin
