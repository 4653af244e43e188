// The node list document and its rows.
#include "client/nodelist.h"

#include "core/codepage.h"
#include "core/stringlist.h"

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

bool IsAddress(core::StringView ip)
{
    // Blanks of either width (the ideographic one is typed with Chinese input) and control
    // characters of both sets.
    return std::any_of(ip.begin(), ip.end(), [](char16_t c) {
        return c > u' ' && c != 0x7F && !(c >= 0x80 && c <= 0xA0) && c != 0x3000;
    });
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

std::unique_ptr<support::TStreamIniFile> LoadNodeList(const String& text)
{
    auto ini = std::make_unique<support::TStreamIniFile>(String());
    // The text was decoded from the ANSI code page, so written back it gives the bytes received, and
    // those read as the text itself unless they start with a byte-order mark (whose first byte is
    // never ASCII): only then do they go back to bytes to be decoded as what the mark says.
    if (text.empty() || text[0] < 0x80)
        ini->SetText(text);
    else
        ini->LoadFromBytes(core::ToAnsi(text));
    return ini;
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

uint64_t AreaBytes(core::StringView name) { return kAreaBytes + name.size() * kAreaNameCharBytes; }

} // namespace

uint64_t AreaListBytes(core::StringView text)
{
    // The document's own reading: lines end at CR or LF; a header is a line that, without the
    // blanks and control characters around it, is "[" name "]".
    uint64_t bytes = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = at;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        size_t first = at, last = end;
        while (first < last && text[first] <= u' ')
            ++first;
        while (last > first && text[last - 1] <= u' ')
            --last;
        // A byte-order mark read as ANSI text can take the first "[" with it: a first line that
        // starts with one and ends in "]" counts as a header too.
        const bool marked = at == 0 && first < last && text[first] >= 0x80;
        if (last - first >= 2 && (text[first] == u'[' || marked) && text[last - 1] == u']')
            bytes += AreaBytes(text.substr(first + 1, last - first - 2));
        at = end + 1;
    }
    return bytes;
}

uint64_t AreaListBytes(const support::TStreamIniFile& ini)
{
    uint64_t bytes = 0;
    ini.ForEachSection([&bytes](core::StringView name) { bytes += AreaBytes(name); });
    return bytes;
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
