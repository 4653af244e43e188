// The node list: value fields by position, the L2TP flag, reserved sections, duplicate sections,
// rows and the document loaded from the service's text.
#include "client/nodelist.h"
#include "client/speedtest.h"

#include "core/codepage.h"

#include <gtest/gtest.h>

namespace client {
namespace {

using core::String;

TEST(NodeValue, FieldsKeepTheirPlaces)
{
    const struct {
        const char16_t* value;
        const char16_t* ip;
        const char16_t* rate;
        bool l2tp;
    } cases[] = {
        {u"1.2.3.4,98%,1", u"1.2.3.4", u"98%", true},
        {u"5.6.7.8,95%,0", u"5.6.7.8", u"95%", false},
        {u"1.2.3.4,,1", u"1.2.3.4", u"", true},
        {u",1.2.3.4,98%,1", u"1.2.3.4", u"98%", true},
        {u",,1.2.3.4,,1", u"1.2.3.4", u"", true},
        {u",", u"", u"", false},
        {u",,,", u"", u"", false},
        {u"1.2.3.4,99%", u"1.2.3.4", u"99%", false},
        {u"1.2.3.4", u"1.2.3.4", u"", false},
        {u"1.2.3.4,99%,yes", u"1.2.3.4", u"99%", false},
        {u"1.2.3.4,99%, 1", u"1.2.3.4", u"99%", false},
        {u"1.2.3.4,99%,+1", u"1.2.3.4", u"99%", true},
        {u"1.2.3.4,99%,01", u"1.2.3.4", u"99%", true},
        {u"1.2.3.4,99%,1,extra,more", u"1.2.3.4", u"99%", true},
        {u"1.2.3.4,99%,99999999999999999999", u"1.2.3.4", u"99%", false},
        {u"", u"", u"", false},
    };
    for (const auto& c : cases) {
        const NodeValue v = ParseNodeValue(c.value);
        EXPECT_EQ(v.ip, String(c.ip)) << core::ToUtf8(c.value);
        EXPECT_EQ(v.rate, String(c.rate)) << core::ToUtf8(c.value);
        EXPECT_EQ(v.l2tp, c.l2tp) << core::ToUtf8(c.value);
    }
}

// The row, the connect and the speed test read one address from a value.
TEST(NodeValue, OneAddressForTheTreeTheConnectAndTheSpeedTest)
{
    for (const char16_t* value : {u",1.2.3.4,98%,1", u",,1.2.3.4", u"1.2.3.4,,1", u"1.2.3.4", u",", u",,,", u""}) {
        const String ip = ParseNodeValue(value).ip;
        EXPECT_EQ(MakeNodeRecord(u"n", value).ip, ip) << core::ToUtf8(value);
        EXPECT_EQ(SpeedTarget(value), ip) << core::ToUtf8(value);
    }
    EXPECT_EQ(MakeNodeRecord(u"n", u",1.2.3.4,98%,1").lostpacket, u"98%");
}

// Blanks, control characters and characters that show nothing alone name no address; the split
// itself stays as it is, so the field is still the second piece and the later fields keep their
// places.
TEST(NodeValue, AnAddressOfBlanksIsNone)
{
    const struct {
        const char16_t* value;
        bool address;
    } cases[] = {
        {u"", false},
        {u",,,", false},
        {u", ,1", false},
        {u",\t,1", false},
        {u"\t\r\n ,98%,1", false},
        {u"\u3000,98%,1", false},
        {u"\u00A0\u0085\u007F,1", false},
        // The other blanks of the character set, the line and paragraph separators and the
        // zero-width ones show nothing either.
        {u"\u2003,98%,1", false},
        {u"\u1680\u2000\u200A\u202F\u205F,1", false},
        {u"\u2028\u2029,1", false},
        {u"\u200B\uFEFF,1", false},
        // Format characters and the fillers that show nothing: joiners, word joiner, soft hyphen,
        // direction marks and embeddings, invisible operators, tags (a pair of the UTF-16 text),
        // alone and mixed with blanks.
        {u"\u200D,98%,1", false},
        {u"\u2060,98%,1", false},
        {u"\u00AD,98%,1", false},
        {u"\u200E\u200F\u202A\u202E\u2066\u2069,1", false},
        {u"\u2061\u2064 \u180E\u061C\u3164\uFE0F,1", false},
        {u"\U000E0001\U000E0041\U000E007F,1", false},
        {u"\u200D\u3000\u00AD\t,1", false},
        {u"\u200D1.2.3.4\u200E,98%,1", true},
        {u"\u00AD\U0001F600,1", true},
        // The braille blank is typed as an invisible name as often as the fillers are.
        {u"\u2800,98%,1", false},
        {u"\uFEFF1.2.3.4,98%,1", true},
        {u"1.2.3.4,98%,1", true},
        {u",1.2.3.4,98%,1", true},
        {u" 1.2.3.4,98%,1", true},
        {u"vpn.example,98%,1", true},
        {u"节点,98%,1", true},
    };
    for (const auto& c : cases) {
        const NodeValue v = ParseNodeValue(c.value);
        EXPECT_EQ(IsAddress(v.ip), c.address) << core::ToUtf8(c.value);
    }
    // A half of a pair without the other shows as the missing-character box, not as nothing, also
    // at the end of the field.
    const char16_t halves[][2] = {{0x200D, 0xDB40}, {0xDC01, 0xDB40}};
    for (const auto& field : halves)
        EXPECT_TRUE(IsAddress(core::StringView(field, 2)));
    // A field as long as the longest line the list takes, invisible but for its last letter.
    String invisible;
    for (int i = 0; i < 21845; ++i)
        invisible += u"\u200D\U000E0020";
    EXPECT_FALSE(IsAddress(invisible));
    EXPECT_TRUE(IsAddress(invisible + u"1"));
    EXPECT_EQ(ParseNodeValue(u", ,1").ip, u" ");
    EXPECT_EQ(ParseNodeValue(u", ,1").rate, u"1");
}

TEST(NodeRecord, MadeAsTheTreeShowsIt)
{
    const ps row = MakeNodeRecord(u"节点1", u"1.2.3.4,98%,1");
    EXPECT_EQ(row.name, u"节点1");
    EXPECT_EQ(row.ip, u"1.2.3.4");
    EXPECT_EQ(row.delay, u"NA");
    EXPECT_EQ(row.lostpacket, u"98%");
    EXPECT_EQ(row.sendtimes, u"支持");
    EXPECT_EQ(row.losttimes, 0);
    EXPECT_EQ(MakeNodeRecord(u"n", u"1.2.3.4,98%,x").sendtimes, u"不支持");
}

TEST(ReservedSections, OnlyTheFourNames)
{
    for (const char16_t* name : {u"Route", u"海外加速", u"电信加速", u"网通加速"})
        EXPECT_TRUE(IsReservedSection(name));
    for (const char16_t* name : {u"route", u"华东", u"", u"海外"})
        EXPECT_FALSE(IsReservedSection(name));
}

TEST(NodeList, AreasRowsAndNames)
{
    auto ini = ParseNodeList(u"[Route]\r\nr=1\r\n[华东]\r\n节点1=1.2.3.4,98%,1\r\n节点2=5.6.7.8,95%,0\r\n"
                            u"空=\r\n坏=9.9.9.9,90%,x\r\n[海外加速]\r\n香港=7.7.7.7,99%,1\r\n[华东]\r\n后=8.8.8.8,1%,1\r\n");
    EXPECT_EQ(AreaNames(*ini), (std::vector<String>{u"Route", u"华东", u"海外加速", u"华东"}));
    EXPECT_EQ(TitleAreaNames(*ini), (std::vector<String>{u"华东", u"华东"}));
    // The later of two sections of one name is the one looked up.
    EXPECT_EQ(NodeNames(*ini, u"华东"), (std::vector<String>{u"后"}));
    const auto rows = NodeRows(*ini, u"华东");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].ip, u"8.8.8.8");
}

TEST(NodeList, EmptyValuesSkippedAndMalformedFlagsRead)
{
    auto ini = ParseNodeList(u"[华东]\n节点1=1.2.3.4,98%,1\n空=\n坏=9.9.9.9,,x\n节点2=5.6.7.8,95%,0\n");
    EXPECT_EQ(NodeNames(*ini, u"华东"), (std::vector<String>{u"节点1", u"空", u"坏", u"节点2"}));
    const auto rows = NodeRows(*ini, u"华东");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].name, u"坏");
    EXPECT_EQ(rows[1].lostpacket, u"");
    EXPECT_EQ(rows[1].sendtimes, u"不支持");
    EXPECT_EQ(rows[2].sendtimes, u"不支持");
    EXPECT_EQ(FindNode(*ini, u"华东", u"节点2").ip, u"5.6.7.8");
    EXPECT_EQ(FindNode(*ini, u"华东", u"none").ip, u"");
}

TEST(NodeList, AReplyWithAByteOrderMarkIsReadInThatEncoding)
{
    for (const std::string_view bytes : {"\xEF\xBB\xBF[a]\r\nn=1.2.3.4,9%,1\r\n", "[a]\r\nn=1.2.3.4,9%,1\r\n"}) {
        auto ini = LoadNodeList(bytes);
        EXPECT_EQ(AreaNames(*ini), (std::vector<String>{u"a"})) << bytes;
        const auto rows = NodeRows(*ini, u"a");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].ip, u"1.2.3.4");
    }
}

// Lines "[<n>名]" in UTF-8 and "[<n>资]" in UTF-16: read in the ANSI code page, the last byte of 名,
// or the high byte of 资 in little-endian order, would take the "]" into a double-byte character.
std::string MarkedList(core::TextEncoding encoding, int areas)
{
    const String letter = encoding == core::TextEncoding::Utf8 ? u"名" : u"资";
    String text;
    for (int i = 0; i < areas; ++i)
        text += u"[" + core::IntToStr(i) + letter + u"]\r\nn=1.2.3.4,9%,1\r\n";
    return core::EncodeText(text, encoding);
}

// The reckoning reads the text the document reads: the bytes decoded by their mark.
TEST(NodeList, AMarkedListIsReckonedAsItsDocumentReadsIt)
{
    const struct {
        core::TextEncoding encoding;
        const char16_t* letter;
    } cases[] = {
        {core::TextEncoding::Utf8, u"名"},
        {core::TextEncoding::Utf16LE, u"资"},
        {core::TextEncoding::Utf16BE, u"资"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.encoding));
        const std::string received = MarkedList(c.encoding, 3);
        const auto document = LoadNodeList(received);
        core::TextEncoding found = core::TextEncoding::Ansi;
        const NodeListCounts counts = CountNodeList(NodeListText(received, &found));
        EXPECT_EQ(found, c.encoding);
        EXPECT_EQ(AreaNames(*document), (std::vector<String>{u"0" + String(c.letter), u"1" + String(c.letter), u"2" + String(c.letter)}));
        EXPECT_EQ(counts.areas, 3u);
        EXPECT_EQ(counts.areaLetters, 6u);
        EXPECT_EQ(counts.entries, 3u);
    }
}

TEST(NodeList, EmptyTextGivesNoAreas)
{
    auto ini = ParseNodeList(u"");
    EXPECT_TRUE(AreaNames(*ini).empty());
    EXPECT_TRUE(NodeRows(*ini, u"华东").empty());
}

// The counts follow the document's reading of the text: what it drops is not counted, repeats and
// reserved sections are; names and entries count their letters as the document keeps them, trimmed.
TEST(NodeList, CountedAsTheDocumentReadsTheText)
{
    const struct {
        String text;
        NodeListCounts counts;
        uint64_t longestLine;
    } cases[] = {
        {u"", {}, 0},
        {u"n=1.2.3.4,9%,1\r\n;[comment]\r\n[\r\n]\r\n[x\r\n", {}, 0},
        {u"[华东]\r\n节点1=1.2.3.4,98%,1\r\n节点2=5.6.7.8,95%,0\r\n", {1, 2, 2, 2 * 16, 2, 2 * 16}, 17},
        {u"[Route]\r\n[a]\r\n[a]\r\n[海外加速]\r\n", {4, 5 + 1 + 1 + 4, 0, 0, 0, 0}, 7},
        {u"\t[ a ] \n[b]\r[]\r\nk=[v]\r\n", {3, 1 + 1 + 0, 1, 4, 1, 4}, 5},
        // Blanks around the key, the "=" and the value, a bare line and a comment inside an area;
        // the area with the most to show is the one counted as shown.
        {u"[a]\n k = v \nbare line\n ;c=1\n[b]\nx=1\ny=2\nz=3\n", {2, 2, 5, 2 + 9 + 6, 3, 6}, 9},
        {u"[a]\nx=1\ny=2\n[b]\n" + String(100, u'k') + u"=1\n", {2, 2, 3, 4 + 101, 1, 101}, 102},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const NodeListCounts n = CountNodeList(c.text);
        EXPECT_EQ(n.areas, c.counts.areas) << "case " << i;
        EXPECT_EQ(n.areaLetters, c.counts.areaLetters) << "case " << i;
        EXPECT_EQ(n.entries, c.counts.entries) << "case " << i;
        EXPECT_EQ(n.entryLetters, c.counts.entryLetters) << "case " << i;
        EXPECT_EQ(n.shownEntries, c.counts.shownEntries) << "case " << i;
        EXPECT_EQ(n.shownLetters, c.counts.shownLetters) << "case " << i;
        EXPECT_EQ(n.longestLine, c.longestLine) << "case " << i;
        EXPECT_EQ(n.areas, AreaNames(*ParseNodeList(c.text)).size()) << "case " << i;
    }
}

// Every row reads its value by its key, as the tree and the connect read it: the rows of a key given
// more than once all read its last value, and a bare line reads the value of the key "". The shown
// area is reckoned at what its rows will read, keys matched as the document matches them.
TEST(NodeList, RowsAreReckonedAtTheValuesTheyRead)
{
    String repeated = u"[a]\n";
    for (int i = 0; i < 10000; ++i)
        repeated += u"k=x\n";
    const String longValue(65000, u'v');
    const struct {
        const char* name;
        String text;
        bool fits;
    } cases[] = {
        {"a key given 10,000 times, its long value last", repeated + u"k=" + longValue + u"\n", false},
        {"the same, the long value first", u"[a]\nk=" + longValue + u"\n" + repeated.substr(4), true},
        {"the key in other letter cases", u"[a]\nK=1\nk=22\n Κ=1\nκ=4444\nx=1\n", true},
        {"bare lines read the key \"\"", u"[a]\nbare\nline two\n=vvvv\n = w \nk=1\n", true},
        {"keys of other areas are other keys", u"[a]\nk=1\nk=22\n[b]\nk=" + String(300, u'v') + u"\n[a]\nk=4\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // What the window holds of each area, read as the tree reads it.
        const auto document = ParseNodeList(c.text);
        uint64_t entries = 0, letters = 0;
        for (size_t i = 0; i < AreaNames(*document).size(); ++i) {
            uint64_t areaEntries = 0, areaLetters = 0;
            document->ForEachValue(AreaNames(*document)[i], [&](core::StringView key, core::StringView value) {
                ++areaEntries;
                areaLetters += key.size() + value.size();
            });
            if (areaEntries * kShownNodeBytes + areaLetters * kShownNodeCharBytes > entries * kShownNodeBytes + letters * kShownNodeCharBytes) {
                entries = areaEntries;
                letters = areaLetters;
            }
        }
        const NodeListCounts counts = CountNodeList(c.text);
        EXPECT_EQ(counts.shownEntries, entries);
        EXPECT_EQ(counts.shownLetters, letters);
        EXPECT_EQ(NodeListFits(counts, kAreaListBudget), c.fits);
    }
}

// Each area is reckoned at its title, choices and document share and each letter of its name as
// often as they keep them; each node at its entry in the document; the nodes of the area with most
// to show at their rows and choice entries.
TEST(NodeList, ReckonedByAreaNodeAndLetter)
{
    const NodeListCounts counts{2, 5, 7, 40, 4, 30};
    EXPECT_EQ(NodeListBytes(counts), 2 * kAreaBytes + 5 * kAreaNameCharBytes + 7 * kEntryBytes + 40 * kEntryCharBytes +
                                         4 * kShownNodeBytes + 30 * kShownNodeCharBytes);
    EXPECT_EQ(NodeListBytes(u"[ab]\n[cde]\nk=v\n"), NodeListBytes(NodeListCounts{2, 5, 1, 2, 1, 2}));
}

// That many areas of one node whose names have that many letters.
String Areas(int areas, size_t letters)
{
    String text;
    for (int i = 0; i < areas; ++i)
        text += u"[" + String(letters, u'x') + u"]\nk=v\n";
    return text;
}

// A list fits when it is reckoned within the budget, none of its lines is longer than the longest
// a window takes (be it an area's header, a node's line or a bare line) and its area names hold no
// more letters than the title bar lays out at once.
TEST(NodeList, FitsWithinTheBudgetAndTheLongestLine)
{
    const String longest(size_t(kLongestNodeListLine) - 2, u'x');
    const struct {
        const char* name;
        String text;
        int budgetOver;  // the budget against the list's reckoning
        bool fits;
    } cases[] = {
        {"within", u"[a]\nk=v\n", 0, true},
        {"one byte over the budget", u"[a]\nk=v\n", -1, false},
        {"the longest header", u"[" + longest + u"]\nk=v\n", 0, true},
        {"a longer header", u"[" + longest + u"x]\nk=v\n", 0, false},
        {"a longer node", u"[a]\n" + longest + u"=xx\n", 0, false},
        {"the longest node", u"[a]\n" + longest + u"=x\n", 0, true},
        {"a longer bare line", u"[a]\n" + longest + u"xxx\n", 0, false},
        {"a long line outside any area", longest + u"xxx\n[a]\n;" + longest + u"\n", 0, true},
        {"as many letters of area names as the bar lays out", Areas(128, 32768), 0, true},
        {"more letters of area names", Areas(129, 32768), 0, false},
    };
    for (const auto& c : cases) {
        const NodeListCounts counts = CountNodeList(c.text);
        EXPECT_EQ(NodeListFits(counts, NodeListBytes(counts) + c.budgetOver), c.fits) << c.name;
    }
}

} // namespace
} // namespace client
