// The node list: an INI text with a section per area, a key per node and a value
// "server address,online rate,L2TP flag[,...]". The reserved sections get no title-bar item but
// are listed among the areas like any other.
//
// A value is split by position: its fields are the pieces between commas, an empty field keeps its
// place (so "1.2.3.4,,1" has an empty rate and the flag 1), fields past the third are ignored and
// missing ones are empty. Leading commas are read as absent (",1.2.3.4,98%,1" is the address
// 1.2.3.4). The tree, the connect and the speed test all read a value so. The flag is an integer; 1 means L2TP is supported, anything else (also a
// text that is no integer) means it is not.
#pragma once

#include "core/string.h"
#include "core/textcodec.h"
#include "support/streamini.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace client {

// The node record kept as the tree's per-node data.
struct ps {
    core::String ip;          // server address
    core::String name;        // node name (the key)
    core::String delay;       // "NA", milliseconds or "禁ping"
    core::String lostpacket;  // online-rate text
    core::String sendtimes;   // "支持" or "不支持"
    int32_t losttimes = 0;    // failed echoes
};

inline constexpr char16_t kSupported[] = u"支持";
inline constexpr char16_t kNotSupported[] = u"不支持";
inline constexpr char16_t kDelayUnknown[] = u"NA";

bool IsReservedSection(core::StringView name);

struct NodeValue {
    core::String ip;
    core::String rate;
    core::String flag;
    bool l2tp = false;
};
NodeValue ParseNodeValue(core::StringView value);
// Whether an address field names anything: one of blanks, control characters and characters that
// show nothing (", ,1", ",<tab>,1", a zero-width joiner or a soft hyphen alone) is no address, like
// an empty one: "连接" and "测速" end with their message instead of dialling or echoing it. (The
// relay and the batch test take the row as it is; its dial fails and is told, its echo "禁ping".)
bool IsAddress(core::StringView ip);

// A fresh record for a node of the list.
ps MakeNodeRecord(core::StringView name, core::StringView value);

// The text of a node list as received: its bytes decoded once, as their byte-order mark says, or
// in the ANSI code page when they have none. The reckoning below and the parse both read this text,
// so that what is reckoned is what will be read. `encoding` gets the encoding found.
core::String NodeListText(std::string_view received, core::TextEncoding* encoding = nullptr);
// The document of a text that NodeListText gave.
std::unique_ptr<support::TStreamIniFile> ParseNodeList(core::StringView text, core::TextEncoding encoding = core::TextEncoding::Ansi);
// Both, as the login loads the list.
std::unique_ptr<support::TStreamIniFile> LoadNodeList(std::string_view received);

// What a node list's document holds, counted from its text by the document's own reading (lines
// end at CR or LF and are trimmed; empty lines, ";" comments and lines before the first header are
// no part of it; a header is "[" name "]"; key and value are trimmed at the first "=").
struct NodeListCounts {
    uint64_t areas = 0;         // headers, reserved and repeated ones included
    uint64_t areaLetters = 0;   // letters of their names
    uint64_t entries = 0;       // entry lines of all areas, bare lines included
    uint64_t entryLetters = 0;  // letters of their keys and values (of a bare line, the line)
    // The area whose nodes cost the main window most (NodeListBytes): the node choice and the tree
    // hold one area's nodes at a time. Each row is counted at its key and the value it reads by that
    // key: a repeated key's last value for each of its rows, the value of the key "" for a bare line.
    uint64_t shownEntries = 0;
    uint64_t shownLetters = 0;
    uint64_t longestLine = 0;   // letters of the longest header or entry line, trimmed
};
NodeListCounts CountNodeList(core::StringView text);

// What the main window's lists and tree are reckoned to take for a node list, in bytes, above what
// was measured: each area its title (a skinned button with its own state and font), its entries in
// the two area choices and its share of the document, and each letter of its name as often as
// those keep it; each node its entry in the document; and the nodes of the area shown their rows in
// the tree and their entries in the node choice (ours and the system's), each letter as often.
inline constexpr uint64_t kAreaBytes = 3584;
inline constexpr uint64_t kAreaNameCharBytes = 32;
inline constexpr uint64_t kEntryBytes = 64;
inline constexpr uint64_t kEntryCharBytes = 4;
inline constexpr uint64_t kShownNodeBytes = 384;
inline constexpr uint64_t kShownNodeCharBytes = 14;
// The most a node list may be reckoned to take: a list beyond it (broken or forged; a real one has a
// few dozen areas of a few dozen nodes) would take more memory than most users' machines have, and
// is refused.
inline constexpr uint64_t kAreaListBudget = uint64_t(1400) << 20;
uint64_t NodeListBytes(const NodeListCounts& counts);
uint64_t NodeListBytes(core::StringView text);
// The longest line a list may hold. A title, a choice entry or a row takes its name whole, in one
// call that measures and draws all of it: a name of millions of letters held the window for seconds
// at each. Real names have a few dozen letters.
inline constexpr uint64_t kLongestNodeListLine = 65536;
// The most letters the area names may hold in all: the area title bar lays its titles out in one
// pass that measures every name whole, and 400 names of 65,500 letters held the window 3.2 s there.
inline constexpr uint64_t kMostAreaNameLetters = uint64_t(1) << 22;
// Whether the main window can take the list: reckoned within the budget, no line too long, no more
// letters of area names than the title bar lays out at once.
bool NodeListFits(const NodeListCounts& counts, uint64_t budget);

// Section names in document order, reserved ones included (repeats kept).
std::vector<core::String> AreaNames(const support::TStreamIniFile& ini);
// The section names that get a title-bar item.
std::vector<core::String> TitleAreaNames(const support::TStreamIniFile& ini);
// The keys of a section (lookup rules of the document: the last section of a name wins).
std::vector<core::String> NodeNames(const support::TStreamIniFile& ini, core::StringView section);
// The rows of a section in entry order; keys with an empty value are skipped.
std::vector<ps> NodeRows(const support::TStreamIniFile& ini, core::StringView section);
// The same rows handed one by one to `take`, for a caller that keeps them elsewhere (the node tree):
// thousands of rows then need no list of their own.
void ForEachNodeRow(const support::TStreamIniFile& ini, core::StringView section, const std::function<void(ps&&)>& take);
// The value of a node ("" when missing), for the connect and speed-test steps.
NodeValue FindNode(const support::TStreamIniFile& ini, core::StringView section, core::StringView node);

} // namespace client
