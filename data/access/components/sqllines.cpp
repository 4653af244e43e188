// SQL lines that keep their line breaks.
#include "data/access/components/sqllines.h"

#include <algorithm>
#include <unordered_map>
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

StringView ContentOf(StringView text, const Span& s) { return text.substr(s.start, s.end - s.start); }
StringView BreakOf(StringView text, const Span& s) { return text.substr(s.end, s.next - s.end); }

// The lines of the text set, by content: their places in order, a cursor past those a match in order
// can no longer take, and one past those taken.
struct Untaken {
    std::vector<int> spans;
    size_t ordered = 0;
    size_t any = 0;
};

// Between the lines found at the front and at the back (lines First up to LineEnd of the list,
// SpanEnd of the text set), Source receives for each line the line of the text set it stands for:
// 1. in order, each line the first line of its content after the last one found, as a list edited
//    in place keeps its lines in order;
// 2. a line found nowhere in order (moved) the first line of its content not yet taken;
// 3. between two lines found in order, the lines left and the text's lines no line took one for
//    one, when as many as many (a line edited in place keeps its break, and never takes the break
//    of a line still there), or when fewer lines are left and the text's lines all had one break
//    (lines edited and others deleted in a literal: whichever each stands for, its break is that).
void MatchMiddle(const SQLLines& Lines, StringView Text, const std::vector<Span>& Spans, int First, int LineEnd,
                 int SpanEnd, std::vector<int>& Source)
{
    std::unordered_map<StringView, Untaken> byContent;
    for (int span = First; span < SpanEnd; ++span)
        byContent[ContentOf(Text, Spans[size_t(span)])].spans.push_back(span);
    std::vector<bool> taken(size_t(SpanEnd), false);
    struct Found {
        int line, span;
    };
    std::vector<Found> found;
    int last = First - 1;
    for (int line = First; line < LineEnd; ++line) {
        const auto it = byContent.find(StringView(Lines[line]));
        if (it == byContent.end())
            continue;
        Untaken& u = it->second;
        while (u.ordered < u.spans.size() && u.spans[u.ordered] <= last)
            ++u.ordered;
        if (u.ordered == u.spans.size())
            continue;
        last = u.spans[u.ordered++];
        Source[size_t(line)] = last;
        taken[size_t(last)] = true;
        found.push_back({line, last});
    }
    for (int line = First; line < LineEnd; ++line) {
        if (Source[size_t(line)] >= 0)
            continue;
        const auto it = byContent.find(StringView(Lines[line]));
        if (it == byContent.end())
            continue;
        Untaken& u = it->second;
        while (u.any < u.spans.size() && taken[size_t(u.spans[u.any])])
            ++u.any;
        if (u.any < u.spans.size()) {
            Source[size_t(line)] = u.spans[u.any];
            taken[size_t(u.spans[u.any])] = true;
        }
    }
    found.push_back({LineEnd, SpanEnd});
    int line = First, span = First;
    std::vector<int> lines, spans;
    for (const Found& f : found) {
        lines.clear();
        spans.clear();
        for (; line < f.line; ++line)
            if (Source[size_t(line)] < 0)
                lines.push_back(line);
        for (; span < f.span; ++span)
            if (!taken[size_t(span)])
                spans.push_back(span);
        const auto oneBreak = [&] {
            return std::all_of(spans.begin(), spans.end(), [&](int s) {
                return BreakOf(Text, Spans[size_t(s)]) == BreakOf(Text, Spans[size_t(spans.front())]);
            });
        };
        if (lines.size() == spans.size() || (lines.size() < spans.size() && oneBreak()))
            for (size_t i = 0; i < lines.size(); ++i) {
                Source[size_t(lines[i])] = spans[i];
                taken[size_t(spans[i])] = true;
            }
        line = f.line + 1;
        span = f.span + 1;
    }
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
    auto content = [&](int span) { return ContentOf(text, spans[size_t(span)]); };
    // The line of the text set whose break each line takes: those still found at the front and at
    // the back by their places, and those between by their contents (below). A line added or
    // inserted has none.
    std::vector<int> source(size_t(count), -1);
    int front = 0;
    while (front < kept && front < count && content(front) == (*this)[front]) {
        source[size_t(front)] = front;
        ++front;
    }
    int back = 0;
    while (back < kept - front && back < count - front && content(kept - 1 - back) == (*this)[count - 1 - back]) {
        source[size_t(count - 1 - back)] = kept - 1 - back;
        ++back;
    }
    if (front + back < count && front + back < kept)
        MatchMiddle(*this, text, spans, front, count - back, kept - back, source);
    result.clear();
    result.reserve(m_text.size() + 2 * size_t(count - std::min(count, kept)) + 2);
    StringView previous;
    for (int line = 0; line < count; ++line) {
        const String& value = (*this)[line];
        result += value;
        StringView lineBreak;
        if (const int span = source[size_t(line)]; span >= 0)
            lineBreak = BreakOf(text, spans[size_t(span)]);
        // A line of its own, or the text's last line without a break, ends with CR LF; so does an
        // empty line whose lone LF would make one break of the lone CR before it.
        if (lineBreak.empty() || (previous == u"\r" && value.empty() && lineBreak == u"\n"))
            lineBreak = u"\r\n";
        result += lineBreak;
        previous = lineBreak;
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

template <class Step> void SQLLines::Change(Step&& step)
{
    BeginUpdate();
    try {
        step();
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void SQLLines::SetText(StringView Text)
{
    // The change handlers read the text back: the old one, breaks and all, as the change begins (a
    // refused change puts it back), the new one as it ends. Text may be a view of the kept one.
    String text(Text);
    Change([&] {
        m_text = std::move(text);
        core::StringList::SetText(m_text);
    });
}

void SQLLines::Assign(const core::Strings& Source)
{
    if (&Source == this)
        return;
    const auto* lines = dynamic_cast<const SQLLines*>(&Source);
    String text = lines ? lines->m_text : String();
    Change([&] {
        m_text = std::move(text);
        core::StringList::Assign(Source);
    });
}

} // namespace data
