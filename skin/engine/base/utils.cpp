// Small routines of the skinning code.
#include "skin/engine/base/utils.h"

#include "core/convert.h"

#include <cmath>
#include <memory>

namespace skin {

// Helpers without state of their own: rectangle tests, colour blending, INI lookup, word splitting
// and text editing. INI text is used in two steps: it is first split into one list per section,
// and the readers then search that result by section and key. The word routines share one scanner
// and one counter, with a flag that picks the delimiter rule. Missing sections, keys and words
// give a fallback, 0 or an empty string rather than an error.
int RectWidth(const Rect& r, bool noNegative)
{
    int w = r.Right - r.Left;
    return noNegative && w < 0 ? 0 : w;
}

// With Top 10 and Bottom 4 the height is -6, or 0 when noNegative is set.
int RectHeight(const Rect& r, bool noNegative)
{
    int h = r.Bottom - r.Top;
    return noNegative && h < 0 ? 0 : h;
}

bool RectOverlaps(const Rect& outer, const Rect& r)
{
    if (r.Right <= r.Left || r.Bottom <= r.Top)
        return false;
    // The strict comparisons make a shared edge no overlap: with outer spanning 0 to 10, an r
    // whose Left is 10 fails 10 < 10.
    return r.Left < outer.Right && r.Right > outer.Left && r.Top < outer.Bottom && r.Bottom > outer.Top;
}

bool RectInsideRect(const Rect& outer, const Rect& inner)
{
    // The inclusive comparisons let a rectangle count as inside itself.
    auto inside = [&](int x, int y) { return x >= outer.Left && x <= outer.Right && y >= outer.Top && y <= outer.Bottom; };
    return inside(inner.Left, inner.Top) && inside(inner.Right, inner.Bottom);
}

int ClampByte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Level 1 gives c1's channels and level 0 gives c2's. Each of the three low bytes is blended
// alone, so the order of red and blue does not matter as long as both colours use the same one.
uint32_t BlendColors(uint32_t c1, uint32_t c2, double level)
{
    uint32_t result = c1 & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        double a = (c1 >> shift) & 0xFF, b = (c2 >> shift) & 0xFF;
        // Ties to even, like every other rounding of the engine (the default rounding mode).
        result |= uint32_t(ClampByte(int(std::nearbyint(a * level + b * (1 - level))))) << shift;
    }
    return result;
}

void SplitIniSections(const core::StringList& lines, core::StringList& sections)
{
    sections.Clear();
    // The section lists are handed over as raw pointers below, so sections has to own them.
    sections.SetOwnsObjects(true);
    core::StringList* current = nullptr;
    for (int i = 0; i < lines.Count(); ++i) {
        const core::String line = lines.Get(i);
        if (line.empty() || line[0] == u';')
            continue;
        // Nothing is trimmed: a header with a space before "[" or after "]" is treated as an
        // ordinary line of the current section.
        if (line.size() >= 2 && line.front() == u'[' && line.back() == u']') {
            auto list = std::make_unique<core::StringList>();
            current = list.get();
            // The list passes to sections here, while current goes on pointing at it to collect
            // the lines that follow.
            sections.AddObject(line.substr(1, line.size() - 2), list.release());
            continue;
        }
        if (current)
            current->Add(line);
    }
}

core::String ReadSectionString(const core::StringList& sections, core::StringView section, core::StringView key,
                               core::StringView fallback)
{
    int index = sections.IndexOf(section);
    if (index < 0)
        return core::String(fallback);
    // The cast yields null for an entry that carries no string list, which then counts as a
    // missing section.
    auto* list = dynamic_cast<core::StringList*>(sections.Objects(index));
    if (!list)
        return core::String(fallback);
    int line = list->IndexOfName(key);
    if (line < 0)
        return core::String(fallback);
    return list->ValueFromIndex(line);
}

int ReadSectionInteger(const core::StringList& sections, core::StringView section, core::StringView key, int fallback)
{
    // The empty fallback makes a missing key take the same path as text that is no number.
    core::String text = ReadSectionString(sections, section, key, u"");
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X'))
        text = u"$" + text.substr(2);
    int32_t value = 0;
    return core::TryStrToInt(text, value) ? value : fallback;
}

CharSet MakeCharSet(std::string_view chars)
{
    CharSet set;
    // Going through unsigned char keeps characters above 127 from turning into negative,
    // out-of-range bit numbers.
    for (unsigned char ch : chars)
        set.set(ch);
    return set;
}

namespace {

bool IsDelim(core::Char ch, const CharSet& delims, bool ansi)
{
    if (ansi)
        return ch <= 255 && delims.test(ch);
    // Masking keeps the index within the set; 0x42C, for example, is looked up as 0x2C, the comma.
    return ch <= 0x44F && delims.test(ch & 0xFF);
}

// For "ab, cd" with comma and space as delimiters and n = 2, the first word starts at index 0, the
// scan stops at 2, skips to 4 and answers 5. An n below 1 matches no word and gives 0.
int WordStart(int n, core::StringView s, const CharSet& delims, bool ansi)
{
    int count = 0;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && IsDelim(s[i], delims, ansi))
            ++i;
        if (i >= s.size())
            break;
        if (++count == n)
            return int(i) + 1;
        while (i < s.size() && !IsDelim(s[i], delims, ansi))
            ++i;
    }
    return 0;
}

int Count(core::StringView s, const CharSet& delims, bool ansi)
{
    int count = 0;
    bool inWord = false;
    for (core::Char ch : s) {
        bool d = IsDelim(ch, delims, ansi);
        // A word is counted on its first character only, so runs of delimiters add nothing.
        if (!d && !inWord)
            ++count;
        inWord = !d;
    }
    return count;
}

} // namespace

int NthWordStart(int n, core::StringView s, const CharSet& delims) { return WordStart(n, s, delims, false); }
int NthWordStartAnsi(int n, core::StringView s, const CharSet& delims) { return WordStart(n, s, delims, true); }

core::String NthWord(int n, core::StringView s, const CharSet& delims)
{
    // The start and the end must use the same delimiter rule, here the Ansi one; start is 1-based,
    // hence the - 1 below.
    int start = NthWordStartAnsi(n, s, delims);
    if (start == 0)
        return {};
    size_t i = size_t(start - 1), end = i;
    while (end < s.size() && !IsDelim(s[end], delims, true))
        ++end;
    return core::String(s.substr(i, end - i));
}

int CountWords(core::StringView s, const CharSet& delims) { return Count(s, delims, false); }
int CountWordsAnsi(core::StringView s, const CharSet& delims) { return Count(s, delims, true); }

core::String DeleteChars(core::StringView s, core::Char ch)
{
    core::String result;
    for (core::Char c : s)
        if (c != ch)
            result += c;
    return result;
}

core::String ReplaceAll(core::StringView s, core::StringView find, core::StringView repl)
{
    // An empty find would match at pos again and again without moving on, and the loop would not
    // end.
    if (find.empty())
        return core::String(s);
    core::String result;
    size_t pos = 0;
    for (;;) {
        size_t hit = s.find(find, pos);
        if (hit == core::StringView::npos)
            break;
        result.append(s.substr(pos, hit - pos));
        result.append(repl);
        // The search resumes behind the match in the source: replacing "aa" by "a" in "aaa" gives
        // "aa", not "a".
        pos = hit + find.size();
    }
    result.append(s.substr(pos));
    return result;
}

core::String NormalizeDirPath(core::StringView s)
{
    core::String result(s);
    if (result.empty() || result.back() == u'\\')
        return result;
    // Only the last character is converted; forward slashes further left stay.
    if (result.back() == u'/') {
        result.back() = u'\\';
        return result;
    }
    // A single character is taken as a drive letter: "C" becomes "C:\".
    if (result.size() == 1)
        return result + u":\\";
    return result + u"\\";
}

core::String CutTextToWidth(core::StringView text, int width, const std::function<int(core::StringView)>& measure)
{
    if (width <= 0)
        return {};
    if (measure(text) <= width)
        return core::String(text);
    // At least one character stays before the dots: dots alone say nothing, so nothing is shown.
    core::String body(text);
    // With 10 units per character, "Settings" in a width of 60 ends as "Set...". In a width of 30
    // even "S..." needs 40, so the result is empty.
    while (body.size() > 1) {
        body.pop_back();
        core::String candidate = body + u"...";
        if (measure(candidate) <= width)
            return candidate;
    }
    return {};
}

} // namespace skin
