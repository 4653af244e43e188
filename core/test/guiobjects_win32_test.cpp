// The count of live GDI and USER objects that leak checks use: it follows what is made and freed,
// and a count that cannot be taken fails the test that asked for it.
#include "core/testing/guiobjects.h"

#include <gtest/gtest-spi.h>

namespace {

using testgui::GuiObjectCount;
using testgui::GuiObjects;
using testgui::TryGuiObjectCount;

TEST(GuiObjectCount, GdiCountFollowsObjectsMadeAndDeleted)
{
    const int before = GuiObjectCount(GuiObjects::gdi);
    ASSERT_GT(before, 0);
    HBRUSH brushes[3];
    for (HBRUSH& b : brushes)
        b = CreateSolidBrush(RGB(1, 2, 3));
    EXPECT_EQ(GuiObjectCount(GuiObjects::gdi), before + 3);
    for (HBRUSH b : brushes)
        DeleteObject(b);
    EXPECT_EQ(GuiObjectCount(GuiObjects::gdi), before);
}

TEST(GuiObjectCount, UserCountFollowsAMenuOrFailsTheTest)
{
    if (const std::optional<int> before = TryGuiObjectCount(GuiObjects::user)) {
        HMENU menu = CreateMenu();
        EXPECT_EQ(TryGuiObjectCount(GuiObjects::user), *before + 1);
        DestroyMenu(menu);
        EXPECT_EQ(TryGuiObjectCount(GuiObjects::user), *before);
    } else {
        // Where the system keeps no count (Wine) a leak check cannot pass unnoticed.
        EXPECT_NONFATAL_FAILURE(GuiObjectCount(GuiObjects::user), "cannot count the process's USER objects");
    }
}

} // namespace
