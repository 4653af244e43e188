// Rectangles, colours, INI text, words, paths, kind tables and message box styles of the engine.
#include "skin/engine/data/kinds.h"
#include "skin/engine/base/msgbox.h"
#include "skin/engine/base/utils.h"
#include "ui/messagebox.h"

#include <gtest/gtest.h>

namespace skin {
namespace {

TEST(SkinUtils, RectArithmetic)
{
    // Rect members run left, top, right, bottom, so the width is 5 - 10 = -5; passing true raises
    // a negative extent to 0.
    EXPECT_EQ(RectWidth({10, 0, 5, 0}), -5);
    EXPECT_EQ(RectWidth({10, 0, 5, 0}, true), 0);
    EXPECT_EQ(RectHeight({0, 7, 0, 3}, true), 0);
    // The right edge is exclusive: rects that only share x = 10 do not overlap, and neither does
    // one of zero width lying inside the other.
    EXPECT_FALSE(RectOverlaps({0, 0, 10, 10}, {10, 0, 20, 10}));
    EXPECT_TRUE(RectOverlaps({0, 0, 10, 10}, {9, 9, 20, 20}));
    EXPECT_FALSE(RectOverlaps({0, 0, 10, 10}, {2, 2, 2, 5}));
    // Containment accepts shared edges, so a rect lies inside itself.
    EXPECT_TRUE(RectInsideRect({0, 0, 10, 10}, {0, 0, 10, 10}));
    EXPECT_FALSE(RectInsideRect({0, 0, 10, 10}, {0, 0, 11, 10}));
    EXPECT_EQ(ClampByte(-3), 0);
    EXPECT_EQ(ClampByte(300), 255);
    EXPECT_EQ(ChooseInt(false, 1, 2), 2);
}

TEST(SkinUtils, BlendColorsKeepsTheFirstHighByte)
{
    // The factor is the share of the first colour: 0xFF * 0.4 = 102 = 0x66 in each of the low
    // three bytes, while the high byte is copied from the first colour unblended.
    EXPECT_EQ(BlendColors(0x01FFFFFF, 0x00000000, 0.4), 0x01666666u);
    EXPECT_EQ(BlendColors(0x000000FF, 0x0000FF00, 0.5), 0x00008080u);
    // Halves go to the even neighbour: 0.5, 1.5 and 2.5 in blue, green and red.
    EXPECT_EQ(BlendColors(0x00050301, 0x00000000, 0.5), 0x00020200u);
}

TEST(SkinUtils, IniSectionsAndValues)
{
    core::StringList lines;
    lines.SetText(u"dropped=1\r\n[MAIN]\r\n;comment\r\n\r\nA=0x1F\r\nB=0x\r\nC=12\r\nD=text\r\n[OTHER]\r\nA=5");
    core::StringList sections;
    // Lines ahead of the first header belong to no section and are lost. Each header becomes an
    // entry whose object is the list of its lines; comments and blank lines are left out, so MAIN
    // holds four.
    SplitIniSections(lines, sections);
    ASSERT_EQ(sections.Count(), 2);
    EXPECT_EQ(static_cast<core::StringList*>(sections.Objects(0))->Count(), 4);
    EXPECT_EQ(ReadSectionInteger(sections, u"MAIN", u"A", -1), 31);
    // A prefix without digits is no number, so the caller's default comes back, as it does for
    // plain text in D.
    EXPECT_EQ(ReadSectionInteger(sections, u"MAIN", u"B", -1), -1);
    EXPECT_EQ(ReadSectionInteger(sections, u"MAIN", u"C", -1), 12);
    EXPECT_EQ(ReadSectionInteger(sections, u"MAIN", u"D", 7), 7);
    EXPECT_EQ(ReadSectionString(sections, u"OTHER", u"A", u""), u"5");
    EXPECT_EQ(ReadSectionString(sections, u"NONE", u"A", u"x"), u"x");
    EXPECT_EQ(ReadSectionString(sections, u"MAIN", u"dropped", u"none"), u"none");
}

TEST(SkinUtils, WordsAndReplacements)
{
    CharSet blank = MakeCharSet(" ");
    // Words and positions both count from 1: the leading blank is position 1, "ab" starts at 2 and
    // "cd" at 5.
    EXPECT_EQ(NthWordStart(2, u" ab cd", blank), 5);
    EXPECT_EQ(NthWord(3, u" ab cd", blank), u"");
    EXPECT_EQ(NthWord(2, u" ab cd", blank), u"cd");
    EXPECT_EQ(CountWords(u" ab cd  e", blank), 3);
    // U+0120 has the low byte of a blank: a delimiter for the wide test, not for the Ansi one.
    EXPECT_EQ(CountWords(u"a\u0120b", blank), 2);
    EXPECT_EQ(CountWordsAnsi(u"a\u0120b", blank), 1);
    // Inserted text is not scanned again, so growing replacements terminate: three matches give
    // six letters.
    EXPECT_EQ(ReplaceAll(u"aaa", u"a", u"aa"), u"aaaaaa");
    EXPECT_EQ(ReplaceAll(u"abc", u"", u"x"), u"abc");
    EXPECT_EQ(DeleteChars(u"a-b-c", u'-'), u"abc");
    // A single letter is taken as a drive and gets a colon as well as the backslash.
    EXPECT_EQ(NormalizeDirPath(u"C"), u"C:\\");
    EXPECT_EQ(NormalizeDirPath(u"dir/"), u"dir\\");
    EXPECT_EQ(NormalizeDirPath(u"dir"), u"dir\\");
    // Empty stays empty; adding a backslash would turn it into a root path.
    EXPECT_EQ(NormalizeDirPath(u""), u"");
}

TEST(SkinUtils, CutTextToWidth)
{
    auto measure = [](core::StringView s) { return int(s.size()) * 10; };
    EXPECT_EQ(CutTextToWidth(u"abcdef", 60, measure), u"abcdef");
    // The dots take 30 of the 50 units, which leaves 20 for two characters.
    EXPECT_EQ(CutTextToWidth(u"abcdef", 50, measure), u"ab...");
    EXPECT_EQ(CutTextToWidth(u"abcdef", 0, measure), u"");
    EXPECT_EQ(CutTextToWidth(u"abcdef", 40, measure), u"a...");
    // Not one character fits before the dots: nothing, not the dots alone.
    EXPECT_EQ(CutTextToWidth(u"abcdef", 39, measure), u"");
    EXPECT_EQ(CutTextToWidth(u"abcdef", 30, measure), u"");
    EXPECT_EQ(CutTextToWidth(u"ab", 15, measure), u"");
}

TEST(SkinKinds, DefaultSectionsAndGroups)
{
    struct Case {
        int kind;
        const char16_t* section;
    } cases[] = {{3, u"EDIT"}, {12, u"COMBOBOX"}, {19, u"BAR"}, {20, u"BARTITLE"}, {32, u"CHECKBOX"},
                 {33, u"RADIOBUTTON"}, {51, u"PANEL"}, {58, u"PANEL_LOW"}, {74, u"GROUPBOX"}, {226, u"GROUPBOX"},
                 {75, u"SPLITTER"}, {92, u"SPEEDBUTTON"}, {93, u"BUTTON"}, {151, u"STATUSBAR"}, {0, u""}, {300, u""}};
    // Kinds outside the table, such as 0 and 300, must yield an empty name. Streaming the kind
    // identifies the failing row.
    for (const auto& c : cases)
        EXPECT_EQ(DefaultSectionOf(c.kind), c.section) << c.kind;
    EXPECT_TRUE(IsEditKind(3) && IsEditKind(140) && !IsEditKind(93));
    EXPECT_TRUE(IsNoHotKind(51) && IsNoHotKind(19) && !IsNoHotKind(93));
    EXPECT_TRUE(IsNoGlowKind(151) && IsNoGlowKind(226) && !IsNoGlowKind(93));
}

TEST(SkinMessageBoxes, StylesCaptionsAndPosition)
{
    EXPECT_EQ(MessageBoxStyleOf(mtWarning, mbOK), 0x30u | 0x40000 | 0x10000);
    // The mask keeps the low byte, with the icon in its upper four bits and the button set in its
    // lower four: 0x20 for the question, 0x3 for Yes, No and Cancel.
    EXPECT_EQ(MessageBoxStyleOf(mtConfirmation, mbYes | mbNo | mbCancel) & 0xFF, 0x23u);
    EXPECT_EQ(MessageBoxStyleOf(mtError, mbAbort) & 0xFF, 0x12u);
    EXPECT_EQ(MessageBoxStyleOf(mtInformation, mbRetry) & 0xFF, 0x45u);
    // A custom box has no icon bits; the help button adds 0x4000 on top of the OK and Cancel set.
    EXPECT_EQ(MessageBoxStyleOf(mtCustom, mbOK | mbCancel | mbHelp), 0x1u | 0x4000 | 0x40000 | 0x10000);

    ui::ScriptedMessageBox box;
    // The guard is declared after the box, so it is destroyed first and never outlives the object
    // it refers to.
    ui::MessageBoxServiceGuard guard(box);
    ShowAlert();
    MessageBoxOfKind(u"custom", mtCustom, mbOK);
    ASSERT_EQ(box.Calls().size(), 2u);
    EXPECT_EQ(box.Calls()[0].text, u"Alert");
    EXPECT_EQ(box.Calls()[0].caption, u"Warning");
    EXPECT_EQ(box.Calls()[1].caption, u"");
    EXPECT_EQ(box.Calls()[1].flags & 0xF0, 0u);
    EXPECT_EQ(CurrentMessageBoxPos().X, -1);
}

} // namespace
} // namespace skin
