// Shell folder support.
#include "skin/controls/shellfolder.h"

#include "core/exception.h"
#include "core/fileio.h"
#include "ui/application.h"

#include <shellapi.h>
#include <shlwapi.h>

namespace skin {

namespace {

// Wraps items of the shell namespace in objects that keep two identifier lists: one relative to
// the parent, passed to the parent's IShellFolder, and one from the desktop, passed to the
// desktop's. Most questions go through ParentShellFolder and Attributes, which turn a missing
// folder or a failed call into an empty answer. The objects share g_desktop, which serves as
// parent when none is given and as the folder that resolves absolute lists. InitShellFolders must
// therefore run before other objects are made, and DoneShellFolders after they are gone.
TacShellFolder* g_desktop = nullptr;
bool g_ole_initialised = false;

// The item's list is needed because a STRRET may hold just an offset into it. The shell allocates
// the text, so it is copied and then freed here; a failure gives an empty string.
core::String StrRetToText(STRRET& ret, LPCITEMIDLIST pidl)
{
    wchar_t* text = nullptr;
    if (FAILED(StrRetToStrW(&ret, pidl, &text)) || !text)
        return {};
    core::String result(reinterpret_cast<const char16_t*>(text));
    CoTaskMemFree(text);
    return result;
}

// The dot is part of the result. A dot before the last slash belongs to a folder:
// "C:\a.b\read.txt" gives ".txt", "C:\a.b\read" gives nothing.
core::String ExtensionOf(const core::String& name)
{
    size_t dot = name.rfind(u'.');
    size_t slash = name.find_last_of(u"\\/");
    if (dot == core::String::npos || (slash != core::String::npos && dot < slash))
        return {};
    return name.substr(dot);
}

} // namespace

// The size includes the two-byte terminator. For one item of 20 bytes it is 22: 20 bytes are
// copied and the zeroed rest of the block ends the list. The caller frees the copy with
// ItemIdListFree.
LPITEMIDLIST ItemIdListCopy(LPCITEMIDLIST list)
{
    size_t size = ItemIdListSize(reinterpret_cast<const uint8_t*>(list));
    if (size == 0)
        return nullptr;
    auto* copy = static_cast<uint8_t*>(CoTaskMemAlloc(size));
    if (!copy)
        return nullptr;
    ZeroMemory(copy, size);
    CopyMemory(copy, list, size - 2);
    return reinterpret_cast<LPITEMIDLIST>(copy);
}

// Items of 20 and 30 bytes give size1 = 20 and size2 = 32: a block of 52 bytes, 50 of them copied
// and the last two left zero as terminator. Two null lists give a valid empty list of two bytes.
LPITEMIDLIST ItemIdListJoin(LPCITEMIDLIST list1, LPCITEMIDLIST list2)
{
    size_t size1 = list1 ? ItemIdListSize(reinterpret_cast<const uint8_t*>(list1)) - 2 : 0;
    size_t size2 = list2 ? ItemIdListSize(reinterpret_cast<const uint8_t*>(list2)) : 2;
    auto* joined = static_cast<uint8_t*>(CoTaskMemAlloc(size1 + size2));
    if (!joined)
        return nullptr;
    ZeroMemory(joined, size1 + size2);
    if (size1)
        CopyMemory(joined, list1, size1);
    if (list2)
        CopyMemory(joined + size1, list2, size2 - 2);
    return reinterpret_cast<LPITEMIDLIST>(joined);
}

void ItemIdListFree(LPITEMIDLIST list) { CoTaskMemFree(list); }

int ShellImageIndex(LPCITEMIDLIST list, bool large, bool open)
{
    SHFILEINFOW info{};
    UINT flags = SHGFI_PIDL | SHGFI_SYSICONINDEX | (large ? 0 : SHGFI_SMALLICON) | (open ? SHGFI_OPENICON : 0);
    // SHGFI_PIDL makes the shell read the first argument as an identifier list, hence the cast.
    // info starts zeroed, so the index is 0 when the shell fills in nothing.
    SHGetFileInfoW(reinterpret_cast<LPCWSTR>(list), 0, &info, sizeof(info), flags);
    return info.iIcon;
}

// Takes its own reference on the folder and its own copies of the list, so the caller still has to
// release what it passed. The parent is only pointed to and must outlive this object.
TacShellFolder::TacShellFolder(TacShellFolder* parent, IShellFolder* folder, LPCITEMIDLIST id)
    : m_parent(parent), m_folder(folder)
{
    if (m_folder)
        m_folder->AddRef();
    m_pidl = ItemIdListCopy(id);
    if (parent) {
        m_full_pidl = ItemIdListJoin(parent->m_full_pidl, id);
    } else {
        LPITEMIDLIST desktop = nullptr;
        SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &desktop);
        m_full_pidl = ItemIdListJoin(desktop, id);
        CoTaskMemFree(desktop);
        // While the desktop object itself is being made g_desktop is still null, so that object
        // ends up without a parent.
        m_parent = g_desktop;
    }
    // The desktop is not counted: an object whose parent is the desktop has level 0, and one below
    // that has level 1.
    for (TacShellFolder* p = parent; p && p->m_parent; p = p->m_parent)
        ++m_level;
}

TacShellFolder::~TacShellFolder()
{
    ItemIdListFree(m_pidl);
    ItemIdListFree(m_full_pidl);
    if (m_folder2)
        m_folder2->Release();
    if (m_details_interface)
        m_details_interface->Release();
    if (m_folder)
        m_folder->Release();
}

// The pointer is lent without a reference of its own, so callers must not release it. For the
// desktop object, which has no parent, this gives its own folder.
IShellFolder* TacShellFolder::ParentShellFolder() const
{
    if (m_parent && m_parent->m_folder)
        return m_parent->m_folder;
    return g_desktop ? g_desktop->m_folder : nullptr;
}

IShellFolder2* TacShellFolder::ShellFolder2()
{
    GetDetailInterface();
    return m_folder2;
}

IShellDetails* TacShellFolder::ShellDetails()
{
    GetDetailInterface();
    return m_details_interface;
}

IUnknown* TacShellFolder::DetailInterface()
{
    GetDetailInterface();
    return m_detail_interface;
}

// Each step needs both a success code and a non-null pointer, otherwise the next is tried.
// m_folder is used untested because GetDetailInterface returns early without one.
bool TacShellFolder::SeekInterface(REFIID iid, void** out)
{
    *out = nullptr;
    LPCITEMIDLIST item = m_pidl;
    if (m_pidl && SUCCEEDED(m_folder->BindToObject(m_pidl, nullptr, iid, out)) && *out)
        return true;
    if (m_pidl && SUCCEEDED(m_folder->GetUIObjectOf(m_view_handle, 1, &item, iid, nullptr, out)) && *out)
        return true;
    if (SUCCEEDED(m_folder->CreateViewObject(m_view_handle, iid, out)) && *out)
        return true;
    IShellFolder* desktop = g_desktop ? g_desktop->m_folder : nullptr;
    if (desktop && m_full_pidl && SUCCEEDED(desktop->BindToObject(m_full_pidl, nullptr, iid, out)) && *out)
        return true;
    *out = nullptr;
    return false;
}

void TacShellFolder::GetDetailInterface()
{
    if (m_details_sought || !m_folder)
        return;
    // Set before the search, so a failed search is not repeated at every call. A view handle set
    // after this point has no effect on the interfaces.
    m_details_sought = true;
    // Every 64-bit system has IShellFolder2, so the older systems' road without it is never taken.
    if (!SeekInterface(IID_IShellDetails, reinterpret_cast<void**>(&m_details_interface)) &&
        !SeekInterface(IID_IShellFolder2, reinterpret_cast<void**>(&m_folder2)))
        m_folder->QueryInterface(IID_IShellFolder2, reinterpret_cast<void**>(&m_folder2));
    m_detail_interface = m_folder2 ? static_cast<IUnknown*>(m_folder2) : m_details_interface;
}

// The mask goes in and the item's attributes come back in the same variable. The shell may return
// bits that were not asked for, which is why callers test theirs again. 0 also stands for a failed
// call or a missing list.
ULONG TacShellFolder::Attributes(ULONG mask) const
{
    IShellFolder* parent = ParentShellFolder();
    if (!parent || !m_pidl)
        return 0;
    ULONG attributes = mask;
    LPCITEMIDLIST item = m_pidl;
    if (FAILED(parent->GetAttributesOf(1, &item, &attributes)))
        return 0;
    return attributes;
}

TacShellFolderCapabilities TacShellFolder::Capabilities() const
{
    ULONG a = Attributes(SFGAO_CAPABILITYMASK);
    TacShellFolderCapabilities result = 0;
    if (a & SFGAO_CANCOPY) result |= fcCanCopy;
    if (a & SFGAO_CANDELETE) result |= fcCanDelete;
    if (a & SFGAO_CANLINK) result |= fcCanLink;
    if (a & SFGAO_CANMOVE) result |= fcCanMove;
    if (a & SFGAO_CANRENAME) result |= fcCanRename;
    if (a & SFGAO_DROPTARGET) result |= fcDropTarget;
    if (a & SFGAO_HASPROPSHEET) result |= fcHasPropSheet;
    return result;
}

TacShellFolderProperties TacShellFolder::Properties() const
{
    if (!ParentShellFolder())
        return 0;
    TacShellFolderProperties result = 0;
    ULONG a = Attributes(SFGAO_DISPLAYATTRMASK);
    if (a & SFGAO_GHOSTED) result |= fpCut;
    if (a & SFGAO_LINK) result |= fpIsLink;
    if (a & SFGAO_READONLY) result |= fpReadOnly;
    if (a & SFGAO_SHARE) result |= fpShared;
    // A separate query, so if it fails only these four properties are lost and the display ones
    // above remain.
    a = Attributes(SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR | SFGAO_REMOVABLE | SFGAO_VALIDATE);
    if (a & SFGAO_FILESYSTEM) result |= fpFileSystem;
    if (a & SFGAO_FILESYSANCESTOR) result |= fpFileSystemAncestor;
    if (a & SFGAO_REMOVABLE) result |= fpRemovable;
    if (a & SFGAO_VALIDATE) result |= fpValidate;
    return result;
}

bool TacShellFolder::SubFolders() const { return Attributes(SFGAO_HASSUBFOLDER) & SFGAO_HASSUBFOLDER; }
bool TacShellFolder::IsReadOnly() const { return Attributes(SFGAO_READONLY) & SFGAO_READONLY; }

// The shell can present a zip archive as a folder. Unless openZipFiles is set, a name with a zip
// extension is refused here and accepted by IsFile, so the two agree.
bool TacShellFolder::IsFolder(core::StringView name, bool openZipFiles) const
{
    if (!openZipFiles && !name.empty() && HasZipExtension(name))
        return false;
    return Attributes(SFGAO_FOLDER) & SFGAO_FOLDER;
}

bool TacShellFolder::IsFile(core::StringView name, bool openZipFiles) const
{
    if (!openZipFiles && HasZipExtension(name))
        return true;
    ULONG a = Attributes(SFGAO_FILESYSTEM | SFGAO_FOLDER | SFGAO_LINK);
    // Links are left out here and in IsFileFolder, so for a shortcut both answer false.
    return (a & SFGAO_FILESYSTEM) && !(a & SFGAO_FOLDER) && !(a & SFGAO_LINK);
}

bool TacShellFolder::IsFileFolder() const
{
    ULONG a = Attributes(SFGAO_FILESYSTEM | SFGAO_FOLDER | SFGAO_LINK);
    return (a & SFGAO_FILESYSTEM) && (a & SFGAO_FOLDER) && !(a & SFGAO_LINK);
}

// Asks the desktop's folder with the absolute list. Items outside the file system give a parsing
// name that is not a file path.
core::String TacShellFolder::PathName() const
{
    if (!g_desktop || !g_desktop->m_folder || !m_full_pidl)
        return {};
    STRRET ret{};
    if (FAILED(g_desktop->m_folder->GetDisplayNameOf(m_full_pidl, SHGDN_FORPARSING, &ret)))
        return {};
    return StrRetToText(ret, m_full_pidl);
}

// showExt 0 keeps the shell's choice, 1 adds a hidden extension and 2 removes a shown one. The
// true extension comes from the parsing name.
core::String TacShellFolder::DisplayName(int showExt) const
{
    IShellFolder* folder = ParentShellFolder();
    if (!folder)
        return u"parentfolder = nil";
    STRRET ret{};
    core::String name;
    if (SUCCEEDED(folder->GetDisplayNameOf(m_pidl, SHGDN_INFOLDER, &ret)))
        name = StripQuestionMarks(StrRetToText(ret, m_pidl));
    if (showExt == 1 || showExt == 2) {
        STRRET parsing{};
        if (SUCCEEDED(folder->GetDisplayNameOf(m_pidl, SHGDN_FORPARSING, &parsing))) {
            core::String path = StrRetToText(parsing, m_pidl);
            DWORD attributes = GetFileAttributesW(reinterpret_cast<LPCWSTR>(path.c_str()));
            // Directories are left alone, so with showExt 2 a folder named "v1.2" doesn't become
            // "v1".
            if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                core::String ext = ExtensionOf(path), own = ExtensionOf(name);
                // Comparing the extensions avoids doubling one already shown: "read.txt" stays,
                // while "read.me" for the file "read.me.txt" gets ".txt" added.
                if (showExt == 1 && own != ext)
                    name += ext;
                else if (showExt == 2 && !own.empty())
                    name.resize(name.size() - own.size());
            }
        }
    }
    // A name starting with "::{" is a class identifier and not readable text, so the normal
    // display name is taken instead.
    if (name.rfind(u"::{", 0) == 0 && SUCCEEDED(folder->GetDisplayNameOf(m_pidl, SHGDN_NORMAL, &ret)))
        name = StrRetToText(ret, m_pidl);
    return name;
}

// Returns false when the item can't be renamed at all, and throws when the shell was asked and
// refused.
bool TacShellFolder::Rename(core::StringView newName)
{
    if (!(Capabilities() & fcCanRename))
        return false;
    IShellFolder* folder = ParentShellFolder();
    std::wstring wide(newName.begin(), newName.end());
    LPITEMIDLIST renamed = nullptr;
    if (!folder || FAILED(folder->SetNameOf(nullptr, m_pidl, wide.c_str(), SHGDN_NORMAL, &renamed)) || !renamed)
        throw core::Exception(u"Rename to " + core::String(newName) + u" failed");
    // The shell returns a new relative list for the renamed item. Both stored lists are replaced,
    // since the old ones still describe the former name.
    ItemIdListFree(m_pidl);
    ItemIdListFree(m_full_pidl);
    m_pidl = ItemIdListCopy(renamed);
    m_full_pidl = m_parent ? ItemIdListJoin(m_parent->m_full_pidl, renamed) : ItemIdListCopy(renamed);
    CoTaskMemFree(renamed);
    return true;
}

int TacShellFolder::ImageIndex(bool large) const { return ShellImageIndex(m_full_pidl, large, false); }

bool TacShellFolder::ExecuteDefault() const
{
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // Makes the shell start the item from its absolute list, so items without a file path can be
    // opened too.
    info.fMask = SEE_MASK_INVOKEIDLIST;
    info.hwnd = ui::App().Handle();
    info.lpIDList = m_full_pidl;
    info.nShow = SW_SHOW;
    return ShellExecuteExW(&info) != FALSE;
}

void InitShellFolders()
{
    if (g_desktop)
        return;
    // OLE first: the desktop folder object needs an apartment. One that is already initialised
    // (S_FALSE) or set up for another model is used as it is.
    HRESULT hr = OleInitialize(nullptr);
    // S_FALSE counts as success and needs its own OleUninitialize; a failed call must not be
    // balanced, so the result is remembered.
    g_ole_initialised = SUCCEEDED(hr);
    IShellFolder* desktop = nullptr;
    LPITEMIDLIST pidl = nullptr;
    if (SUCCEEDED(SHGetDesktopFolder(&desktop)) && SUCCEEDED(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &pidl))) {
        // The desktop is its own parent folder: its object has no parent.
        g_desktop = new TacShellFolder(nullptr, desktop, pidl);
    }
    // The object made its own copy and took its own reference, so both are given up here whether
    // or not it was created.
    CoTaskMemFree(pidl);
    if (desktop)
        desktop->Release();
}

// The desktop object goes first, because its destructor releases shell interfaces that still need
// OLE.
void DoneShellFolders()
{
    delete g_desktop;
    g_desktop = nullptr;
    if (g_ole_initialised)
        OleUninitialize();
    g_ole_initialised = false;
}

TacShellFolder* DesktopFolder() { return g_desktop; }

} // namespace skin
