// The HTTP transport of every exchange with the service: a page fetch (GET) and a form post. A
// fresh client per request; tests install their own transport or run against the substitute service.
#pragma once

#include "core/string.h"

#include <cstddef>
#include <string>

namespace client {

inline constexpr unsigned kPostReadTimeoutMs = 2000;
inline constexpr unsigned kFetchReadTimeoutMs = 30000;
// The longest reply body the system's transport takes; a longer one fails as a reply that did not
// come.
inline constexpr size_t kMaxReplyBytes = size_t(64) << 20;

struct HttpReply {
    bool ok = false;      // connected, answered with a success status and read to the end
    core::String text;    // the body, decoded in the system ANSI code page
};

// A reply whose body its reader decodes (a node list says its encoding by a byte-order mark).
struct HttpBytes {
    bool ok = false;      // as HttpReply's
    std::string bytes;    // the body as received
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // GET with redirects followed, user agent "iisuser_class".
    virtual HttpReply Get(const core::String& url, unsigned readTimeoutMs) = 0;
    // GET as Get, the body left as received. A transport that has only a reply's text (a test's)
    // gives that text whole: UTF-16 with its mark.
    virtual HttpBytes GetBytes(const core::String& url, unsigned readTimeoutMs);
    // POST of an already encoded form body, "application/x-www-form-urlencoded".
    virtual HttpReply Post(const core::String& url, const std::string& body, unsigned readTimeoutMs) = 0;
};

// The system's transport (the platform's HTTP client on Windows, the HTTP library on the host).
HttpTransport& SystemTransport();

} // namespace client
