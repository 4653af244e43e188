// The transport over a socket of our own (ui::HttpFetch), so that every request ends within its
// time-out however the server behaves: one deadline covers the connections and replies of the
// request and of its redirects, which are followed at most five times and only to http addresses,
// and a reply that ends before its announced length or its last chunk is a failure. On the GUI
// thread the wait keeps the windows answering, between reads too: messages sent to them and
// painting are handled, nothing else, so that no click or timer runs in the middle of an exchange.
#include "core/win32.h"

#include "client/httptransport.h"

#include "client/answering.h"
#include "core/codepage.h"
#include "core/thread.h"
#include "ui/httpget.h"

namespace client {

using core::String;

namespace {

constexpr int kMaxRedirects = 5;

// The body as received; false for a request that failed.
bool Request(const char* verb, const String& url, const std::string* body, unsigned readMs, std::string& received)
{
    ui::HttpRequest request;
    request.verb = verb;
    request.version = "HTTP/1.1";
    request.timeoutMs = readMs;
    request.maxReplyBytes = kMaxReplyBytes;
    request.headers = "User-Agent: iisuser_class\r\n";
    if (body) {
        request.headers += "Content-Type: application/x-www-form-urlencoded\r\n";
        request.body = *body;
    }
    if (core::CurrentThreadId() == core::MainThreadId())
        request.waiting = AnswerWindows;
    if (!ui::ParseHttpUrl(url, request.url))
        return false;
    ui::HttpReply parsed;
    String error;
    if (!ui::HttpFetch(std::move(request), kMaxRedirects, parsed, error) || parsed.status < 200 || parsed.status >= 300)
        return false;
    received = std::move(parsed.body);
    return true;
}

HttpReply TextRequest(const char* verb, const String& url, const std::string* body, unsigned readMs)
{
    HttpReply reply;
    std::string received;
    if (!Request(verb, url, body, readMs, received))
        return reply;
    // A long reply takes seconds to decode: the windows answer meanwhile.
    RunAnswering([&] { reply.text = core::FromAnsi(received); });
    reply.ok = true;
    return reply;
}

class SocketTransport final : public HttpTransport {
public:
    HttpReply Get(const String& url, unsigned readTimeoutMs) override { return TextRequest("GET", url, nullptr, readTimeoutMs); }
    HttpBytes GetBytes(const String& url, unsigned readTimeoutMs) override
    {
        HttpBytes reply;
        reply.ok = Request("GET", url, nullptr, readTimeoutMs, reply.bytes);
        return reply;
    }
    HttpReply Post(const String& url, const std::string& body, unsigned readTimeoutMs) override
    {
        return TextRequest("POST", url, &body, readTimeoutMs);
    }
};

} // namespace

HttpTransport& SystemTransport()
{
    static SocketTransport transport;
    return transport;
}

} // namespace client
