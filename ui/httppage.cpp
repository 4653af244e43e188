// URL, reply and HTML text handling of the text-only web pane.
#include "ui/httppage.h"

#include "core/codepage.h"

#include <algorithm>
#include <cctype>

namespace ui {
namespace {

// The most room made for a body before it arrives.
constexpr uint64_t kMaxReservedBody = 4u << 20;

// Splits an http URL into its parts, reads a server's reply, resolves a redirect's address and
// turns a page into plain text. The reply reader is a state machine: Feed consumes bytes according
// to m_step, whole lines go to Line, which passes them on to Header or ChunkSizeLine, and these
// choose the next step. They share m_left, which the headers or a chunk's size line set and the
// body steps count down. Finish has to follow the last Feed, because a body without a length or
// chunks ends only with the connection. ReplyText then decodes the body to UTF-16, and HtmlToText
// strips the markup from such text.
bool IEquals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}

std::string Lower(std::string_view text)
{
    std::string out(text);
    // The cast matters: a negative char handed to tolower is undefined, and bytes from 0x80 up are
    // negative where char is signed.
    for (char& c : out)
        c = char(std::tolower((unsigned char)c));
    return out;
}

// Returns a view into the caller's text, so that text must outlive the result. A CR is dropped at
// the end but not at the front.
std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Accepts bare digits, with no sign or blanks, up to and including limit. On failure value may
// already hold part of the number, so callers must not use it then.
bool ParseDecimal(std::string_view text, uint64_t limit, uint64_t& value)
{
    // Nineteen digits stay below 2^64 (about 1.8e19), so the sum below cannot wrap before it is
    // compared with limit.
    if (text.empty() || text.size() > 19)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + uint64_t(c - '0');
    }
    return value <= limit;
}

void AppendUtf16(core::String& out, uint32_t code)
{
    // Zero, lone surrogates and codes past the Unicode range would not be valid text, so they
    // become the replacement character.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        out += u'\uFFFD';
    } else if (code >= 0x10000) {
        // Codes beyond 16 bits become a surrogate pair. For 0x1F600 the rest is 0xF600: its upper
        // bits 0x3D give 0xD83D, its low ten bits 0x200 give 0xDE00.
        code -= 0x10000;
        out += core::Char(0xD800 + (code >> 10));
        out += core::Char(0xDC00 + (code & 0x3FF));
    } else {
        out += core::Char(code);
    }
}

bool IsBlank(core::Char c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == 0xA0; }

// Folds the case of text but not of word, so word must be passed in lower case. Letters outside A
// to Z must match exactly.
bool StartsWithNoCase(core::StringView text, size_t at, std::u16string_view word)
{
    if (at + word.size() > text.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        core::Char c = text[at + i];
        if (c >= u'A' && c <= u'Z')
            c = core::Char(c - u'A' + u'a');
        if (c != word[i])
            return false;
    }
    return true;
}

} // namespace

// Fills a local result and assigns out at the very end, so a refused URL leaves out as it was.
bool ParseHttpUrl(core::StringView url, HttpUrl& out)
{
    std::string text = core::ToUtf8(url);
    // Eight is the seven characters of the prefix plus at least one for the host.
    if (text.size() < 8 || !IEquals(std::string_view(text).substr(0, 7), "http://"))
        return false;
    std::string_view rest = std::string_view(text).substr(7);
    size_t hash = rest.find('#');
    if (hash != std::string_view::npos)
        rest = rest.substr(0, hash);
    size_t slash = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, slash);
    std::string path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (!path.empty() && path[0] == '?')
        path = "/" + path;
    if (authority.find('@') != std::string_view::npos)
        return false;
    HttpUrl result;
    // Any further colon stays in the authority and fails the character check below. "h:" is
    // refused too, since ParseDecimal takes no empty text.
    size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
        uint64_t port = 0;
        if (!ParseDecimal(authority.substr(colon + 1), 65535, port) || port == 0)
            return false;
        result.port = uint16_t(port);
        authority = authority.substr(0, colon);
    }
    if (authority.empty())
        return false;
    for (char c : authority)
        if (!(std::isalnum((unsigned char)c) || c == '.' || c == '-' || c == '_'))
            return false;
    // A blank or control character would break a request line built from this path. Bytes from
    // 0x80 up pass, as the cast makes them larger than a space.
    for (char c : path)
        if ((unsigned char)c <= ' ' || c == 0x7F)
            return false;
    result.host = std::string(authority);
    result.path = path;
    out = result;
    return true;
}

// Once the state has left Reading the loop is not entered again, so later bytes change nothing.
// Any split of the input gives the same result, since what is unfinished is held in m_line, m_left
// and m_step.
HttpReplyReader::State HttpReplyReader::Feed(std::string_view data)
{
    while (m_state == State::Reading && !data.empty()) {
        switch (m_step) {
        case Step::StatusLine:
        case Step::Headers:
        case Step::ChunkSize: {
            // A line ends in LF; the CR before it is dropped. One that arrived whole is read where
            // it is; the start of one still arriving is kept until its end comes.
            const size_t end = data.find('\n');
            std::string_view line = data.substr(0, end);
            // With "HTTP/1.1 2" and then "00 OK\r\n", the first call stores its ten bytes and the
            // second completes them. From here line may view m_line rather than data.
            if (!m_line.empty() || end == std::string_view::npos) {
                m_line.append(line);
                line = m_line;
            }
            // Compares as much of the prefix as has come, so that a stream which is not HTTP is
            // refused at its first wrong byte instead of being collected until a line end. "HT"
            // alone still passes.
            const size_t known = std::min<size_t>(line.size(), 7);
            if (m_step == Step::StatusLine && line.substr(0, known) != std::string_view("HTTP/1.", known)) {
                m_state = State::Malformed;
                break;
            }
            if (end == std::string_view::npos)
                return m_state;
            data.remove_prefix(end + 1);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            if (!Line(line))
                m_state = State::Malformed;
            // This has to wait until Line has returned, because line may be a view of m_line.
            m_line.clear();
            break;
        }
        case Step::LengthBody:
        case Step::ChunkData: {
            // The minimum is taken in 64 bits before narrowing, so n never exceeds the bytes at
            // hand. With a length of 5, "hel" leaves 2, and of "lo!" two bytes are taken and the
            // "!" is ignored.
            const size_t n = size_t(std::min<uint64_t>(m_left, data.size()));
            m_reply.body.append(data.substr(0, n));
            data.remove_prefix(n);
            m_left -= n;
            if (m_left == 0)
                m_step = m_step == Step::LengthBody ? Step::Done : Step::ChunkCr;
            break;
        }
        // No length is known, so all bytes belong to the body and the state stays Reading until
        // Finish.
        case Step::OpenBody:
            m_reply.body.append(data);
            return m_state;
        // CR and LF are separate steps because they may arrive in different calls. After the CR
        // nothing but LF is accepted.
        case Step::ChunkCr:
        case Step::ChunkLf: {
            // A chunk's data ends in CR LF (or a bare LF).
            const char c = data.front();
            data.remove_prefix(1);
            if (c == '\n')
                m_step = Step::ChunkSize;
            else if (c == '\r' && m_step == Step::ChunkCr)
                m_step = Step::ChunkLf;
            else
                m_state = State::Malformed;
            break;
        }
        case Step::Done:
            break;
        }
        // Covers both a body that has just ended and headers that announce no bytes at all, such
        // as Content-Length 0.
        if (m_step == Step::Done)
            m_state = State::Complete;
    }
    return m_state;
}

// Complete and Malformed are final and are returned unchanged; calling this again gives the same
// answer.
HttpReplyReader::State HttpReplyReader::Finish()
{
    if (m_state == State::Reading)
        m_state = m_step == Step::OpenBody ? State::Complete : State::Incomplete;
    return m_state;
}

// Handles one line without its line end and sets the step that tells Feed how to read what
// follows. False makes the reply malformed.
bool HttpReplyReader::Line(std::string_view line)
{
    switch (m_step) {
    case Step::StatusLine: {
        // "HTTP/1.x NNN reason"
        uint64_t status = 0;
        // The size test comes first, since it guards the fixed positions after it. "HTTP/1.1 200"
        // passes without a reason text, while "HTTP/1.1 2000" fails because position 12 is not a
        // blank.
        if (line.size() < 12 || line[8] != ' ' || !ParseDecimal(line.substr(9, 3), 999, status) || status < 100
            || (line.size() > 12 && line[12] != ' '))
            return false;
        m_reply.status = int(status);
        m_step = Step::Headers;
        return true;
    }
    case Step::Headers:
        if (!line.empty())
            return Header(line);
        if (m_reply.status < 200) {
            // An interim reply (100 Continue, 102, 103) comes before the final one, which is read
            // in its place; a switch to another protocol (101) is nothing this reader can follow.
            if (m_reply.status == 101)
                return false;
            // Everything the interim reply's headers set must go, or a length from them would be
            // applied to the final reply.
            m_reply = HttpReply();
            m_chunked = m_codings = m_haveLength = false;
            m_left = 0;
            m_step = Step::StatusLine;
            return true;
        }
        // Transfer codings are one list across all their fields: chunked alone is the only one read,
        // and any other leaves the body's end unknown, so the reply is refused.
        if (m_codings && !m_chunked)
            return false;
        m_reply.framed = m_chunked || m_haveLength;
        // Chunks win over a length; the first size line then overwrites m_left. A length of zero
        // goes straight to Done, because LengthBody relies on m_left being above zero.
        m_step = m_chunked ? Step::ChunkSize : m_haveLength ? (m_left ? Step::LengthBody : Step::Done) : Step::OpenBody;
        // A body of announced length is received into room made once, not regrown as it arrives;
        // the announcement is the server's word, so the room made up front is capped.
        if (m_step == Step::LengthBody)
            m_reply.body.reserve(size_t(std::min<uint64_t>(m_left, kMaxReservedBody)));
        return true;
    case Step::ChunkSize:
        return ChunkSizeLine(line);
    default:
        return false;
    }
}

// Names are compared in lower case and unknown ones are skipped. When Content-Type or Location is
// repeated, the last one stays.
bool HttpReplyReader::Header(std::string_view line)
{
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    const std::string name = Lower(TrimBlanks(line.substr(0, colon)));
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (name == "content-type")
        m_reply.contentType = std::string(value);
    else if (name == "location")
        m_reply.location = std::string(value);
    else if (name == "transfer-encoding") {
        // Empty elements of the list do not count; "chunked" must be the one element of them all.
        std::string_view rest = value;
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            const std::string_view coding = TrimBlanks(rest.substr(0, comma));
            if (!coding.empty()) {
                // m_chunked lasts from field to field, so "chunked" given twice is refused like
                // "gzip, chunked", whether in one field or two.
                if (m_chunked || !IEquals(coding, "chunked"))
                    return false;
                m_chunked = true;
            }
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        m_codings = true;
    }
    else if (name == "content-length") {
        // The length may come as a list or in several headers; copies of one value are that
        // value, two values leave the body's end unknown and the reply is refused.
        std::string_view rest = value;
        // The body runs at least once, so an empty value reaches ParseDecimal and is refused.
        do {
            const size_t comma = rest.find(',');
            uint64_t length = 0;
            // m_left doubles as the length seen earlier: "5, 5" gives 5, while "5, 6" fails at the
            // second element.
            if (!ParseDecimal(TrimBlanks(rest.substr(0, comma)), UINT32_MAX, length) || (m_haveLength && length != m_left))
                return false;
            m_left = length;
            m_haveLength = true;
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        } while (!rest.empty());
    }
    return true;
}

bool HttpReplyReader::ChunkSizeLine(std::string_view line)
{
    // Anything after a semicolon is a chunk extension and is dropped. Eight hex digits at most
    // keep the size within 32 bits.
    const std::string_view digits = TrimBlanks(line.substr(0, line.find(';')));
    if (digits.empty() || digits.size() > 8)
        return false;
    uint64_t size = 0;
    for (char c : digits) {
        const int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (v < 0)
            return false;
        // For "1A" size goes from 1 to 1 * 16 + 10 = 26.
        size = size * 16 + uint64_t(v);
    }
    // Trailers after the last chunk, if any, are ignored.
    m_left = size;
    m_step = size ? Step::ChunkData : Step::Done;
    return true;
}

// Runs the reader over data that is already whole. Finish stands for the end of the connection,
// and out is written only on success.
bool ParseHttpReply(std::string_view data, HttpReply& out)
{
    HttpReplyReader reader;
    reader.Feed(data);
    if (reader.Finish() != HttpReplyReader::State::Complete)
        return false;
    out = std::move(reader.Reply());
    return true;
}

std::string ResolveLocation(const HttpUrl& base, std::string_view location)
{
    location = TrimBlanks(location);
    if (location.empty())
        return {};
    const std::string origin = "http://" + base.host + (base.port == 80 ? "" : ":" + std::to_string(base.port));
    const size_t colon = location.find(':');
    const size_t slash = location.find('/');
    if (colon != std::string_view::npos && colon > 0 && (slash == std::string_view::npos || colon < slash))
        return std::string(location);  // has a scheme of its own
    // Must be tested before the single slash, which would match it as well and put the new host
    // into the path.
    if (location.substr(0, 2) == "//")
        return "http:" + std::string(location);
    if (location.front() == '/')
        return origin + std::string(location);
    // The query is cut off before the last slash is sought, as it may contain slashes itself. Base
    // "/a/b.htm?x=/y" with "c.htm" gives "/a/c.htm". Without any slash, npos + 1 wraps to 0 and
    // the folder is empty.
    std::string folder = base.path.substr(0, base.path.find('?'));
    folder.resize(folder.rfind('/') + 1);
    return origin + folder + std::string(location);
}

core::String ReplyText(const HttpReply& reply)
{
    std::string_view body = reply.body;
    // The byte order mark outranks any charset named elsewhere and is not part of the text.
    if (body.substr(0, 3) == "\xEF\xBB\xBF")
        return core::FromUtf8(body.substr(3));
    std::string type = Lower(reply.contentType);
    std::string head = Lower(body.substr(0, 2048));
    // The page's own charset is consulted only if the content type names none, and only within the
    // first 2048 bytes.
    bool utf8 = type.find("charset=utf-8") != std::string::npos ||
                (type.find("charset=") == std::string::npos &&
                 (head.find("charset=utf-8") != std::string::npos || head.find("charset=\"utf-8\"") != std::string::npos));
    return utf8 ? core::FromUtf8(body) : core::FromAnsi(body, 936);
}

// Walks the markup once, and each branch moves i forward. Decoded entities go straight to the
// output, so "&lt;b&gt;" shows as "<b>" and is not read as a tag.
core::String HtmlToText(core::StringView html)
{
    static const std::u16string_view kBlocks[] = {u"p",  u"div", u"br", u"li", u"tr", u"h1", u"h2", u"h3",
                                                  u"h4", u"h5",  u"h6", u"table", u"ul", u"ol", u"title", u"hr"};
    core::String out;
    auto newline = [&] {
        // At most one blank line in a row.
        size_t n = out.size();
        if (n == 0)
            return;
        // The blank before a line break goes first, otherwise it would hide the line breaks that
        // the next test counts. "<p>a</p><p>b</p>" gives a, two line breaks, b.
        if (out[n - 1] == u' ')
            out.pop_back();
        if (out.size() >= 2 && out[out.size() - 1] == u'\n' && out[out.size() - 2] == u'\n')
            return;
        out += u'\n';
    };
    size_t i = 0;
    while (i < html.size()) {
        core::Char c = html[i];
        if (c == u'<') {
            if (StartsWithNoCase(html, i, u"<!--")) {
                size_t end = html.find(u"-->", i + 4);
                i = end == core::StringView::npos ? html.size() : end + 3;
                continue;
            }
            size_t end = html.find(u'>', i);
            if (end == core::StringView::npos)
                break; // an unfinished tag ends the text
            core::StringView tag = html.substr(i + 1, end - i - 1);
            bool closing = !tag.empty() && tag[0] == u'/';
            if (closing)
                tag.remove_prefix(1);
            // The name ends at a blank or a slash, so "<br/>" and "<br class=x>" both give "br".
            size_t nameEnd = 0;
            while (nameEnd < tag.size() && !IsBlank(tag[nameEnd]) && tag[nameEnd] != u'/')
                ++nameEnd;
            core::String name = core::LowerCase(tag.substr(0, nameEnd));
            i = end + 1;
            if (!closing && (name == u"script" || name == u"style")) {
                // Their content is not text: skip to the closing tag.
                core::String close = u"</" + name;
                // Inner "<" signs are stepped over, since script code may contain them. Without a
                // closing tag stop reaches the end, the search below fails and the rest of the
                // page is dropped.
                size_t stop = i;
                while (stop < html.size() && !StartsWithNoCase(html, stop, close))
                    ++stop;
                size_t after = html.find(u'>', stop);
                i = after == core::StringView::npos ? html.size() : after + 1;
                continue;
            }
            // Opening and closing tags alike break the line. Other tags vanish without leaving a
            // blank, so "a<b>b</b>" reads "ab".
            for (std::u16string_view block : kBlocks)
                if (name == block) {
                    newline();
                    break;
                }
            continue;
        }
        if (c == u'&') {
            size_t end = html.find(u';', i);
            // The distance limit leaves room for nine characters between "&" and ";", enough for
            // "#x10FFFF", and keeps a plain ampersand from pairing with a distant semicolon.
            if (end != core::StringView::npos && end - i <= 10) {
                core::StringView entity = html.substr(i + 1, end - i - 1);
                uint32_t code = 0;
                bool ok = true;
                if (!entity.empty() && entity[0] == u'#') {
                    bool hex = entity.size() > 1 && (entity[1] == u'x' || entity[1] == u'X');
                    core::StringView digits = entity.substr(hex ? 2 : 1);
                    ok = !digits.empty();
                    for (core::Char d : digits) {
                        int v = (d >= u'0' && d <= u'9') ? d - u'0'
                              : (hex && d >= u'a' && d <= u'f') ? d - u'a' + 10
                              : (hex && d >= u'A' && d <= u'F') ? d - u'A' + 10 : -1;
                        // Testing code before it is multiplied keeps it from wrapping in 32 bits.
                        // A value that passes the range with its last digit is left to
                        // AppendUtf16.
                        if (v < 0 || code > 0x10FFFF) {
                            ok = false;
                            break;
                        }
                        code = code * (hex ? 16 : 10) + uint32_t(v);
                    }
                } else if (entity == u"amp") code = u'&';
                else if (entity == u"lt") code = u'<';
                else if (entity == u"gt") code = u'>';
                else if (entity == u"quot") code = u'"';
                else if (entity == u"apos") code = u'\'';
                else if (entity == u"nbsp") code = u' ';
                else if (entity == u"copy") code = 0xA9;
                else ok = false;
                if (ok) {
                    AppendUtf16(out, code);
                    i = end + 1;
                    continue;
                }
            }
            // An unknown or broken entity is shown as written: the ampersand goes out here and the
            // rest is read as ordinary text.
            out += c;
            ++i;
            continue;
        }
        if (IsBlank(c)) {
            // A run of blanks gives one space, and none at the start of the text or of a line.
            if (!out.empty() && out.back() != u' ' && out.back() != u'\n')
                out += u' ';
            ++i;
            continue;
        }
        out += c;
        ++i;
    }
    // Trim blanks and line breaks at both ends.
    size_t first = 0;
    while (first < out.size() && (out[first] == u' ' || out[first] == u'\n'))
        ++first;
    size_t last = out.size();
    while (last > first && (out[last - 1] == u' ' || out[last - 1] == u'\n'))
        --last;
    return out.substr(first, last - first);
}

} // namespace ui
