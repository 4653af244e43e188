// Request log and its JSON lines.
#include "sim/service/requestlog.h"

#include "sim/service/json.h"

namespace sim::service {

// Keeps a bounded log of requests and renders entries as JSON. Add numbers and stores an entry,
// and the returned number lets MarkDropped find it again later. RequestLog's methods take the one
// mutex, and Entries hands out copies, so rendering with ToJson needs no lock.
std::string LoggedRequest::ToJson() const {
    std::string out = "{\"seq\":" + std::to_string(seq) + ",\"time_ms\":" + std::to_string(time_ms) + ",\"host\":";
    AppendJsonBytes(out, host);
    out += ",\"port\":" + std::to_string(port) + ",\"method\":";
    AppendJsonBytes(out, method);
    out += ",\"path\":";
    AppendJsonBytes(out, path);
    out += ",\"query\":";
    AppendJsonBytes(out, query);
    out += ",\"headers\":[";
    for (size_t i = 0; i < headers.size(); ++i) {
        if (i) out += ',';
        out += '[';
        AppendJsonBytes(out, headers[i].first);
        out += ',';
        AppendJsonBytes(out, headers[i].second);
        out += ']';
    }
    out += "],\"body\":";
    AppendJsonBytes(out, body);
    // Without a decoded form the key is left out altogether, while a form with no fields gives an
    // empty array.
    if (fields) {
        out += ",\"fields\":[";
        bool first = true;
        for (const auto& field : fields->Fields()) {
            if (!first) out += ',';
            first = false;
            out += '[';
            AppendJsonText(out, core::ToUtf8(field.name));
            out += ',';
            AppendJsonText(out, core::ToUtf8(field.value));
            out += ']';
        }
        out += ']';
    }
    out += ",\"form_error\":";
    AppendJsonText(out, form_error);
    out += ",\"status\":" + std::to_string(status) + ",\"reply\":";
    AppendJsonBytes(out, reply);
    out += ",\"rule\":" + std::to_string(rule) + ",\"delay_ms\":" + std::to_string(delay_ms) +
           ",\"dropped\":" + (dropped ? "true" : "false") + ",\"trickle_ms\":" + std::to_string(trickle_ms) +
           ",\"cut\":" + (cut ? "true" : "false") + "}";
    return out;
}

uint64_t RequestLog::Add(LoggedRequest entry) {
    std::lock_guard lock(m_mutex);
    const uint64_t seq = entry.seq = m_next_seq++;
    // Sizes must be added before the entry is moved away. They are subtracted again on removal, so
    // body and reply must not change while the entry is in the log.
    m_bytes += entry.body.size() + entry.reply.size();
    m_entries.push_back(std::move(entry));
    // The newest entry stays even when it alone exceeds the byte limit: a 33 MiB reply pushes out
    // all earlier entries but is kept itself.
    while (m_entries.size() > kMaxEntries || (m_bytes > kMaxBytes && m_entries.size() > 1)) {
        m_bytes -= m_entries.front().body.size() + m_entries.front().reply.size();
        m_entries.pop_front();
        ++m_dropped;
    }
    return seq;
}

void RequestLog::MarkDropped(uint64_t seq) {
    std::lock_guard lock(m_mutex);
    // Numbers rise along the log, and the entry sought is a recent one.
    for (auto it = m_entries.rbegin(); it != m_entries.rend() && it->seq >= seq; ++it)
        if (it->seq == seq) it->dropped = true;
}

std::vector<LoggedRequest> RequestLog::Entries(bool clear) {
    std::lock_guard lock(m_mutex);
    std::vector<LoggedRequest> out(m_entries.begin(), m_entries.end());
    if (clear) {
        // m_next_seq is not reset, so numbers go on rising after a clear and an old number can't
        // hit a newer entry.
        m_entries.clear();
        m_dropped = 0;
        m_bytes = 0;
    }
    return out;
}

void RequestLog::Clear() {
    std::lock_guard lock(m_mutex);
    m_entries.clear();
    m_dropped = 0;
    m_bytes = 0;
}

uint64_t RequestLog::Dropped() const {
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

} // namespace sim::service
