// The service protocol: encoding, reply meanings, identifiers and the exchanges.
#include "client/protocol.h"

#include "core/datetime.h"
#include "support/mystring.h"

namespace client {

using core::String;

// Works on UTF-8 bytes, not characters, so one character may give several groups: "支" becomes
// "%E6%94%AF" and a space "%20".
String PercentEncode(core::StringView value)
{
    static const char16_t hex[] = u"0123456789ABCDEF";
    String out;
    // The byte must be unsigned: as a negative char, 0xE6 shifted right by 4 would index before
    // the start of the hex table instead of at 14.
    for (unsigned char byte : core::ToUtf8(value)) {
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
                           || byte == '-' || byte == '_' || byte == '.' || byte == '~';
        if (plain) {
            out += char16_t(byte);
        } else {
            out += u'%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

std::string FormBody(const FormFields& fields)
{
    std::string body;
    for (const auto& [name, value] : fields) {
        // The first pair leaves at least "=" in the body, so every later pair gets its "&", even
        // after an empty name.
        if (!body.empty())
            body += '&';
        body += core::ToUtf8(name);
        body += '=';
        body += core::ToUtf8(PercentEncode(value));  // ASCII only after encoding
    }
    return body;
}

// The three refusal words are matched as whole texts; any other non-empty reply counts as success
// and is kept as the account information.
AccountCheck ClassifyAccountReply(const HttpReply& reply)
{
    AccountCheck check;
    if (!reply.ok || reply.text.empty())
        check.reply = AccountReply::Failed;
    else if (reply.text == u"error")
        check.reply = AccountReply::Error;
    else if (reply.text == u"expire")
        check.reply = AccountReply::Expired;
    else if (reply.text == u"useup")
        check.reply = AccountReply::UsedUp;
    else {
        check.reply = AccountReply::Success;
        check.info = reply.text;
    }
    return check;
}

String AccountReplyMessage(AccountReply reply)
{
    switch (reply) {
    case AccountReply::Error: return u"用户名或密码错误";
    case AccountReply::Expired: return u"此帐户已过期，请及时充值后才能使用此功能";
    case AccountReply::UsedUp: return u"此帐户免费测试时间已经用完，请注册正式帐户";
    case AccountReply::Failed: return kNetworkMessage;
    case AccountReply::Success: break;
    }
    return {};
}

// The marker is tested before the cut, as it stands for the login's own account and holds no user
// or password itself.
DialCredentials ParseDialCredentials(const String& reply, const String& loginUser, const String& loginPassword)
{
    DialCredentials out;
    if (reply == kDialWithLoginMarker) {
        out.own_account = true;
        out.user = loginUser;
        out.password = loginPassword;
        return out;
    }
    const auto pieces = support::SplitText(reply, kCredentialSeparator);
    out.own_account = false;
    // A missing piece becomes an empty text and pieces past the second are ignored, so a short
    // reply never reads beyond the list.
    out.user = pieces.size() > 0 ? pieces[0] : String();
    out.password = pieces.size() > 1 ? pieces[1] : String();
    return out;
}

FormFields ReportForm(const ReportFields& f)
{
    return {{u"serverip", f.serverip},
            {u"clientip", f.clientip},
            {u"uniqueid", f.uniqueid},
            {u"username", f.username},
            {u"xmitdata", core::UIntToStr(f.xmitdata)},
            {u"recvdata", core::UIntToStr(f.recvdata)},
            {u"onlinetime", core::IntToStr(f.onlinetime)}};
}

namespace {

// Pads but never cuts: 7 at two digits gives "07", while 123 stays "123".
String Pad(int value, int digits)
{
    String text = core::IntToStr(value);
    while (int(text.size()) < digits)
        text.insert(text.begin(), u'0');
    return text;
}

} // namespace

// Both parts are decoded from the same moment, so the year always belongs to the month and day
// that follow it.
String FormatUniqueTime(double when)
{
    int year, month, day, hour, minute, second, msec;
    core::DecodeDateTime(when, year, month, day, hour, minute, second, msec);
    return Pad(year, 4) + FormatEntryName(when);
}

// 5 March, 09:07:04.045 gives "03" "05" "9" "7" "4" "45", that is "030597445". The length varies
// with the time, so the text cannot be cut back into its fields by position.
String FormatEntryName(double when)
{
    int year, month, day, hour, minute, second, msec;
    core::DecodeDateTime(when, year, month, day, hour, minute, second, msec);
    return Pad(month, 2) + Pad(day, 2) + core::IntToStr(hour) + core::IntToStr(minute) + core::IntToStr(second)
           + Pad(msec, 2);
}

// The transport is kept by reference and must outlive this object; the hosts are the object's own
// copies.
ServiceClient::ServiceClient(HttpTransport& transport, String defaultHost, String fallbackHost, int appPort)
    : m_transport(transport), m_default(std::move(defaultHost)), m_fallback(std::move(fallbackHost)), m_port(appPort)
{
}

// Nothing is put between port and path, so the path must bring its own leading slash.
String ServiceClient::Url(const String& host, core::StringView path) const
{
    return u"http://" + host + u":" + core::IntToStr(m_port) + String(path);
}

// Probes one host after the other and stops at the first that answers; the fallback is asked only
// when the default is empty or fails. The choice is not stored: each call probes anew, and callers
// pass the host on to the other exchanges.
String ServiceClient::ChooseHost()
{
    for (const String* host : {&m_default, &m_fallback}) {
        if (host->empty())
            continue;
        const HttpReply probe = m_transport.Get(Url(*host, kNetCheckPath), kFetchReadTimeoutMs);
        if (probe.ok && probe.text == u"1")
            return *host;
    }
    return {};
}

// A failed post comes back as AccountReply::Failed, so the caller handles it like a refusal,
// through AccountReplyMessage.
AccountCheck ServiceClient::CheckAccount(const String& host, const String& user, const String& password)
{
    const std::string body = FormBody({{u"UserID", core::Trim(user)}, {u"Upassword", core::Trim(password)}});
    return ClassifyAccountReply(m_transport.Post(Url(host, kUserCheckPath), body, kPostReadTimeoutMs));
}

// Handed on as raw bytes, because NodeListText picks the encoding from the byte-order mark.
HttpBytes ServiceClient::FetchNodeList(const String& host)
{
    return m_transport.GetBytes(Url(host, kVpnListPath), kFetchReadTimeoutMs);
}

// The login password is not sent; it only fills `out` when the reply is the dial-with-login
// marker. On false `out` keeps its old content. True means only that the post succeeded: an empty
// reply also gives true, with empty user and password.
bool ServiceClient::RequestDialCredentials(const String& host, const String& serverip, const String& user,
                                           const String& loginPassword, DialCredentials& out)
{
    const HttpReply reply = m_transport.Post(Url(host, kIpCheckPath), FormBody({{u"serverip", serverip}, {u"username", user}}),
                                             kPostReadTimeoutMs);
    if (!reply.ok)
        return false;
    out = ParseDialCredentials(reply.text, user, loginPassword);
    return true;
}

HttpReply ServiceClient::PostStatusReport(const String& host, const ReportFields& fields, bool* elsewhere)
{
    HttpReply reply = m_transport.Post(Url(host, kStatusCheckPath), FormBody(ReportForm(fields)), kPostReadTimeoutMs);
    // Written on every call that passes it, so a failed post resets an earlier true to false.
    if (elsewhere)
        *elsewhere = reply.ok && reply.text == kLoggedInElsewhereMarker;
    return reply;
}

// Sends the same fields as the status report, but its reply is returned without a look for the
// logged-in-elsewhere marker.
HttpReply ServiceClient::PostStopReport(const String& host, const ReportFields& fields)
{
    return m_transport.Post(Url(host, kStopCheckPath), FormBody(ReportForm(fields)), kPostReadTimeoutMs);
}

} // namespace client
