// SQL lines edited after their text was set: each line that is still there keeps the break it came
// with, whatever moved around it, and the text reads back as the lines of the list.
#include "data/access/components/sqllines.h"

#include "core/codepage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace data;
using core::String;

namespace {

std::vector<String> LinesOf(const core::StringList& List)
{
    std::vector<String> lines;
    for (int i = 0; i < List.Count(); ++i)
        lines.push_back(List[i]);
    return lines;
}

std::string Shown(const String& Text)
{
    std::string shown;
    for (const char16_t ch : Text)
        shown += ch == u'\r' ? std::string("\\r") : ch == u'\n' ? std::string("\\n") : core::ToUtf8(String(1, ch));
    return shown;
}

} // namespace

TEST(SQLLines, AnEditedListKeepsTheBreaksOfTheLinesStillThere)
{
    // Two literals, one holding LF, one CR: the text's own lines end with CR LF.
    const String literals = u"SELECT 'a\nb'\r\nFROM t\r\nWHERE x = 'c\rd'";
    struct Case {
        const char* what;
        String text;
        std::function<void(SQLLines&)> edit;
        String expected;
    } cases[] = {
        {"a line deleted and one added", literals,
         [](SQLLines& l) {
             l.Delete(2);
             l.Add(u"-- end");
         },
         u"SELECT 'a\nb'\r\nWHERE x = 'c\rd'\r\n-- end\r\n"},
        {"the last deleted and one inserted at the top", u"SELECT 'a\nb'\r\nFROM t",
         [](SQLLines& l) {
             l.Delete(2);
             l.Insert(0, u"-- top");
         },
         u"-- top\r\nSELECT 'a\nb'\r\n"},
        {"a line moved to the top", literals, [](SQLLines& l) { l.Move(2, 0); },
         u"FROM t\r\nSELECT 'a\nb'\r\nWHERE x = 'c\rd'\r\n"},
        {"a literal's line moved to the end", literals, [](SQLLines& l) { l.Move(3, 4); },
         u"SELECT 'a\nb'\r\nFROM t\r\nd'\r\nWHERE x = 'c\r"},
        {"a line edited in place", literals, [](SQLLines& l) { l.Put(0, u"SELECT 'A"); },
         u"SELECT 'A\nb'\r\nFROM t\r\nWHERE x = 'c\rd'\r\n"},
        {"a line edited and one added before it", literals,
         [](SQLLines& l) {
             l.Put(3, u"WHERE y = 'c");
             l.Insert(0, u"-- top");
         },
         u"-- top\r\nSELECT 'a\nb'\r\nFROM t\r\nWHERE y = 'c\rd'\r\n"},
        {"two lines swapped", u"a\nb\rc\r\n", [](SQLLines& l) { l.Exchange(0, 1); }, u"b\ra\nc\r\n"},
        {"a line added, and the last exchanged with one of the middle", u"L0\nL1\r\nL2\rL3\nL4",
         [](SQLLines& l) {
             l.Add(u"N5");
             l.Exchange(2, 5);
         },
         u"L0\nL1\r\nN5\r\nL3\nL4\r\nL2\r"},
        {"a line deleted, then two exchanged before it", u"\rL1\r\nL2\nL3\nL4",
         [](SQLLines& l) {
             l.Delete(3);
             l.Exchange(2, 1);
         },
         u"\rL2\nL1\r\nL4\r\n"},
        {"an empty line after a lone CR", u"a\rb\n\nc", [](SQLLines& l) { l.Delete(1); }, u"a\r\r\nc\r\n"},
        {"an empty line put after a lone CR", u"a\rb\nc", [](SQLLines& l) { l.Put(1, u""); }, u"a\r\r\nc\r\n"},
        // Lines edited and deleted in a literal of one kind of break: each line left stands for one
        // of the lines it replaced, whichever, and keeps the break they all had.
        {"a literal's line written again and the next deleted", u"SELECT 'a\nb\nc\nd'\r\nFROM t",
         [](SQLLines& l) {
             l.Put(1, u"B");
             l.Delete(2);
         },
         u"SELECT 'a\nB\nd'\r\nFROM t\r\n"},
        {"a literal's line deleted and the next written again", u"SELECT 'a\nb\nc\nd'\r\nFROM t",
         [](SQLLines& l) {
             l.Delete(1);
             l.Put(1, u"C");
         },
         u"SELECT 'a\nC\nd'\r\nFROM t\r\n"},
        {"two of a literal's lines written again and one between deleted", u"x = 'a\rb\rc\rd\re'",
         [](SQLLines& l) {
             l.Put(1, u"B");
             l.Delete(2);
             l.Put(2, u"D");
         },
         u"x = 'a\rB\rD\re'\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SQLLines lines;
        lines.SetText(c.text);
        c.edit(lines);
        const String text = lines.Text();
        EXPECT_EQ(Shown(text), Shown(c.expected));
        core::StringList read;
        read.SetText(text);
        EXPECT_EQ(LinesOf(read), LinesOf(lines));
    }
}
