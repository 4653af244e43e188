// SQL lines that keep their line breaks.
#include "data/access/components/sqllines.h"

#include <algorithm>
#include <vector>

namespace data {

namespace {

// A line of a text: where it starts, ends and where its break ends.
struct Span {
    size_t start;
    size_t end;
    size_t next;
};

// Cut as StringList::SetText cuts: at CR LF, LF or CR.
std::vector<Span> Spans(StringView text)
{
    std::vector<Span> spans;
    const size_t length = text.size();
    size_t at = 0;
    while (at < length) {
        const size_t start = at;
        while (at < length && text[at] != u'\r' && text[at] != u'\n')
            ++at;
        const size_t end = at;
        if (at < length && text[at] == u'\r')
            ++at;
        if (at < length && text[at] == u'\n')
            ++at;
        spans.push_back({start, end, at});
    }
    return spans;
}

} // namespace

String SQLLines::Text() const
{
    // Mostly the lines are those of the text set: it is given back at once.
    String result;
    if (KeptTextHolds(result))
        return result;
    const int count = Count();
    const std::vector<Span> spans = Spans(m_text);
    const int kept = int(spans.size());
    const StringView text(m_text);
    auto same = [&](int span, int line) {
        const Span& s = spans[size_t(span)];
        return text.substr(s.start, s.end - s.start) == (*this)[line];
    };
    // The lines still found at the front and at the back of the text set keep the breaks they came
    // with; so do the lines between them when as many replaced as many. A line added or moved there
    // ends with CR LF, as in any list.
    int front = 0;
    while (front < kept && front < count && same(front, front))
        ++front;
    int back = 0;
    while (back < kept - front && back < count - front && same(kept - 1 - back, count - 1 - back))
        ++back;
    const bool replaced = kept - front - back == count - front - back;

    result.clear();
    result.reserve(m_text.size() + 2 * size_t(count - std::min(count, kept)) + 2);
    for (int line = 0; line < count; ++line) {
        result += (*this)[line];
        int span = -1;
        if (line < front || replaced)
            span = line;
        else if (line >= count - back)
            span = kept - (count - line);
        if (span >= 0 && spans[size_t(span)].next > spans[size_t(span)].end)
            result.append(m_text, spans[size_t(span)].end, spans[size_t(span)].next - spans[size_t(span)].end);
        else
            result += u"\r\n";  // a line of its own, or the text's last line without a break
    }
    return result;
}

bool SQLLines::KeptTextHolds(String& Result) const
{
    Result.reserve(m_text.size() + 2);
    const size_t length = m_text.size();
    size_t at = 0;
    int line = 0;
    while (at < length) {
        const size_t start = at;
        while (at < length && m_text[at] != u'\r' && m_text[at] != u'\n')
            ++at;
        if (line >= Count() || StringView(m_text).substr(start, at - start) != (*this)[line])
            return false;
        ++line;
        if (at < length && m_text[at] == u'\r')
            ++at;
        if (at < length && m_text[at] == u'\n')
            ++at;
        Result.append(m_text, start, at - start);
    }
    if (line != Count())
        return false;
    if (line > 0 && Result.back() != u'\r' && Result.back() != u'\n')
        Result += u"\r\n";
    return true;
}

void SQLLines::SetText(StringView Text)
{
    // Kept first: the change handlers read the text back. Text may be a view of the kept one.
    m_text.assign(Text.data(), Text.size());
    core::StringList::SetText(m_text);
}

void SQLLines::Assign(const core::Strings& Source)
{
    if (&Source == this)
        return;
    const auto* lines = dynamic_cast<const SQLLines*>(&Source);
    m_text = lines ? lines->m_text : String();
    core::StringList::Assign(Source);
}

} // namespace data
