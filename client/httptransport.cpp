// The default of a transport that keeps only the text of its replies.
#include "client/httptransport.h"

#include "core/textcodec.h"

namespace client {

HttpBytes HttpTransport::GetBytes(const core::String& url, unsigned readTimeoutMs)
{
    HttpReply reply = Get(url, readTimeoutMs);
    HttpBytes out;
    out.ok = reply.ok;
    if (reply.ok)
        out.bytes = core::EncodeText(reply.text, core::TextEncoding::Utf16LE);
    return out;
}

} // namespace client
