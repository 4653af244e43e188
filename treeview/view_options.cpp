// Scroll bar options, colours and clipboard format names of the tree (see view_options.h).
#include "treeview/view_options.h"
#include "treeview/tree_viewport.h"
#include "core/exception.h"
#include <algorithm>
#include <memory>
#include <mutex>

namespace treeview {

// ---- TScrollBarOptions ----

void TScrollBarOptions::SetAlwaysVisible(bool value)
{
    // Leaving early on an equal value spares the window a needless re-creation.
    if (value == m_always_visible)
        return;
    m_always_visible = value;
    // The change reaches an existing window only by re-creating it; while the owner loads, or
    // before it has a handle, the value is just stored.
    if (!m_owner->Loading() && m_owner->WindowPort().HandleAllocated())
        m_owner->WindowPort().RecreateWindow();
}

void TScrollBarOptions::SetScrollBars(TScrollStyle value)
{
    if (value == m_scroll_bars)
        return;
    m_scroll_bars = value;
    if (!m_owner->Loading() && m_owner->WindowPort().HandleAllocated())
        m_owner->WindowPort().RecreateWindow();
}

void TScrollBarOptions::SetScrollBarStyle(TScrollBarStyle value)
{
    CORE_ASSERT(value == sbmRegular, u"Flat scrollbars styles are disabled. Enable UseFlatScrollbars in VTConfig.inc "
                                     u"forflat scrollbar support.");
    m_style = value;
}

// The two settings that affect the window go through their setters, so it is re-created only for
// values that differ; the increments are plain copies.
void TScrollBarOptions::Assign(const TScrollBarOptions& source)
{
    SetAlwaysVisible(source.m_always_visible);
    m_increment_x = source.m_increment_x;
    SetScrollBars(source.m_scroll_bars);
    SetScrollBarStyle(source.m_style);
    m_increment_y = source.m_increment_y;
}

// ---- TVTColors ----

TVTColors::TVTColors(TTreeViewport* owner) : m_owner(owner)
{
    using namespace syscolor;
    // The order must follow the Index enumeration, since the enumerators are the positions: the
    // fifth value, clBtnFace, is GridLineColor, and the last, clBtnShadow, is HeaderHotColor.
    m_colors = {clBtnShadow, clHighlight, clHighlight, clHighlight, clBtnFace, clBtnShadow, clBtnFace, clBtnFace,
                clWindowText, clHighlight, clBtnFace, clHighlight, clHighlight, clHighlight, clBtnShadow};
}

void TVTColors::SetColor(int index, TColor value)
{
    // at() throws std::out_of_range for a bad index; a negative one turns into a huge size_t and
    // is caught as well.
    TColor& slot = m_colors.at(size_t(index));
    if (slot == value)
        return;
    slot = value;
    if (m_owner->Loading() || !m_owner->WindowPort().HandleAllocated())
        return;
    // The callback runs before the repaint is requested, so that painting finds whatever the
    // callback rebuilt.
    if (index == TreeLineColor) {
        if (OnTreeLineColorChanged)
            OnTreeLineColorChanged();
        m_owner->Invalidate();
    } else if (index == BorderColor) {
        // The border belongs to the window's frame, which invalidating the client area would not
        // repaint.
        m_owner->WindowPort().FrameChanged();
    } else {
        m_owner->Invalidate();
    }
}

void TVTColors::Assign(const TVTColors& source)
{
    m_colors = source.m_colors;
    if (m_owner->UpdateCount() == 0)
        m_owner->Invalidate();
}

// ---- Clipboard format registry ----

namespace {
// Guards both the pointer and the list. It is not recursive, so the match functions and class
// tests that run while it is held must not call back into the registry.
std::mutex g_registry_lock;
// Entries live apart from the list so that a pointer a lookup returned stays valid while later
// registrations grow and re-sort it.
std::vector<std::unique_ptr<TClipboardFormatEntry>>* g_registry = nullptr; // made on first registration
} // namespace

namespace {
void AddFormat(core::StringView name, TTreeClassTest treeClass, uint32_t priority, uint32_t format)
{
    std::lock_guard<std::mutex> lock(g_registry_lock);
    if (!g_registry)
        g_registry = new std::vector<std::unique_ptr<TClipboardFormatEntry>>();
    // A name registered again gets a second entry: searches run from the end and find the newer one.
    g_registry->push_back(std::make_unique<TClipboardFormatEntry>(
        TClipboardFormatEntry{core::String(name), std::move(treeClass), priority, format, 1}));
    // The stable sort keeps registration order among equal priorities: adding a second 80 to 80,
    // 85 gives old 80, new 80, 85, so a search from the end meets the newer one first. Between
    // different priorities the higher number is met first.
    std::stable_sort(g_registry->begin(), g_registry->end(),
                     [](const auto& a, const auto& b) { return a->Priority < b->Priority; });
}

// The pointer is used after the lock is released; it stays valid until
// ClearClipboardFormatRegistry deletes the entries.
const TClipboardFormatEntry* FindLast(const std::function<bool(const TClipboardFormatEntry&)>& match)
{
    std::lock_guard<std::mutex> lock(g_registry_lock);
    if (!g_registry)
        return nullptr;
    for (auto entry = g_registry->rbegin(); entry != g_registry->rend(); ++entry)
        if (match(**entry))
            return entry->get();
    return nullptr;
}
} // namespace

uint32_t RegisterVTClipboardFormat(core::StringView name, TTreeClassTest treeClass, uint32_t priority)
{
    uint32_t format = PlatformRegisterClipboardFormat(name);
    AddFormat(name, std::move(treeClass), priority, format);
    return format;
}

void RegisterVTClipboardFormat(uint32_t format, TTreeClassTest treeClass, uint32_t priority)
{
    // Numbers up to 16 never reach the platform. 0 gets an empty name from PredefinedFormatName
    // and is therefore not listed.
    core::String name = format <= 16 ? PredefinedFormatName(format) : PlatformClipboardFormatName(format);
    if (!name.empty())
        AddFormat(name, std::move(treeClass), priority, format);
}

const TClipboardFormatEntry* FindFormat(core::StringView name)
{
    return FindLast([&](const TClipboardFormatEntry& e) { return core::AnsiSameText(e.Name, name); });
}

TTreeClassTest FindFormat(core::StringView name, uint32_t& format)
{
    const TClipboardFormatEntry* entry = FindFormat(name);
    if (!entry)
        return {};
    format = entry->Format;
    return entry->TreeClass;
}

TTreeClassTest FindFormat(uint32_t format, core::String& description)
{
    const TClipboardFormatEntry* entry = FindLast([&](const TClipboardFormatEntry& e) { return e.Format == format; });
    if (!entry || format == 0)
        return {};
    description = entry->Name;
    return entry->TreeClass;
}

// Returns copies, so the result outlives later changes to the registry. A name registered twice
// for classes that both match the tree appears twice.
std::vector<TClipboardFormatEntry> EnumerateFormats(const TTreeViewport* tree, const TClipboardFormats* allowed)
{
    std::vector<TClipboardFormatEntry> result;
    std::lock_guard<std::mutex> lock(g_registry_lock);
    if (!g_registry)
        return result;
    // IndexOf compares case exactly, which works because TClipboardFormats::Add stores the
    // registered spelling.
    for (const auto& entry : *g_registry)
        if (entry->TreeClass && entry->TreeClass(tree) && (!allowed || allowed->IndexOf(entry->Name) >= 0))
            result.push_back(*entry);
    return result;
}

void EnumerateFormats(const TTreeViewport* tree, core::Strings& formats)
{
    for (const TClipboardFormatEntry& entry : EnumerateFormats(tree, nullptr))
        formats.Add(entry.Name);
}

core::String PredefinedFormatName(uint32_t format)
{
    static const char16_t* const names[] = {
        u"Plain text", u"Windows bitmap", u"Windows metafile", u"Symbolic link", u"Data interchange format",
        u"Tiff image", u"OEM text", u"DIB image", u"Palette data", u"Pen data", u"Riff audio data",
        u"Wav audio data", u"Unicode text", u"Enhanced metafile image", u"File name(s)", u"Locale descriptor"};
    return format >= 1 && format <= 16 ? core::String(names[format - 1]) : core::String();
}

// Ends the life of every entry pointer FindFormat has returned. The next registration starts a
// fresh list.
void ClearClipboardFormatRegistry()
{
    std::lock_guard<std::mutex> lock(g_registry_lock);
    delete g_registry;
    g_registry = nullptr;
}

// ---- TClipboardFormats ----

int TClipboardFormats::IndexOf(core::StringView name) const
{
    // The binary search relies on m_names being sorted, which Add maintains by inserting at the
    // lower bound.
    auto found = std::lower_bound(m_names.begin(), m_names.end(), name);
    return found != m_names.end() && *found == name ? int(found - m_names.begin()) : -1;
}

// With "CSV" and "Rich Text Format" in the list, adding "html format" finds the entry "HTML
// Format", stores that spelling between the two and returns 1. Adding it again returns 1 and
// changes nothing.
int TClipboardFormats::Add(core::StringView name)
{
    const TClipboardFormatEntry* entry = FindFormat(name);
    if (!entry || !entry->TreeClass || !entry->TreeClass(m_owner))
        return -1;
    // The list holds the registered spelling, so that lookups by name find it whatever case was given.
    const core::String registered = entry->Name;
    auto found = std::lower_bound(m_names.begin(), m_names.end(), registered);
    if (found != m_names.end() && *found == registered)
        return int(found - m_names.begin());
    auto inserted = m_names.insert(found, registered);
    return int(inserted - m_names.begin());
}

void TClipboardFormats::Insert(int index, core::StringView name)
{
    (void)index;
    const TClipboardFormatEntry* entry = FindFormat(name);
    // Tested before the throw, so that only a name the owner could offer raises the error.
    if (!entry || !entry->TreeClass || !entry->TreeClass(m_owner))
        return;
    throw core::EStringListError(u"Operation not allowed on sorted list");
}

// Names pass through Add again because this owner may be of another class than the source's; those
// not registered for it are dropped.
void TClipboardFormats::Assign(const TClipboardFormats& source)
{
    m_names.clear();
    for (const core::String& name : source.m_names)
        Add(name);
}

} // namespace treeview
