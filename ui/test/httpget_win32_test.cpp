// The HTTP exchange against a loopback server made by the test: a large reply in each of its three
// framings, read whole while the caller keeps answering, one time-out over a chain of slow
// redirects, and interim replies before the final one.
#include "core/win32.h"
#include "ui/httpget.h"
#include "ui/test/loopback_win32.h"

#include "core/testing/waits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ui {
namespace {

using Clock = std::chrono::steady_clock;

// Answers connections one after another on 127.0.0.1: each request line's path goes to `answer`,
// which may wait before it gives the reply's bytes; the connection is closed after them. A reply
// given in pieces goes out a piece at a time, 50 ms apart, so that the client reads each alone.
class LoopbackServer {
public:
    using Answer = std::function<std::string(const std::string& path)>;
    using Pieces = std::function<std::vector<std::string>(const std::string& path)>;

    explicit LoopbackServer(Answer answer)
        : LoopbackServer(Pieces([answer = std::move(answer)](const std::string& path) { return std::vector<std::string>{answer(path)}; }))
    {
    }
    explicit LoopbackServer(Pieces answer) : m_answer(std::move(answer))
    {
        WSADATA data{};
        WSAStartup(MAKEWORD(2, 2), &data);
        m_listener = test::ListenOnLoopback(8, m_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~LoopbackServer()
    {
        m_stopping = true;
        closesocket(m_listener);  // ends a pending accept
        m_thread.join();
        WSACleanup();
    }
    HttpUrl Url(const std::string& path) const { return HttpUrl{"127.0.0.1", uint16_t(m_port), path}; }

private:
    void Serve()
    {
        for (;;) {
            const SOCKET client = accept(m_listener, nullptr, nullptr);
            if (client == INVALID_SOCKET)
                return;
            char buffer[4096];
            std::string request;
            while (request.find("\r\n\r\n") == std::string::npos) {
                const int n = recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, size_t(n));
            }
            if (request.find("\r\n\r\n") == std::string::npos) {
                // The client gave up before its request was whole (its time-out passed).
                closesocket(client);
                continue;
            }
            const size_t start = request.find(' ') + 1;
            const std::vector<std::string> pieces = m_answer(request.substr(start, request.find(' ', start) - start));
            for (size_t piece = 0; piece < pieces.size() && !m_stopping; ++piece) {
                if (piece > 0)
                    Sleep(50);
                const std::string& reply = pieces[piece];
                for (size_t sent = 0; sent < reply.size() && !m_stopping;) {
                    const int n = send(client, reply.data() + sent, int(std::min<size_t>(reply.size() - sent, 1 << 20)), 0);
                    if (n <= 0)
                        break;
                    sent += size_t(n);
                }
            }
            shutdown(client, SD_SEND);
            closesocket(client);
        }
    }

    Pieces m_answer;
    SOCKET m_listener = INVALID_SOCKET;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

std::string Chunked(const std::string& body, size_t chunk)
{
    std::string out;
    char size[16];
    for (size_t at = 0; at < body.size(); at += chunk) {
        const size_t n = std::min(chunk, body.size() - at);
        snprintf(size, sizeof size, "%zx\r\n", n);
        out += size;
        out.append(body, at, n);
        out += "\r\n";
    }
    return out + "0\r\n\r\n";
}

TEST(HttpExchange, ALargeReplyReadsInEveryFramingWhileTheCallerKeepsAnswering)
{
    std::string body(20u << 20, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = char('a' + (i * 7 + i / 8191) % 26);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
    const struct {
        const char* framing;
        std::string reply;
    } cases[] = {
        {"Content-Length", head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body},
        {"to the close", head + "\r\n" + body},
        {"8 KB chunks", head + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(body, 8192)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.framing);
        LoopbackServer server([&](const std::string&) { return c.reply; });
        HttpRequest request;
        request.url = server.Url("/nodes");
        request.timeoutMs = testwait::ScaledMs(20000);
        request.maxReplyBytes = 64u << 20;
        int calls = 0;
        double scale = testwait::Scale();  // the highest while the exchange ran
        request.waiting = [&] {
            ++calls;
            scale = std::max(scale, testwait::Scale());
        };
        const Clock::time_point start = Clock::now();
        HttpReply reply;
        core::String error;
        ASSERT_TRUE(HttpExchange(request, reply, error)) << core::ToUtf8(error);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_EQ(reply.status, 200);
        EXPECT_TRUE(reply.body == body) << reply.body.size() << " bytes";
        // Data arrived all along, and still the caller was called every 100 ms or sooner on average
        // (the interval stretched with the machine's load while it ran).
        EXPECT_GE(calls, int(seconds * 10 / scale)) << seconds << " s at a time scale of up to " << scale;
    }
}

TEST(HttpExchange, OneTimeOutCoversAChainOfRedirects)
{
    const struct {
        const char* name;
        int hopMs;  // each reply waits this long
        unsigned timeoutMs;
        bool ok;
    } cases[] = {
        // Five redirects and the page, six replies of 400 ms: past the 1 s time-out at the third.
        // Every length stretches alike with the machine's load.
        {"slow hops", testwait::ScaledMs(400), unsigned(testwait::ScaledMs(1000)), false},
        {"quick hops", 20, unsigned(testwait::ScaledMs(10000)), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> replies{0};
        LoopbackServer server([&](const std::string& path) {
            Sleep(DWORD(c.hopMs));
            ++replies;
            const int hop = std::stoi(path.substr(1));
            if (hop == 5)
                return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            return "HTTP/1.1 302 Found\r\nLocation: /" + std::to_string(hop + 1) + "\r\nContent-Length: 0\r\n\r\n";
        });
        HttpRequest request;
        request.url = server.Url("/0");
        request.timeoutMs = c.timeoutMs;
        HttpReply reply;
        core::String error;
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(HttpFetch(request, 5, reply, error), c.ok) << core::ToUtf8(error);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (c.ok) {
            EXPECT_EQ(reply.body, "ok");
            EXPECT_EQ(replies.load(), 6);
        } else {
            // Ended at the time-out, well before the chain's 2.4 s.
            EXPECT_EQ(error, u"The reply did not arrive in time");
            EXPECT_GE(seconds, c.timeoutMs / 1000.0 - 0.05);
            EXPECT_LT(seconds, 2.2 * testwait::Scale());
            EXPECT_LE(replies.load(), 3);
        }
    }
}

// A service or proxy may send interim replies before the final one: the final one is what the
// caller gets, however the pieces arrive; a reply whose lengths disagree is refused.
TEST(HttpExchange, InterimRepliesAreSkippedAndDisagreeingLengthsRefused)
{
    const struct {
        const char* name;
        std::vector<std::string> pieces;
        bool ok;
    } cases[] = {
        {"100 then the reply", {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nnodes"}, true},
        {"102 and 103 split", {"HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 10", "3 Early Hints\r\n\r\nHTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n\r\nnodes"}, true},
        {"disagreeing lengths", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 0\r\n\r\nnodes"}, false},
        {"101", {"HTTP/1.1 101 Switching Protocols\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nnodes"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(LoopbackServer::Pieces([&](const std::string&) { return c.pieces; }));
        HttpRequest request;
        request.url = server.Url("/nodes");
        request.timeoutMs = testwait::ScaledMs(10000);
        HttpReply reply;
        core::String error;
        ASSERT_EQ(HttpExchange(request, reply, error), c.ok) << core::ToUtf8(error);
        if (c.ok) {
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.body, "nodes");
        } else {
            EXPECT_EQ(error, u"The server's reply is not HTTP");
        }
    }
}

// The name lookup runs under the request's time-out while the caller keeps answering: a resolver
// that takes its own 3 s is given up at the request's deadline, one that answers is used. Every
// length stretches alike with the machine's load.
TEST(HttpExchange, NameLookupEndsAtTheDeadlineWhileTheCallerKeepsAnswering)
{
    LoopbackServer server([](const std::string&) { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"); });
    const uint16_t port = server.Url("/").port;
    // Whatever the lookup thread touches is its own: the flag outlives the test through its copy.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // The lookups that answer get time to spare: on a loaded machine the lookup thread alone can
    // take longer than the slow case's deadline to be scheduled.
    const struct {
        const char* host;
        int timeoutMs;
        bool ok;
        const char16_t* error;
    } cases[] = {
        {"slow.test", testwait::ScaledMs(400), false, u"The host name was not found in time: slow.test"},
        {"none.test", testwait::ScaledMs(5000), false, u"Host not found: none.test"},
        {"loopback.test", testwait::ScaledMs(5000), true, u""},
    };
    const HostResolver previous = SetHostResolver([answered](const std::string& host, std::vector<uint32_t>& out) {
        if (host == "slow.test") {
            Sleep(DWORD(testwait::ScaledMs(3000)));  // a resolver that does not answer, until its own time-out
            answered->store(true);
            return false;
        }
        if (host == "loopback.test")
            out.push_back(htonl(INADDR_LOOPBACK));
        return !out.empty();
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        HttpRequest request;
        request.url = HttpUrl{c.host, port, "/"};
        request.timeoutMs = c.timeoutMs;
        int waits = 0;
        double scale = testwait::Scale();  // the highest while the exchange ran
        request.waiting = [&] {
            ++waits;
            scale = std::max(scale, testwait::Scale());
        };
        HttpReply reply;
        core::String error;
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(HttpExchange(request, reply, error), c.ok);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_EQ(error, c.error);
        EXPECT_LT(seconds, c.timeoutMs / 1000.0 + 1.1 * std::max(scale, testwait::Scale()));
        EXPECT_EQ(reply.body, c.ok ? "ok" : "");
        if (std::string_view(c.host) == "slow.test") {
            EXPECT_GE(seconds, c.timeoutMs / 1000.0 - 0.05);
            EXPECT_FALSE(answered->load());
            // The caller's windows were answered all along: once in 40 ms or sooner on average over
            // the lookup's own length (the interval stretched with the machine's load while it ran).
            EXPECT_GE(waits, int(seconds * 25 / scale)) << seconds << " s at a time scale of up to " << scale;
        }
    }
    SetHostResolver(previous);
}

} // namespace
} // namespace ui
