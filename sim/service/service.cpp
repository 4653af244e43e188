// Request handling of the substitute service (see service.h).
#include "sim/service/service.h"

#include "sim/service/pages.h"
#include "sim/service/text936.h"

#include <chrono>
#include <charconv>

namespace sim::service {

namespace {

// Reads the monotonic clock, so a change of the system's time cannot move logged times backwards.
// The value means something only as a difference, which is how Now() uses it.
int64_t SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

Reply Text(std::string_view body, int status = 200) {
    Reply reply;
    reply.status = status;
    reply.body = std::string(body);
    return reply;
}

// The text is converted to code page 936 bytes here, so the log entry Handle() later copies from
// the reply holds those bytes, not UTF-8.
Reply Chinese(const core::String& text, std::string_view type = kTextType) {
    Reply reply;
    reply.body = ToCodePage936(text);
    reply.content_type = std::string(type);
    return reply;
}

Reply BadRequest(const std::string& reason) { return Text("bad request: " + reason + "\n", 400); }

Reply WrongMethod(std::string_view allowed) {
    Reply reply = Text("method not allowed; use " + std::string(allowed) + "\n", 405);
    reply.headers.emplace_back("Allow", std::string(allowed));
    return reply;
}

// HEAD passes wherever GET does: the HTTP library routes both to the same handler and leaves the
// body out of a HEAD answer.
bool IsGet(const std::string& method) { return method == "GET" || method == "HEAD"; }

// The fields a handler needs, each present; otherwise the reason for a 400.
struct Fields {
    // Borrowed, not owned: the form must outlive this object.
    const Form* form = nullptr;
    std::string missing;
    core::String Get(const char16_t* name) const { return form->Value(name).value_or(core::String()); }
};

Fields Need(const Form& form, std::initializer_list<const char16_t*> names) {
    Fields fields{&form, {}};
    // Stops at the first absent name, so the order of the list decides which one the 400 reports.
    // Only presence is tested; a handler that needs a non-empty value checks that itself, as
    // ReadReport does for uniqueid.
    for (const char16_t* name : names)
        if (!form.Value(name)) {
            fields.missing = "missing field " + core::ToUtf8(name);
            break;
        }
    return fields;
}

// The type of value sets the accepted range, and a number beyond it fails instead of wrapping. The
// whole text must be used up: "12x" stops at the x and is refused, as are leading blanks and a
// plus sign. After such a partial match value already holds 12, so use it only on true.
template <typename T>
bool ParseNumber(const core::String& text, T& value) {
    std::string ascii = core::ToUtf8(text);
    if (ascii.empty()) return false;
    auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    return ec == std::errc{} && end == ascii.data() + ascii.size();
}

// The seven report fields, or the reason they are unusable.
std::string ReadReport(const Form& form, Report& report) {
    Fields f = Need(form, {u"serverip", u"clientip", u"uniqueid", u"username", u"xmitdata", u"recvdata", u"onlinetime"});
    if (!f.missing.empty()) return f.missing;
    report.server_ip = f.Get(u"serverip");
    report.client_ip = f.Get(u"clientip");
    report.unique_id = f.Get(u"uniqueid");
    // Trimmed so that the account lookup made with this name matches the one in the address check,
    // which trims too.
    report.user_name = core::Trim(f.Get(u"username"));
    if (report.unique_id.empty()) return "uniqueid is empty";
    if (!ParseNumber(f.Get(u"xmitdata"), report.sent)) return "xmitdata is not an unsigned 32-bit number";
    if (!ParseNumber(f.Get(u"recvdata"), report.received)) return "recvdata is not an unsigned 32-bit number";
    if (!ParseNumber(f.Get(u"onlinetime"), report.online_ms)) return "onlinetime is not a number of milliseconds";
    return {};
}

// "/a/b.htm" gives "b.htm", and a path ending in a slash gives an empty name. The result is a view
// into the argument and must not outlive it.
std::string_view LastSegment(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

// An empty clock falls back to the steady one; a caller can pass its own to control the times in
// the log and the sessions.
Service::Service(ServiceData data, Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(SteadyMs)),
      m_data(std::make_shared<const ServiceData>(std::move(data))) {
    m_start_ms = m_clock();
}

int64_t Service::Now() const { return m_clock() - m_start_ms; }

// The new data is built before the lock is taken and then swapped in whole. Requests already being
// answered keep the old set alive through their own shared pointer.
void Service::SetData(ServiceData data) {
    auto fresh = std::make_shared<const ServiceData>(std::move(data));
    std::lock_guard lock(m_mutex);
    m_data = std::move(fresh);
}

std::shared_ptr<const ServiceData> Service::Data() const {
    std::lock_guard lock(m_mutex);
    return m_data;
}

void Service::LoadScenario(Scenario scenario, std::string text) {
    std::lock_guard lock(m_mutex);
    m_scenario = std::move(scenario);
    m_scenario_text = std::move(text);
    // Counting starts afresh with each load, so a rule tied to a call number sees the next request
    // as call 1.
    m_calls.clear();
}

Scenario Service::CurrentScenario() const {
    std::lock_guard lock(m_mutex);
    return m_scenario;
}

std::string Service::CurrentScenarioText() const {
    std::lock_guard lock(m_mutex);
    return m_scenario_text;
}

// Takes data and rule under the lock, works out the normal answer, lets the rule alter it, then
// logs the outcome. Delays, drops and trickles are only noted in the reply here; the caller
// carries them out.
Reply Service::Handle(const Request& request) {
    LoggedRequest entry;
    entry.time_ms = Now();
    entry.host = request.host;
    entry.port = request.port_number;
    entry.method = request.method;
    entry.path = request.path;
    entry.query = request.query;
    entry.headers = request.headers;
    entry.body = request.body;

    std::shared_ptr<const ServiceData> data;
    std::optional<ScenarioRule> rule;
    {
        std::lock_guard lock(m_mutex);
        data = m_data;
        // Garbage paths must not grow the counts without end; past the limit a new path counts as
        // its first call each time.
        std::pair<std::string, std::string> key{request.path, request.host};
        int call = 1;
        // Counts are kept per path and host, so the same path on the fallback host has its own. A
        // new key starts at 0 and becomes 1; a known one at 3 becomes 4, even when the table is
        // full.
        if (m_calls.size() < kMaxCountedPaths || m_calls.count(key)) call = ++m_calls[key];
        // The rule is copied because the match points into m_scenario, which another thread may
        // replace once the lock is released.
        if (const ScenarioRule* match = m_scenario.Match(request.host, request.port, request.path, call))
            rule = *match;
    }

    Reply reply;
    try {
        // Runs even when a rule will replace the answer: the form still reaches the log and
        // reports still update the sessions.
        reply = Answer(request, *data, entry);
    } catch (const std::exception& e) {
        reply = Text(std::string("internal error: ") + e.what() + "\n", 500);
    }

    if (rule) {
        entry.rule = rule->line;
        if (rule->ReplacesAnswer()) {
            // Starting from a blank reply also discards the normal answer's headers and content
            // type. A rule that gives only a body is sent with status 200, one that gives only a
            // status has an empty body.
            reply = Reply{};
            reply.status = rule->status.value_or(200);
            reply.body = rule->body.value_or(std::string());
        }
        reply.delay_ms = rule->delay_ms;
        reply.drop = rule->drop;
        reply.trickle_ms = rule->trickle_ms;
        reply.cut = rule->cut;
        if (rule->location) reply.headers.emplace_back("Location", *rule->location);
    }

    entry.status = reply.status;
    entry.reply = reply.body;
    entry.delay_ms = reply.delay_ms;
    entry.dropped = reply.drop;
    entry.trickle_ms = reply.trickle_ms;
    entry.cut = reply.cut;
    // Must come after the rule is applied, so that the log shows what is to be sent. The returned
    // number lets the server mark this entry as dropped if the port stops during the delay or
    // trickle.
    reply.logged = m_log.Add(std::move(entry));
    return reply;
}

Reply Service::Answer(const Request& request, const ServiceData& data, LoggedRequest& entry) {
    const std::string& path = request.path;
    const std::string& method = request.method;

    // Every POST body is decoded for the log, whatever the path.
    FormResult decoded;
    bool is_post = method == "POST";
    if (is_post) {
        decoded = DecodeForm(request.body);
        if (decoded.error.empty()) entry.fields = decoded.form;
        else entry.form_error = decoded.error;
    }
    // Returns the decoded form, or null with the refusal in failure. The pointer refers to the
    // local above and is good only within this call.
    auto post_form = [&](Reply& failure) -> const Form* {
        if (!is_post) {
            failure = WrongMethod("POST");
            return nullptr;
        }
        if (!decoded.error.empty()) {
            failure = BadRequest("body is not a form: " + decoded.error);
            return nullptr;
        }
        return &decoded.form;
    };

    if (request.port == Port::Content) {
        if (path.size() > kContentPrefix.size() && path.compare(0, kContentPrefix.size(), kContentPrefix) == 0) {
            std::string_view name = std::string_view(path).substr(kContentPrefix.size());
            if (name == "top.htm" || name == "news.htm" || name == "about.htm" || name == "help.htm") {
                if (!IsGet(method)) return WrongMethod("GET");
                const core::String* page = data.FindPage(core::FromUtf8(name));
                return Chinese(page ? *page : BuiltInPage(name), kHtmlType);
            }
        }
        // The content port ends here, so application paths asked for on it get a 404.
        return Text("not found: " + path + "\n", 404);
    }

    if (path == kNetCheck) {
        if (!IsGet(method)) return WrongMethod("GET");
        return Text(kReplyNetCheck);
    }
    if (path == kVpnList) {
        if (!IsGet(method)) return WrongMethod("GET");
        Reply reply;
        reply.body = data.NodeListBytes();
        reply.content_type = std::string(kTextType);
        return reply;
    }
    if (path == kUserCheck) {
        Reply failure;
        const Form* form = post_form(failure);
        if (!form) return failure;
        Fields f = Need(*form, {u"UserID", u"Upassword"});
        if (!f.missing.empty()) return BadRequest(f.missing);
        const Account* account = data.FindAccount(f.Get(u"UserID"));
        // An unknown user and a wrong password get the same reply. The account's state is looked
        // at only after the password matches.
        if (!account || account->password != f.Get(u"Upassword")) return Text(kReplyError);
        if (account->state == AccountState::Expired) return Text(kReplyExpired);
        if (account->state == AccountState::UsedUp) return Text(kReplyUsedUp);
        return Chinese(account->info);
    }
    if (path == kIpCheck) {
        Reply failure;
        const Form* form = post_form(failure);
        if (!form) return failure;
        Fields f = Need(*form, {u"serverip", u"username"});
        if (!f.missing.empty()) return BadRequest(f.missing);
        // The client sends the user name as typed; the account check had it trimmed.
        const Account* account = data.FindAccount(core::Trim(f.Get(u"username")));
        // Unlike the login check, this one does not tell expired from used up: every state but Ok
        // gets the plain error.
        if (!account || account->state != AccountState::Ok) return Text(kReplyError);
        if (account->dial == DialMode::OwnLogin) return Text(kDialWithLoginMarker);
        return Chinese(account->dial_user + core::FromUtf8(kCredentialSeparator) + account->dial_password);
    }
    if (path == kStatusCheck || path == kStopCheck) {
        Reply failure;
        const Form* form = post_form(failure);
        if (!form) return failure;
        Report report;
        std::string problem = ReadReport(*form, report);
        if (!problem.empty()) return BadRequest(problem);
        // Checked before the sessions are touched, so a report for an unknown user leaves no trace
        // in them.
        if (!data.FindAccount(report.user_name)) return Text(kReplyError);
        if (path == kStopCheck) {
            m_sessions.StopReport(report, request.host, entry.time_ms);
            return Text(kReplyReportOk);
        }
        // True turns the reply into the logged-in-elsewhere marker; a stop report above is
        // acknowledged in any case.
        bool superseded = m_sessions.StatusReport(report, request.host, entry.time_ms);
        return Text(superseded ? kLoggedInElsewhereMarker : kReplyReportOk);
    }
    if (path == kRegisterPage || path == kAccountPage) {
        if (!IsGet(method) && !is_post) return WrongMethod("GET, POST");
        // The account page's path ends in a slash, so its last segment would be empty and the page
        // name is given outright.
        std::string_view name = path == kAccountPage ? std::string_view("useradmin") : LastSegment(path);
        const core::String* page = data.FindPage(core::FromUtf8(name));
        return Chinese(page ? *page : BuiltInPage(name), kHtmlType);
    }
    if (path == kAccountPageNoSlash) {
        // A folder asked for without its slash: the usual web server answer.
        Reply reply = Text("moved to " + std::string(kAccountPage) + "\n", 301);
        reply.headers.emplace_back("Location", std::string(kAccountPage));
        return reply;
    }
    return Text("not found: " + path + "\n", 404);
}

} // namespace sim::service
