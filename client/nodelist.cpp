// The node list document and its rows.
#include "client/nodelist.h"

#include "core/codepage.h"
#include "core/stringlist.h"
#include "core/textcodec.h"

#include <algorithm>
#include <charconv>

namespace client {

using core::String;

bool IsReservedSection(core::StringView name)
{
    return name == u"Route" || name == u"海外加速" || name == u"电信加速" || name == u"网通加速";
}

namespace {

// The flag as an integer: optional sign and decimal digits only, as the run-time conversion reads
// it (blanks around it are not allowed).
bool FlagIsOne(core::StringView text)
{
    if (text.empty() || text.size() > 12)
        return false;
    std::string ascii;
    for (char16_t c : text) {
        if (c > 0x7f)
            return false;
        ascii += char(c);
    }
    long long value = 0;
    const char* begin = ascii.data();
    if (*begin == '+')
        ++begin;
    const auto [end, error] = std::from_chars(begin, ascii.data() + ascii.size(), value);
    return error == std::errc() && end == ascii.data() + ascii.size() && value == 1;
}

} // namespace

namespace {

// The first three fields of a value, as views into it.
struct NodeFields {
    core::StringView ip, rate, flag;
};

NodeFields SplitNodeValue(core::StringView value)
{
    NodeFields node;
    core::StringView* fields[] = {&node.ip, &node.rate, &node.flag};
    // Commas before the address are read as absent: the address is never empty while the value
    // holds one.
    size_t start = value.find_first_not_of(u',');
    if (start == core::StringView::npos)
        return node;
    for (int i = 0; i < 3; ++i) {
        const size_t comma = value.find(u',', start);
        *fields[i] = value.substr(start, comma == core::StringView::npos ? core::StringView::npos : comma - start);
        if (comma == core::StringView::npos)
            break;
        start = comma + 1;
    }
    return node;
}

} // namespace

NodeValue ParseNodeValue(core::StringView value)
{
    const NodeFields fields = SplitNodeValue(value);
    NodeValue node;
    node.ip = String(fields.ip);
    node.rate = String(fields.rate);
    node.flag = String(fields.flag);
    node.l2tp = FlagIsOne(fields.flag);
    return node;
}

namespace {

// Blanks of every width (the ideographic one is typed with Chinese input), the braille blank, the
// line and paragraph separators and control characters of both sets.
bool IsBlank(char32_t c)
{
    return c <= u' ' || c == 0x7F || (c >= 0x80 && c <= 0xA0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x2800 || c == 0x3000;
}

// The format characters, which steer how the text around them is shown (soft hyphen, zero-width
// joiners and marks, direction marks and embeddings, word joiner and invisible operators, the
// byte order mark, tags and their kin), and the fillers and selectors that are ignored when text
// is shown. An address of these alone names nothing, wherever it was pasted from.
bool IsInvisible(char32_t c)
{
    static constexpr char32_t kRanges[][2] = {
        {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
        {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x17B4, 0x17B5},
        {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},
        {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
    };
    return std::any_of(std::begin(kRanges), std::end(kRanges),
                       [c](const auto& range) { return c >= range[0] && c <= range[1]; });
}

} // namespace

bool IsAddress(core::StringView ip)
{
    for (size_t i = 0; i < ip.size(); ++i) {
        char32_t c = ip[i];
        // Characters beyond the first plane come as a pair (the tags among them).
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < ip.size() && ip[i + 1] >= 0xDC00 && ip[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (ip[i + 1] - 0xDC00);
            ++i;
        }
        if (!IsBlank(c) && !IsInvisible(c))
            return true;
    }
    return false;
}

ps MakeNodeRecord(core::StringView name, core::StringView value)
{
    // Made from views of the document's text: a row costs its own strings and no copies between.
    const NodeFields node = SplitNodeValue(value);
    ps record;
    record.ip = String(node.ip);
    record.name = String(name);
    record.delay = kDelayUnknown;
    record.lostpacket = String(node.rate);
    record.sendtimes = FlagIsOne(node.flag) ? kSupported : kNotSupported;
    record.losttimes = 0;
    return record;
}

String NodeListText(String received, core::TextEncoding* encoding)
{
    if (encoding)
        *encoding = core::TextEncoding::Ansi;
    if (received.empty() || received[0] < 0x80)
        return received;
    // Decoded from the ANSI code page and written back, the text gives the bytes received; those
    // are all that is needed then, and the text goes before they are decoded again.
    const std::string bytes = core::ToAnsi(received);
    String().swap(received);
    return core::DecodeText(bytes, encoding);
}

std::unique_ptr<support::TStreamIniFile> ParseNodeList(core::StringView text, core::TextEncoding encoding)
{
    auto ini = std::make_unique<support::TStreamIniFile>(String());
    ini->SetText(text);
    ini->SetEncoding(encoding);
    return ini;
}

std::unique_ptr<support::TStreamIniFile> LoadNodeList(const String& received)
{
    core::TextEncoding encoding = core::TextEncoding::Ansi;
    const String text = NodeListText(received, &encoding);
    return ParseNodeList(text, encoding);
}

namespace {

std::vector<String> ToVector(const core::StringList& list)
{
    std::vector<String> out;
    out.reserve(size_t(list.Count()));
    for (int i = 0; i < list.Count(); ++i)
        out.push_back(list[i]);
    return out;
}

} // namespace

std::vector<String> AreaNames(const support::TStreamIniFile& ini)
{
    std::vector<String> out;
    ini.ForEachSection([&](core::StringView name) { out.emplace_back(name); });
    return out;
}

std::vector<String> TitleAreaNames(const support::TStreamIniFile& ini)
{
    std::vector<String> out;
    for (auto& name : AreaNames(ini))
        if (!IsReservedSection(name))
            out.push_back(name);
    return out;
}

namespace {

uint64_t ShownBytes(uint64_t entries, uint64_t letters) { return entries * kShownNodeBytes + letters * kShownNodeCharBytes; }

} // namespace

NodeListCounts CountNodeList(core::StringView text)
{
    NodeListCounts counts;
    bool inArea = false;
    uint64_t areaEntries = 0, areaLetters = 0;
    const auto endArea = [&] {
        if (ShownBytes(areaEntries, areaLetters) > ShownBytes(counts.shownEntries, counts.shownLetters)) {
            counts.shownEntries = areaEntries;
            counts.shownLetters = areaLetters;
        }
        areaEntries = areaLetters = 0;
    };
    size_t at = 0;
    while (at < text.size()) {
        size_t end = at;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        const core::StringView line = core::TrimmedView(text.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line.front() == u';')
            continue;
        const bool header = line.size() >= 2 && line.front() == u'[' && line.back() == u']';
        if (header || inArea)
            counts.longestLine = std::max<uint64_t>(counts.longestLine, line.size());
        if (header) {
            endArea();
            inArea = true;
            ++counts.areas;
            counts.areaLetters += core::TrimmedView(line.substr(1, line.size() - 2)).size();
            continue;
        }
        if (!inArea)
            continue;
        const size_t equals = line.find(u'=');
        const uint64_t letters =
            equals == core::StringView::npos
                ? line.size()
                : core::TrimmedView(line.substr(0, equals)).size() + core::TrimmedView(line.substr(equals + 1)).size();
        ++counts.entries;
        counts.entryLetters += letters;
        ++areaEntries;
        areaLetters += letters;
    }
    endArea();
    return counts;
}

uint64_t NodeListBytes(const NodeListCounts& counts)
{
    return counts.areas * kAreaBytes + counts.areaLetters * kAreaNameCharBytes + counts.entries * kEntryBytes +
           counts.entryLetters * kEntryCharBytes + ShownBytes(counts.shownEntries, counts.shownLetters);
}

uint64_t NodeListBytes(core::StringView text) { return NodeListBytes(CountNodeList(text)); }

bool NodeListFits(const NodeListCounts& counts, uint64_t budget)
{
    return NodeListBytes(counts) <= budget && counts.longestLine <= kLongestNodeListLine &&
           counts.areaLetters <= kMostAreaNameLetters;
}

std::vector<String> NodeNames(const support::TStreamIniFile& ini, core::StringView section)
{
    core::StringList keys;
    ini.ReadSection(section, keys);
    return ToVector(keys);
}

void ForEachNodeRow(const support::TStreamIniFile& ini, core::StringView section, const std::function<void(ps&&)>& take)
{
    ini.ForEachValue(section, [&take](core::StringView key, core::StringView value) {
        if (!value.empty())
            take(MakeNodeRecord(key, value));
    });
}

std::vector<ps> NodeRows(const support::TStreamIniFile& ini, core::StringView section)
{
    std::vector<ps> rows;
    ForEachNodeRow(ini, section, [&rows](ps&& row) { rows.push_back(std::move(row)); });
    return rows;
}

NodeValue FindNode(const support::TStreamIniFile& ini, core::StringView section, core::StringView node)
{
    return ParseNodeValue(ini.ReadString(section, node, String()));
}

} // namespace client
