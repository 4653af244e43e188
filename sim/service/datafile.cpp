// Reader of the service's data file (format at the top of datafile.h).
#include "sim/service/datafile.h"

#include "sim/service/form.h"
#include "sim/service/text936.h"

#include <fstream>
#include <iterator>

namespace sim::service {

namespace {

// Turns the text of a data file into a ServiceData and answers lookups on it. LoadFromFile reads
// the bytes and hands them to Parse, which walks the lines once, keeping the kind of the open
// section and, for a page, the text gathered so far. Any error leaves through an EDataFile
// exception, so a caller gets a complete object or none. When the last line is done, Parse builds
// the node list bytes from the finished areas.
std::string_view TrimBytes(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

[[noreturn]] void Fail(int line, const std::string& message) {
    throw EDataFile(core::FromUtf8("line " + std::to_string(line) + ": " + message));
}

} // namespace

// Compares names exactly, in file order. The pointer refers into m_accounts, so it must not be
// kept across an insertion; Parse uses it only to test for a duplicate.
const Account* ServiceData::FindAccount(core::StringView name) const {
    for (const auto& account : m_accounts)
        if (account.name == name) return &account;
    return nullptr;
}

const core::String* ServiceData::FindPage(core::StringView name) const {
    auto it = m_pages.find(core::String(name));
    return it == m_pages.end() ? nullptr : &it->second;
}

core::String ServiceData::NodeListText() const {
    // Sized once and appended piece by piece: a list of thousands of nodes makes no temporaries.
    size_t size = 0;
    for (const auto& area : m_areas) {
        // The 4 covers "[", "]", CR and LF; the 3 below covers "=", CR and LF. An area "A" with
        // one node "n=v" gives 5 + 5 = 10 units, exactly what the second loop appends.
        size += area.name.size() + 4;
        for (const auto& node : area.nodes) size += node.key.size() + node.value.size() + 3;
    }
    core::String text;
    text.reserve(size);
    for (const auto& area : m_areas) {
        text.append(u"[").append(area.name).append(u"]\r\n");
        for (const auto& node : area.nodes) text.append(node.key).append(u"=").append(node.value).append(u"\r\n");
    }
    return text;
}

ServiceData ServiceData::Parse(std::string_view utf8) {
    if (utf8.size() > kMaxFileSize) Fail(0, "the file is larger than 4 MiB");
    if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);

    enum class Kind { None, Account, Area, Page };
    ServiceData data;
    Kind kind = Kind::None;
    core::String page_name;
    std::string page_text;
    // Stores the open page, if there is one. It has to run before kind and page_name change, as it
    // files the text under their current values.
    auto finish_page = [&] {
        if (kind == Kind::Page) data.m_pages[page_name] = core::FromUtf8(page_text);
        page_text.clear();
    };

    int number = 0;
    size_t start = 0;
    while (start < utf8.size()) {
        size_t end = utf8.find('\n', start);
        if (end == std::string_view::npos) end = utf8.size();
        std::string_view raw = utf8.substr(start, end - start);
        // For a last line without LF this is one past the size, which ends the loop; a file that
        // ends in LF yields no extra empty line.
        start = end + 1;
        ++number;
        // Checked line by line so that the error can name the line, and before any part of it
        // reaches FromUtf8.
        if (!IsValidUtf8(raw)) Fail(number, "not UTF-8");
        std::string_view line = TrimBytes(raw);

        bool header = line.size() >= 2 && line.front() == '[' && line.back() == ']';
        // Page lines are taken before the blank and comment filter, so "#" lines and empty lines
        // stay in the page. Only a line in brackets ends it, even when indented.
        if (kind == Kind::Page && !header) {
            // Uses the untrimmed line to keep indentation. One CR is dropped and CR LF added, so
            // files with either line end give the same page.
            if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
            page_text.append(raw).append("\r\n");
            continue;
        }
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;

        if (header) {
            finish_page();
            std::string_view inside = line.substr(1, line.size() - 2);
            // Only the first blank splits: "[area East Coast]" gives the word "area" and the name
            // "East Coast".
            size_t blank = inside.find(' ');
            std::string_view word = inside.substr(0, blank);
            std::string_view name = blank == std::string_view::npos ? std::string_view{} : TrimBytes(inside.substr(blank + 1));
            if (name.empty()) Fail(number, "section \"" + std::string(inside) + "\" has no name");
            core::String text = core::FromUtf8(name);
            if (word == "account") {
                if (data.FindAccount(text)) Fail(number, "account \"" + std::string(name) + "\" appears twice");
                Account account;
                account.name = text;
                data.m_accounts.push_back(std::move(account));
                kind = Kind::Account;
            } else if (word == "area") {
                data.m_areas.push_back(Area{text, {}});
                kind = Kind::Area;
            } else if (word == "page") {
                // finish_page has already stored the preceding page, so a repeat directly after it
                // is found too.
                if (data.m_pages.count(text)) Fail(number, "page \"" + std::string(name) + "\" appears twice");
                page_name = text;
                kind = Kind::Page;
            } else {
                Fail(number, "unknown section kind \"" + std::string(word) + "\" (account, area or page)");
            }
            continue;
        }

        size_t equals = line.find('=');
        // The first "=" splits the line, so "a=b=c" has the key "a" and the value "b=c".
        if (equals == std::string_view::npos) Fail(number, "expected \"key = value\"");
        std::string_view key = TrimBytes(line.substr(0, equals));
        std::string_view value = TrimBytes(line.substr(equals + 1));
        if (key.empty()) Fail(number, "empty key");

        if (kind == Kind::None) Fail(number, "a line outside any section");
        if (kind == Kind::Area) {
            data.m_areas.back().nodes.push_back({core::FromUtf8(key), core::FromUtf8(value)});
            continue;
        }
        // Page, None and Area lines have all been dealt with above, so the open section is an
        // account and back() is the one its header added. A repeated key overwrites the earlier
        // value.
        Account& account = data.m_accounts.back();
        if (key == "password") {
            account.password = core::FromUtf8(value);
        } else if (key == "state") {
            if (value == "ok") account.state = AccountState::Ok;
            else if (value == "expire") account.state = AccountState::Expired;
            else if (value == "useup") account.state = AccountState::UsedUp;
            else Fail(number, "state must be ok, expire or useup");
        } else if (key == "info") {
            account.info = core::FromUtf8(value);
        } else if (key == "dial") {
            if (value == "own") account.dial = DialMode::OwnLogin;
            else if (value == "issued") account.dial = DialMode::Issued;
            else Fail(number, "dial must be own or issued");
        } else if (key == "dial_user") {
            account.dial_user = core::FromUtf8(value);
        } else if (key == "dial_password") {
            account.dial_password = core::FromUtf8(value);
        } else {
            Fail(number, "unknown account key \"" + std::string(key) + "\"");
        }
    }
    // The last page has no header after it to trigger the store.
    finish_page();

    // Waits until the end because the password may stand on any line of its section.
    for (const auto& account : data.m_accounts)
        if (account.password.empty())
            throw EDataFile(u"account \"" + account.name + u"\" has no password");
    data.m_node_list_bytes = ToCodePage936(data.NodeListText());
    return data;
}

ServiceData ServiceData::LoadFromFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw EDataFile(core::FromUtf8("cannot open data file " + path));
    std::string text;
    char buffer[65536];
    // The last block usually fills the buffer only in part, which makes read fail while gcount is
    // still positive. For 70000 bytes the reads give 65536, then 4464, then 0, which ends the
    // loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
        if (text.size() > kMaxFileSize) throw EDataFile(core::FromUtf8(path + ": larger than 4 MiB"));
    }
    return Parse(text);
}

} // namespace sim::service
