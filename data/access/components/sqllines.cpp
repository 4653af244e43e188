// SQL lines that keep their line breaks.
#include "data/access/components/sqllines.h"

namespace data {

String SQLLines::Text() const
{
    // The lines of the text set last, cut as SetText cut them, must still be the list's own.
    String result;
    result.reserve(m_text.size() + 2);
    const size_t length = m_text.size();
    size_t at = 0;
    int line = 0;
    while (at < length) {
        const size_t start = at;
        while (at < length && m_text[at] != u'\r' && m_text[at] != u'\n')
            ++at;
        if (line >= Count() || StringView(m_text).substr(start, at - start) != (*this)[line])
            return core::StringList::Text();
        ++line;
        if (at < length && m_text[at] == u'\r')
            ++at;
        if (at < length && m_text[at] == u'\n')
            ++at;
        result.append(m_text, start, at - start);
    }
    if (line != Count())
        return core::StringList::Text();
    if (line > 0 && (result.back() != u'\r' && result.back() != u'\n'))
        result += u"\r\n";
    return result;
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
