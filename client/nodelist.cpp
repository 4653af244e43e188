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

String NodeListText(std::string_view received, core::TextEncoding* encoding)
{
    return core::DecodeText(received, encoding);
}

std::unique_ptr<support::TStreamIniFile> ParseNodeList(core::StringView text, core::TextEncoding encoding)
{
    auto ini = std::make_unique<support::TStreamIniFile>(String());
    ini->SetText(text);
    ini->SetEncoding(encoding);
    return ini;
}

std::unique_ptr<support::TStreamIniFile> LoadNodeList(std::string_view received)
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

// The letters of an area's rows as the window will hold them. A row is made for every entry and reads
// its value by its key (the last entry of that key; a bare line reads the key ""), so that a key given
// ten thousand times with one long value last holds that value ten thousand times. Keys are matched as
// the document matches them, by its own index.
class AreaRows {
public:
    explicit AreaRows(core::StringView text) : m_text(text) {}

    // An entry whose key starts at `keyAt` in the text; a bare line has no key and no value.
    void Add(size_t keyAt, size_t keyLetters, size_t valueLetters, bool bare)
    {
        m_keyLetters += bare ? 0 : keyLetters;
        m_longestValue = std::max<uint64_t>(m_longestValue, valueLetters);
        ++m_rows;
        if (m_untracked)
            return;
        const core::StringView key = bare ? core::StringView() : m_text.substr(keyAt, keyLetters);
        const auto keyOf = [this](size_t i) { return m_text.substr(m_keys[i].at, m_keys[i].letters); };
        const size_t found = m_index.Find(key, keyOf);
        if (found == Index::npos) {
            if (m_keys.size() >= kMostKeys) {
                m_untracked = true;
                return;
            }
            m_keys.push_back({uint32_t(bare ? 0 : keyAt), uint32_t(key.size()), 0, 0});
            m_index.Set(key, m_keys.size() - 1, keyOf);
        }
        Key& entry = m_keys[found == Index::npos ? m_keys.size() - 1 : found];
        ++entry.rows;
        if (bare) {
            m_valueLetters += entry.value;
            return;
        }
        // The key's earlier rows now read this value.
        m_valueLetters = m_valueLetters - uint64_t(entry.rows - 1) * entry.value + uint64_t(entry.rows) * valueLetters;
        entry.value = uint32_t(valueLetters);
    }

    uint64_t Rows() const { return m_rows; }
    // Past the keys it follows one by one, each row is reckoned at the longest value of the area.
    uint64_t Letters() const { return m_keyLetters + (m_untracked ? m_rows * m_longestValue : m_valueLetters); }

    void Clear()
    {
        m_index.Clear();
        m_keys.clear();
        m_rows = m_keyLetters = m_valueLetters = m_longestValue = 0;
        m_untracked = false;
    }

private:
    using Index = core::MemIniFile::NameIndex;
    struct Key {
        uint32_t at, letters;  // the key in the text
        uint32_t value;        // letters of its last value
        uint32_t rows;         // entries of it so far
    };
    // More keys than this in one area is more rows than any budget of the window's allows
    // (kEntryBytes + kShownNodeBytes each): such an area is reckoned by its longest value instead,
    // and the reckoning itself stays within some hundred megabytes.
    static constexpr size_t kMostKeys = kAreaListBudget / (kEntryBytes + kShownNodeBytes) + 1;

    core::StringView m_text;
    Index m_index;
    std::vector<Key> m_keys;
    uint64_t m_rows = 0, m_keyLetters = 0, m_valueLetters = 0, m_longestValue = 0;
    bool m_untracked = false;
};

} // namespace

NodeListCounts CountNodeList(core::StringView text)
{
    NodeListCounts counts;
    bool inArea = false;
    AreaRows rows(text);
    const auto endArea = [&] {
        if (ShownBytes(rows.Rows(), rows.Letters()) > ShownBytes(counts.shownEntries, counts.shownLetters)) {
            counts.shownEntries = rows.Rows();
            counts.shownLetters = rows.Letters();
        }
        rows.Clear();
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
        ++counts.entries;
        const size_t equals = line.find(u'=');
        if (equals == core::StringView::npos) {
            counts.entryLetters += line.size();
            rows.Add(0, 0, 0, true);
            continue;
        }
        const core::StringView key = core::TrimmedView(line.substr(0, equals));
        const core::StringView value = core::TrimmedView(line.substr(equals + 1));
        counts.entryLetters += key.size() + value.size();
        rows.Add(size_t(key.data() - text.data()), key.size(), value.size(), false);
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
