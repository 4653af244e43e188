// Counts of the process's live GDI and USER objects, for tests that check that nothing leaks. Every
// such test counts through here, so that a count that cannot be taken fails the test instead of
// comparing two zeros and passing.
//
// The system keeps both counts (GetGuiResources). Under Wine it answers 0 with
// ERROR_CALL_NOT_IMPLEMENTED; GDI objects are then counted by a walk over the handle table (a GDI
// handle's low word names its entry, and a handle without its high word is accepted). There is no
// such walk for USER objects, so their count fails where the system does not keep it.
#pragma once

#include "core/win32.h"

#include <gtest/gtest.h>

#include <optional>

namespace testgui {

enum class GuiObjects { gdi, user };

// The count, or nothing when it cannot be taken.
inline std::optional<int> TryGuiObjectCount(GuiObjects kind)
{
    const DWORD flag = kind == GuiObjects::gdi ? GR_GDIOBJECTS : GR_USEROBJECTS;
    if (const DWORD n = ::GetGuiResources(::GetCurrentProcess(), flag))
        return int(n);
    if (kind == GuiObjects::user)
        return std::nullopt;
    int n = 0;
    for (ULONG_PTR w = 1; w <= 0xFFFF; ++w)
        n += ::GetObjectType(reinterpret_cast<HGDIOBJ>(w)) != 0;
    // The stock objects alone are live in every process: none found means the walk found nothing.
    if (n == 0)
        return std::nullopt;
    return n;
}

// The count; a count that cannot be taken fails the calling test and gives -1.
inline int GuiObjectCount(GuiObjects kind)
{
    if (const std::optional<int> n = TryGuiObjectCount(kind))
        return *n;
    ADD_FAILURE() << "cannot count the process's " << (kind == GuiObjects::gdi ? "GDI" : "USER")
                  << " objects: the system keeps no count here";
    return -1;
}

} // namespace testgui
