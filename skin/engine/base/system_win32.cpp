// System queries of the skinning code.
#include "skin/engine/base/system.h"

#include "ui/application.h"

#include <shellapi.h>

namespace skin {

// Asks Windows and the application object for what the skinning code needs, and answers a failed
// query with a neutral value such as an empty string, a null handle or 0. Both caption font
// queries share one helper, which reads the system metrics afresh on each call. Icons and fonts
// handed out belong to the caller.
core::String AppFolder()
{
    wchar_t path[MAX_PATH * 2]{};
    DWORD length = GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
    core::String result(reinterpret_cast<const char16_t*>(path), length);
    // For "C:\Apps\tool.exe" the last separator is at index 7, so 8 characters stay: "C:\Apps\".
    size_t slash = result.find_last_of(u"\\/");
    return slash == core::String::npos ? core::String() : result.substr(0, slash + 1);
}

HICON FileIconOf(core::StringView fileName, UINT flags)
{
    std::wstring name(fileName.begin(), fileName.end());
    if (GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES)
        return nullptr;
    SHFILEINFOW info{};
    if (!SHGetFileInfoW(name.c_str(), 0, &info, sizeof(info), SHGFI_ICON | flags))
        return nullptr;
    return info.hIcon;
}

int ShowEngineMessageBox(core::StringView text, core::StringView caption, unsigned style)
{
    ui::Application& app = ui::Application::Instance();
    // An active window can own the box, and a replaced service must still see it, so both cases go
    // through the application.
    if (GetActiveWindow() || &ui::CurrentMessageBoxService() != &ui::SystemMessageBoxService())
        return app.MessageBox(text, caption, style);
    const std::wstring t(text.begin(), text.end()), c(caption.begin(), caption.end());
    return MessageBoxW(app.Handle(), t.c_str(), c.c_str(), style);
}

namespace {

bool CaptionFont(LOGFONTW& font)
{
    NONCLIENTMETRICSW metrics{};
    // Windows checks cbSize to tell which layout of the structure it is given, so it must be set
    // before the call.
    metrics.cbSize = sizeof(metrics);
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0))
        return false;
    font = metrics.lfCaptionFont;
    return true;
}

} // namespace

int CaptionFontHeight()
{
    LOGFONTW font{};
    return CaptionFont(font) ? font.lfHeight : 0;
}

HFONT CreateCaptionFont()
{
    LOGFONTW font{};
    return CaptionFont(font) ? CreateFontIndirectW(&font) : nullptr;
}

void WaitWithMessages(unsigned ms)
{
    DWORD start = GetTickCount();
    do {
        // Handlers run inside this call, so callers can be re-entered while they wait.
        ui::App().ProcessMessages();
    } while (GetTickCount() - start < ms);
}

POINT ReadCursorPos()
{
    POINT p{};
    GetCursorPos(&p);
    return p;
}

ui::Message MakeMessage(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT result)
{
    return ui::Message{msg, wparam, lparam, result};
}

ui::Form* OwnerFormOf(core::Component* component)
{
    // The search starts at the component itself, so a form answers itself; null skips the loop.
    for (core::Component* c = component; c; c = c->Owner())
        if (auto* form = dynamic_cast<ui::Form*>(c))
            return form;
    return nullptr;
}

ui::TFrame* OwnerFrameOf(core::Component* component)
{
    for (core::Component* c = component; c; c = c->Owner())
        if (auto* frame = dynamic_cast<ui::TFrame*>(c))
            return frame;
    return nullptr;
}

} // namespace skin
