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

// Blanks and control characters alone name no address; the split itself stays as it is, so the
// field is still the second piece and the later fields keep their places.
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
    auto ini = LoadNodeList(u"[Route]\r\nr=1\r\n[华东]\r\n节点1=1.2.3.4,98%,1\r\n节点2=5.6.7.8,95%,0\r\n"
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
    auto ini = LoadNodeList(u"[华东]\n节点1=1.2.3.4,98%,1\n空=\n坏=9.9.9.9,,x\n节点2=5.6.7.8,95%,0\n");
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
    // The transport decodes every reply from the ANSI code page; a marked reply is read as the mark
    // says, an unmarked one as it stands.
    for (const std::string_view bytes : {"\xEF\xBB\xBF[a]\r\nn=1.2.3.4,9%,1\r\n", "[a]\r\nn=1.2.3.4,9%,1\r\n"}) {
        auto ini = LoadNodeList(core::FromAnsi(bytes));
        EXPECT_EQ(AreaNames(*ini), (std::vector<String>{u"a"})) << bytes;
        const auto rows = NodeRows(*ini, u"a");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].ip, u"1.2.3.4");
    }
}

// The text of a marked list is read as ANSI text, where the mark can take the first "[" with it:
// the first header still counts.
TEST(NodeList, AMarkedListsFirstHeaderIsReckonedFromItsText)
{
    const String text = core::FromAnsi("\xEF\xBB\xBF[ab]\r\n[c]\r\n");
    const auto document = LoadNodeList(text);
    ASSERT_EQ(AreaNames(*document).size(), 2u);
    EXPECT_GE(AreaListBytes(core::StringView(text)), AreaListBytes(*document));
}

TEST(NodeList, EmptyTextGivesNoAreas)
{
    auto ini = LoadNodeList(u"");
    EXPECT_TRUE(AreaNames(*ini).empty());
    EXPECT_TRUE(NodeRows(*ini, u"华东").empty());
}

// Each area is reckoned at its title, choices and document share, and each letter of its name as
// often as they keep it; the reserved sections and repeats count as every other section does. The
// text is reckoned as the document reads it, the blanks inside a header's brackets included.
TEST(NodeList, AreaListsAreReckonedByAreaAndLetter)
{
    const struct {
        const char16_t* text;
        uint64_t areas;
        uint64_t letters;      // of the document's names
        uint64_t textLetters;  // between the text's brackets
    } cases[] = {
        {u"", 0, 0, 0},
        {u"n=1.2.3.4,9%,1\r\n;[comment]\r\n[\r\n]\r\n[x\r\n", 0, 0, 0},
        {u"[华东]\r\n节点1=1.2.3.4,98%,1\r\n节点2=5.6.7.8,95%,0\r\n", 1, 2, 2},
        {u"[Route]\r\n[a]\r\n[a]\r\n[海外加速]\r\n", 4, 5 + 1 + 1 + 4, 5 + 1 + 1 + 4},
        {u"\t[ a ] \n[b]\r[]\r\nk=[v]\r\n", 3, 1 + 1 + 0, 3 + 1 + 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(AreaListBytes(*LoadNodeList(c.text)), c.areas * kAreaBytes + c.letters * kAreaNameCharBytes) << "case " << i;
        EXPECT_EQ(AreaListBytes(core::StringView(c.text)), c.areas * kAreaBytes + c.textLetters * kAreaNameCharBytes)
            << "case " << i;
    }
}

} // namespace
} // namespace client
