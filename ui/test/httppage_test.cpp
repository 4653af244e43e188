// URLs, replies and page text of the text-only web pane.
#include "ui/httppage.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace ui {
namespace {

TEST(HttpPages, UrlsAreSplitIntoHostPortAndPath)
{
    struct Case {
        const char16_t* url;
        // Where this is false the host, port and path columns are only fillers; the loop skips
        // them.
        bool ok;
        const char* host;
        uint16_t port;
        const char* path;
    };
    for (const Case& c : {
             // Ports run from 1 to 65535, so 0 and 65536 are refused, as is one with a letter in
             // it. Another scheme, an empty host, a user part, and a blank in host or path are
             // refused too.
             Case{u"http://127.0.0.1:8001/divezevor2011/news.htm", true, "127.0.0.1", 8001, "/divezevor2011/news.htm"},
             Case{u"HTTP://host", true, "host", 80, "/"},
             Case{u"http://host?a=1#top", true, "host", 80, "/?a=1"},
             Case{u"http://host:8000/zirovadi/useradmin/", true, "host", 8000, "/zirovadi/useradmin/"},
             Case{u"https://host/", false, "", 0, ""},
             Case{u"http://", false, "", 0, ""},
             Case{u"http://:80/", false, "", 0, ""},
             Case{u"http://host:0/", false, "", 0, ""},
             Case{u"http://host:65536/", false, "", 0, ""},
             Case{u"http://host:8x/", false, "", 0, ""},
             Case{u"http://user@host/", false, "", 0, ""},
             Case{u"http://ho st/", false, "", 0, ""},
             Case{u"http://host/a b", false, "", 0, ""},
         }) {
        HttpUrl url;
        // An ASSERT, since the fields compared below mean nothing once the parse result differs
        // from the row.
        ASSERT_EQ(ParseHttpUrl(c.url, url), c.ok) << core::ToUtf8(c.url);
        if (!c.ok)
            continue;
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.path, c.path);
    }
}

// One reply and what it must read as. The data is a C string, so a row ends at its first NUL byte.
// Status and body count only where ok is true. Two tests share the rows, so a new row checks both
// the whole and the piecewise reading.
struct ReplyCase {
    const char* data;
    bool ok;
    int status;
    const char* body;
};

// Lines may end in CR LF or in a bare LF. Chunk sizes are hexadecimal and anything after ';' on
// the size line is ignored: "5" takes "hello", "1;x=y" takes "!", "0" ends the body, giving
// "hello!". Bytes past the declared end are not part of the body, so a length of 5 cuts
// "helloEXTRA" to "hello".
const ReplyCase kReplies[] = {
    {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", true, 200, "hello"},
    {"HTTP/1.0 404 Not Found\nServer: x\n\nmissing", true, 404, "missing"},
    {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1;x=y\r\n!\r\n0\r\n\r\n", true, 200, "hello!"},
    {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\nabc\n0\n", true, 200, "abc"},
    {"HTTP/1.1 200\r\n\r\n", true, 200, ""},
    // Interim replies before the final one are skipped, any number of them; a protocol switch is refused.
    {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true, 200, "ok"},
    {"HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 404 Not Found\r\n\r\nnone", true, 404, "none"},
    {"HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\nContent-Length: 9\r\n\r\nHTTP/1.1 200 OK\r\n\r\nbody", true, 200, "body"},
    {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", true, 200, "ok"},
    {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nHTTP/1.1 200 OK\r\n\r\nbody", false, 0, ""},
    {"HTTP/1.1 100 Continue\r\n\r\n", false, 0, ""},
    {"HTTP/1.1 100 Continue\r\n\r\ngarbage", false, 0, ""},
    // Content-Length repeated: the same value is that value, two values are refused.
    {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nokEXTRA", true, 200, "ok"},
    {"HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\n\r\nokEXTRA", true, 200, "ok"},
    {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 0\r\n\r\nhello", false, 0, ""},
    {"HTTP/1.1 200 OK\r\nContent-Length: 0, 5\r\n\r\nhello", false, 0, ""},
    {"HTTP/1.1 200 OK\r\nContent-Length: 2,\r\n\r\nok", true, 200, "ok"},
    {"HTTP/1.1 200 OK\r\nContent-Length: ,2\r\n\r\nok", false, 0, ""},
    // Chunks say where the body ends, whatever the length says.
    {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", true, 200, "abc"},
    // Transfer codings are one list across their fields: exactly "chunked" is read, anything else refused.
    {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\nContent-Length: 5\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
     false, 0, ""},
    {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, identity\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false, 0, ""},
    {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false, 0, ""},
    {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false, 0, ""},
    {"HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: 2\r\n\r\nok", false, 0, ""},
    {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked;q=1\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false, 0, ""},
    {"HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n\r\nbody", false, 0, ""},
    {"HTTP/1.1 200 OK\r\nTransfer-Encoding: , CHUNKED ,\r\nTransfer-Encoding: ,\r\n\r\n3\r\nabc\r\n0\r\n\r\n", true, 200, "abc"},
    {"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nshort", false, 0, ""},
    {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFF\r\nab", false, 0, ""},
    {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, 0, ""},
    {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n", false, 0, ""},  // no last chunk
    {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\rX0\r\n", false, 0, ""},
    {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, 0, ""},
    {"HTTP/1.1 200 OK\r\nno colon\r\n\r\n", false, 0, ""},
    {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n", false, 0, ""},
    {"HTTP/2 200 OK\r\n\r\n", false, 0, ""},
    {"HTTP/1.1 abc OK\r\n\r\n", false, 0, ""},
    {"garbage", false, 0, ""},
    {"", false, 0, ""},
};

TEST(HttpPages, RepliesWithLengthChunksOrToTheEnd)
{
    for (const ReplyCase& c : kReplies) {
        // A fresh reply for each row, so no status or body left by an earlier row can satisfy this
        // one.
        HttpReply reply;
        ASSERT_EQ(ParseHttpReply(c.data, reply), c.ok) << c.data;
        if (!c.ok)
            continue;
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
    }
}

// The reader keeps its place between reads: a reply split anywhere, or fed a byte at a time,
// reads as it does whole.
TEST(HttpPages, AReplyReadInPiecesReadsAsItDoesWhole)
{
    using State = HttpReplyReader::State;
    // The table of the whole-reply test again, so both ways of reading are held to one set of
    // results.
    for (const ReplyCase& c : kReplies) {
        const std::string_view data = c.data;
        // The first split feeds single bytes. For the empty row it has no pieces at all, and
        // Finish alone decides.
        std::vector<std::vector<size_t>> splits{std::vector<size_t>(data.size(), 1)};
        // Both ends are included, so one of the two pieces can be empty, and feeding nothing must
        // change nothing. The 7 bytes of "garbage" give 8 such splits, 9 with the bytewise one.
        for (size_t at = 0; at <= data.size(); ++at)
            splits.push_back({at, data.size() - at});
        for (const std::vector<size_t>& pieces : splits) {
            // A reader carries its state from one Feed to the next, so each split needs its own.
            HttpReplyReader reader;
            size_t from = 0;
            for (size_t piece : pieces) {
                // The state returned here is ignored and feeding goes on after the reply has ended
                // or been refused. Fed bytewise, "helloEXTRA" is complete at the "o", and the five
                // bytes after it must leave the result as it was.
                reader.Feed(data.substr(from, piece));
                from += piece;
            }
            // Finish stands for the end of the connection. Incomplete and Malformed both count as
            // refused here; the next test tells them apart.
            ASSERT_EQ(reader.Finish() == State::Complete, c.ok) << c.data << " in " << pieces.size() << " pieces from " << pieces[0];
            if (c.ok) {
                EXPECT_EQ(reader.Reply().status, c.status);
                EXPECT_EQ(reader.Reply().body, c.body);
            }
        }
    }
}

// Feed's answer tells a caller whether to read on, and Finish settles what is still Reading:
// complete if only the close could end the body, incomplete if headers or promised bytes are
// lacking. Complete and Malformed stay as they are.
TEST(HttpPages, AReaderSaysWhenAReplyEndsAndWhenItCannotBeOne)
{
    using State = HttpReplyReader::State;
    // The chunked reply is complete right after the "0" line, without the blank line that may
    // follow. In the last row the chunk of 2 takes "ab" and the "c" stands where its line end must
    // be, so no further byte could mend it.
    const struct {
        const char* data;
        State fed;       // after the data
        State finished;  // after the connection's end
    } cases[] = {
        // Complete at their last byte, without waiting for the server to close.
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab", State::Complete, State::Complete},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", State::Complete, State::Complete},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n", State::Complete, State::Complete},
        // Only the close ends a reply that gives no length.
        {"HTTP/1.1 200 OK\r\n\r\nab", State::Reading, State::Complete},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nab", State::Reading, State::Incomplete},
        {"HTTP/1.1 200 OK\r\n", State::Reading, State::Incomplete},
        {"HTTP/1.", State::Reading, State::Incomplete},
        // Refused as soon as it shows, whatever follows.
        {"garbage", State::Malformed, State::Malformed},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc", State::Malformed, State::Malformed},
    };
    for (const auto& c : cases) {
        HttpReplyReader reader;
        EXPECT_EQ(reader.Feed(c.data), c.fed) << c.data;
        EXPECT_EQ(reader.Finish(), c.finished) << c.data;
    }
}

TEST(HttpPages, RedirectLocationsResolveAgainstTheRequest)
{
    HttpUrl base;
    ASSERT_TRUE(ParseHttpUrl(u"http://127.0.0.1:8000/a/b/netcheck.php?x=1", base));
    const struct {
        const char* location;
        const char* url;
    } cases[] = {
        {"http://127.0.0.2:8000/c", "http://127.0.0.2:8000/c"},
        {"https://127.0.0.1/c", "https://127.0.0.1/c"},
        {"ftp://host/c", "ftp://host/c"},
        {"//127.0.0.3/c", "http://127.0.0.3/c"},
        {"/c/d", "http://127.0.0.1:8000/c/d"},
        {"netcheck.php", "http://127.0.0.1:8000/a/b/netcheck.php"},
        {" e?f=1 ", "http://127.0.0.1:8000/a/b/e?f=1"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveLocation(base, c.location), c.url) << c.location;
    HttpReply reply;
    ASSERT_TRUE(ParseHttpReply("HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n", reply));
    EXPECT_EQ(reply.status, 302);
    EXPECT_EQ(reply.location, "/x");
    // A length of 0 is still a length: the reply itself says where it ends.
    EXPECT_TRUE(reply.framed);
    // The same object is parsed into again, so framed has to be set back to false. With neither
    // length nor chunks, only the close ends this body.
    ASSERT_TRUE(ParseHttpReply("HTTP/1.0 200 OK\r\n\r\nrest", reply));
    EXPECT_FALSE(reply.framed);
}

TEST(HttpPages, BodyTextIsUtf8WhenDeclaredElseCodePage936)
{
    HttpReply reply;
    // No content type is set yet, so nothing declares a charset and the fallback applies: two
    // bytes to a character.
    reply.body = "\xC4\xE3\xBA\xC3"; // 你好 in code page 936
    EXPECT_EQ(ReplyText(reply), u"你好");
    reply.contentType = "text/html; charset=UTF-8";
    reply.body = "\xE4\xBD\xA0\xE5\xA5\xBD";
    EXPECT_EQ(ReplyText(reply), u"你好");
    // The header no longer names a charset, so the meta tag in the body decides. The tag stays in
    // the result, because ReplyText decodes and does not strip markup.
    reply.contentType = "text/html";
    reply.body = "<meta charset=\"utf-8\">\xE4\xBD\xA0";
    EXPECT_EQ(ReplyText(reply), u"<meta charset=\"utf-8\">你");
    // Neither header nor body names a charset now; the byte order mark alone selects UTF-8, and it
    // is left out of the text.
    reply.body = "\xEF\xBB\xBF\xE5\xA5\xBD";
    EXPECT_EQ(ReplyText(reply), u"好");
}

// The title's text is kept, while the contents of style and script go, even a "<p>' within a
// script's string. Runs of blanks and line ends shrink to one blank, and none is left at either
// end.
TEST(HttpPages, HtmlBecomesReadableText)
{
    struct Case {
        const char16_t* html;
        const char16_t* text;
    };
    // Character references are decimal or hexadecimal: 20320 is 0x4F60, 你. Zero and anything above
    // 0x10FFFF, the last code point, become U+FFFD, while an unknown name stays as written. A
    // comment, tag or script that is never closed swallows the rest of the input. Empty paragraphs
    // add no blank lines of their own.
    for (const Case& c : {
             Case{u"<html><head><title>新闻</title><style>p{}</style><script>var a='<p>';</script></head>"
                  u"<body><p>第一条&nbsp;消息</p><p>A &amp; B &lt;C&gt;</p></body></html>",
                  u"新闻\n\n第一条 消息\n\nA & B <C>"},
             Case{u"a<br>b<BR/>c", u"a\nb\nc"},
             Case{u"  many   \r\n blanks  ", u"many blanks"},
             Case{u"&#20320;&#x597D;&#0;&bogus;", u"你好\uFFFD&bogus;"},
             Case{u"<!-- hidden -->shown<!-- open", u"shown"},
             Case{u"text <unfinished", u"text"},
             Case{u"<p></p><p></p><p></p>x", u"x"},
             Case{u"&#x110000;", u"\uFFFD"},
             Case{u"<script>never closed", u""},
         })
        EXPECT_EQ(HtmlToText(c.html), c.text) << core::ToUtf8(c.html);
}

} // namespace
} // namespace ui
