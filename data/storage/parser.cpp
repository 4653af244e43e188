// The scanner. Text mode addresses the input in place; stream mode keeps the decoded blocks that a
// position may still need (the lexem in progress, the scanning mark, the start of the last scan for
// Back) and drops the rest before it reads the next block.
#include "data/storage/parser.h"

#include "data/storage/memutils.h"

#include "core/exception.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>

namespace data {

namespace {

// Cuts text into lexems on demand. GetNext calls InternalGetNext, which deals with blanks and
// comments and then picks a Scan method by character class. That method moves Pos and leaves the
// lexem's range in FLexemPos and FLexemLength, from which GetNext takes the text and looks up
// keywords. Pos is 1-based and, with a stream, relative to Offset, so Pos + Offset is the absolute
// position. The default lists are shared by the parsers, so InitParserUnit has to run before the
// first parser is built.
constexpr Char CR = u'\r';
constexpr Char LF = u'\n';

Char UpperAscii(Char c)
{
    return c >= u'a' && c <= u'z' ? Char(c - 32) : c;
}

// Entry against input, the input's ASCII letters upper-cased; on equal prefixes the shorter first.
int CompareEntry(StringView entry, StringView input)
{
    const size_t n = std::min(entry.size(), input.size());
    for (size_t i = 0; i < n; ++i) {
        const Char a = entry[i], b = UpperAscii(input[i]);
        if (a != b)
            return a < b ? -1 : 1;
    }
    return entry.size() < input.size() ? -1 : entry.size() > input.size() ? 1 : 0;
}

[[noreturn]] void AssertionFailure()
{
    core::AssertFailed(u"Assertion failure", __FILE__, __LINE__);
}

// A code has a meaning only together with its list: AND is 29 in one set and 101 in the other.
// Within a set, symbols and keywords must not share a code, because GetNext returns both as plain
// positive numbers.
struct Lists {
    TLexemList parser_symbols{
        {u"!", 1}, {u"\"", 2}, {u"#", 3}, {u"$", 4}, {u"%", 5}, {u"&", 6}, {u"'", 7}, {u"(", 8}, {u")", 9},
        {u"*", 10}, {u"+", 11}, {u",", 12}, {u"-", 13}, {u".", 14}, {u"/", 15}, {u":", 16}, {u";", 17},
        {u"<", 18}, {u"=", 19}, {u">", 20}, {u"?", 21}, {u"@", 22}, {u"[", 23}, {u"\\", 24}, {u"]", 25},
        {u"^", 26}, {u"_", 27}, {u"`", 28}};
    TLexemList parser_keywords{{u"AND", 29}, {u"NOT", 30}, {u"OR", 31}};
    TLexemList sql_symbols{{u"*", 1}, {u"=", 2}, {u":", 3}, {u",", 4}, {u".", 5}, {u"/", 6}, {u";", 7}};
    TLexemList sql_keywords{
        {u"ALL", 100}, {u"AND", 101}, {u"AS", 102}, {u"BEGIN", 103}, {u"BY", 104}, {u"COMMIT", 105},
        {u"DELETE", 106}, {u"DISTINCT", 107}, {u"EXECUTE", 108}, {u"FETCH", 109}, {u"FOR", 110}, {u"FROM", 111},
        {u"FULL", 112}, {u"GROUP", 113}, {u"HAVING", 114}, {u"INNER", 115}, {u"INSERT", 116},
        {u"INTO", 118}, {u"IS", 119}, {u"JOIN", 120}, {u"LEFT", 121}, {u"LIMIT", 122}, {u"LOCK", 123},
        {u"MINUS", 124}, {u"NOT", 125}, {u"OFFSET", 126}, {u"ON", 127}, {u"OR", 128}, {u"ORDER", 129},
        {u"OUTER", 130}, {u"RELEASE", 131}, {u"RETURNING", 132}, {u"RIGHT", 133}, {u"ROLLBACK", 134},
        {u"SAVEPOINT", 135}, {u"SELECT", 136}, {u"SET", 137}, {u"TO", 138}, {u"TRANSACTION", 139},
        {u"UNION", 140}, {u"UPDATE", 141}, {u"WHERE", 142}};
};

// The text buffer of the last large text-mode parser freed, kept for the next one: a block that large
// is otherwise mapped afresh for every parser, and each page of the copy costs a fault.
constexpr size_t kMinKeptText = size_t(1) << 18;
// Both limits count characters, not bytes; 32 MiB of two-byte units makes 16777216 characters.
constexpr size_t kMaxKeptText = (size_t(32) << 20) / sizeof(Char);
std::mutex s_keptTextMutex;
String s_keptText;

Lists* g_lists = nullptr;
int g_init_count = 0;

const Lists& SharedLists()
{
    CORE_ASSERT(g_lists, u"Parser unit is not initialised");
    return *g_lists;
}

} // namespace

// ---- TLexemList ---------------------------------------------------------------------------------

TLexemList::TLexemList(std::initializer_list<std::pair<const char16_t*, int>> entries)
{
    for (const auto& [text, code] : entries)
        Add(text, code);
}

// Entries must be given in upper case, since the look-up folds only the searched text. The code
// must be positive: GetNext takes a positive code for a list entry, and a keyword look-up answers
// 0 for no match.
void TLexemList::Add(StringView text, int code)
{
    if (code <= 0)
        AssertionFailure();
    // An entry equal to an existing one goes after it, so the look-up, which returns the leftmost,
    // keeps finding the one added first.
    const auto at = std::upper_bound(m_entries.begin(), m_entries.end(), text,
                                     [](StringView t, const auto& entry) { return t < StringView(entry.first); });
    // The lengths run parallel to the entries. They are updated first because inserting into
    // m_entries invalidates the iterator that gives the index.
    m_lengths.insert(m_lengths.begin() + (at - m_entries.begin()), uint32_t(text.size()));
    m_entries.insert(at, {String(text), code});
    m_longest = std::max(m_longest, text.size());
    // An insertion moves the indexes of later entries, so the ranges by first character are
    // rebuilt from scratch. Entries starting beyond ASCII get no range and are found by the search
    // over the whole list.
    for (Range& range : m_first)
        range = Range();
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const String& entry = m_entries[i].first;
        if (entry.empty() || entry[0] >= 128)
            continue;
        Range& range = m_first[entry[0]];
        if (range.begin == range.end)
            range.begin = uint16_t(i);
        range.end = uint16_t(i + 1);
        range.longest = uint16_t(std::max<size_t>(range.longest, std::min<size_t>(entry.size(), UINT16_MAX)));
        // One bit per length; lengths of 31 and more share the top bit, so a set bit only means
        // that an entry may fit.
        range.lengths |= uint32_t(1) << std::min<size_t>(entry.size(), 31);
    }
}

int TLexemList::IndexOf(StringView text) const
{
    // A text longer than every entry equals none; a shorter one is upper-cased once, so that the
    // search compares plain code units.
    const size_t n = text.size();
    if (n > m_longest || n == 0)
        return -1;
    // Most identifiers are no keyword: no entry of their first character has their length.
    const Char first = UpperAscii(text[0]);
    // In the SQL keywords the entries with O have the lengths 2, 5 and 6, so "own" is refused here
    // without a search, while "or" goes on.
    if (first < 128 && !(m_first[first].lengths & (uint32_t(1) << std::min<size_t>(n, 31))))
        return -1;
    Char upper[64];
    if (n > std::size(upper))
        return -1;
    for (size_t i = 0; i < n; ++i)
        upper[i] = UpperAscii(text[i]);
    const StringView key(upper, n);
    size_t low = 0, high = m_entries.size();
    if (upper[0] < 128) {
        low = m_first[upper[0]].begin;
        high = m_first[upper[0]].end;
        // A few entries share a first character (keywords, symbols): they are checked in order, the
        // length first, which is cheaper than halving and finds the leftmost equal entry as well.
        if (high - low <= kLinearRange) {
            for (size_t i = low; i < high; ++i)
                if (m_lengths[i] == n && StringView(m_entries[i].first) == key)
                    return int(i);
            return -1;
        }
    }
    while (low < high) {
        const size_t middle = (low + high) / 2;
        if (StringView(m_entries[middle].first) < key)
            low = middle + 1;
        else
            high = middle;
    }
    // The search may stop just past the range of the first character; the comparison of the whole
    // text rejects whatever entry stands there.
    if (low < m_entries.size() && StringView(m_entries[low].first) == key)
        return int(low);
    return -1;
}

// When several entries have the code, the first in sorted order wins, not the first added. An
// unknown code gives a reference to a shared empty text.
const String& TLexemList::TextOf(int code) const
{
    static const String empty;
    for (const auto& entry : m_entries)
        if (entry.second == code)
            return entry.first;
    return empty;
}

// ---- TParser: construction ----------------------------------------------------------------------

TParser::TParser(StringView Text) : m_text_length(int(std::min<size_t>(Text.size(), INT_MAX)))
{
    TakeText(Text);
    TParser::InitParser();
}

// Hands the buffer on only when it is larger than the one already kept, so a run of smaller
// parsers does not replace a big buffer. Sizes outside the limits are freed with the parser.
TParser::~TParser()
{
    const size_t capacity = m_text.capacity();
    if (capacity < kMinKeptText || capacity > kMaxKeptText)
        return;
    std::lock_guard<std::mutex> lock(s_keptTextMutex);
    if (s_keptText.capacity() < capacity)
        s_keptText.swap(m_text);
}

void TParser::TakeText(StringView Text)
{
    // The kept buffer is taken only if the whole text fits; the assignment below then overwrites
    // its old contents without allocating.
    if (Text.size() >= kMinKeptText && m_text.capacity() < Text.size()) {
        std::lock_guard<std::mutex> lock(s_keptTextMutex);
        if (s_keptText.capacity() >= Text.size())
            m_text.swap(s_keptText);
    }
    m_text.assign(Text);
}

TParser::TParser(core::Stream* Stream, Encoding* AEncoding)
    : m_stream(Stream), m_encoding(AEncoding ? AEncoding : &Encoding::Default())
{
    FStartOffset = m_stream->Position();
    // Bytes from the stream's position at construction, halved for UTF-16. For other encodings
    // this is only an estimate of the character count, which TextLength replaces once the end has
    // been read.
    FStreamLength = m_stream->Size() - FStartOffset;
    if (m_encoding == &Encoding::Unicode())
        FStreamLength /= 2;
    TParser::InitParser();
}

void TParser::InitParser()
{
    SetLists(&ParserSymbolLexems(), &ParserKeywordLexems());
    CommentBegin = u"/*";
    CommentEnd = u"*/";
    FDecSeparator = platform::DecimalSeparator();
    FOmitBlank = true;
    FUppered = true;
    FQuotedString = false;
    FOmitComment = false;
    FAdvancedStringParsing = false;
    FAlternativeQuoting = false;
    FDollarQuoting = false;
    // The class table is left to the first scan, because filling it calls the character tests,
    // which a derived class redefines but which still answer as TParser's while the base
    // constructor runs.
    m_classes_ready = false;
    ToBegin();
}

// Only for a parser built on a text. Options and lists stay as they were set; just the position
// and the line counters start again.
void TParser::SetText(StringView Text)
{
    CORE_ASSERT(m_stream == nullptr, u"Assertion failure");
    TakeText(Text);
    m_text_length = int(std::min<size_t>(Text.size(), INT_MAX));
    ToBegin();
}

void TParser::ToBegin()
{
    Pos = 1;
    // OldPos and OldOldPos are absolute positions, whereas Pos, FLexemPos and FSavedPos are
    // relative to Offset. A -1 in the latter two means that nothing is marked.
    OldPos = OldOldPos = 1;
    FCurrBegLine = 1;
    FPrevBegLine = 1;
    FCurrLine = FPrevLine = 0;
    Offset = 0;
    FLexemPos = FSavedPos = -1;
    FLexemLength = 0;
    FOpenAtEnd = false;
    if (m_stream)
        ResetStream();
}

int TParser::TextLength() const
{
    if (!m_stream)
        return m_text_length;
    // m_loaded_end is the absolute position after the last decoded character, so the count is one
    // less. Before the end of the stream the larger of estimate and loaded count is used;
    // afterwards the count is exact.
    const int64_t end = m_eof ? m_loaded_end - 1 : std::max(FStreamLength, m_loaded_end - 1);
    return int(std::min<int64_t>(end - Offset, INT_MAX));
}

// ---- character classes --------------------------------------------------------------------------

bool TParser::IsBlankChar(Char Ch) const
{
    return Ch == 9 || Ch == 10 || Ch == 13 || Ch == 32;
}

bool TParser::IsSymbolChar(Char Ch) const
{
    // The underscore (95) is left out on purpose of the ranges, so that InternalGetNext sends it
    // to ScanIdentifier.
    return (Ch >= 33 && Ch <= 47) || (Ch >= 58 && Ch <= 64) || (Ch >= 91 && Ch <= 94) || Ch == 96 ||
        (Ch >= 123 && Ch <= 126);
}

bool TParser::IsLetterChar(Char Ch) const
{
    // Everything from 128 up counts as a letter, so only characters below 128 can end in the
    // unknown-symbol exception.
    return (Ch >= u'A' && Ch <= u'Z') || (Ch >= u'a' && Ch <= u'z') || Ch >= 128;
}

bool TParser::IsDigitChar(Char Ch) const
{
    return Ch >= u'0' && Ch <= u'9';
}

bool TParser::IsStringQuoteChar(Char Ch) const
{
    return Ch == u'\'' || Ch == u'"';
}

bool TParser::IsIdentQuoteChar(Char) const
{
    return false;
}

void TParser::SkipToQuoteCounted(Char Quote)
{
    while (InText(Pos) && At(Pos) != Quote)
        if (!SkipLineBreak())
            ++Pos;
}

// Leaves Pos on the closing quote, or one past the end when there is none, which is how ScanQuoted
// notices an open string. The counted walk also moves the line counters and loads further blocks;
// the direct search does neither.
void TParser::SkipToQuote(Char Quote)
{
    if (FAdvancedStringParsing || m_stream) {
        SkipToQuoteCounted(Quote);
        return;
    }
    // Converts between 1-based and 0-based: for 'ab' with Pos 2 the search starts at index 1,
    // finds the quote at index 3 and sets Pos to 4.
    const size_t at = StringView(m_text).substr(0, size_t(m_text_length)).find(Quote, size_t(Pos - 1));
    Pos = at == StringView::npos ? m_text_length + 1 : int(at) + 1;
}

bool TParser::StartsLineComment(int Position)
{
    return InText(Position) && InText(Position + 1) && At(Position) == u'/' && At(Position + 1) == u'/';
}

// ---- scanning -----------------------------------------------------------------------------------

bool TParser::SkipLineBreak()
{
    const Char c = At(Pos);
    if (c == CR) {
        ++Pos;
        if (InText(Pos) && At(Pos) == LF)
            ++Pos;
    } else if (c == LF) {
        ++Pos;
    } else {
        return false;
    }
    ++FCurrLine;
    FCurrBegLine = Pos;
    return true;
}

bool TParser::Matches(int position, StringView text)
{
    for (size_t k = 0; k < text.size(); ++k)
        if (!InText(position + int(k)) || At(position + int(k)) != text[k])
            return false;
    // An empty text never matches, so an empty CommentEnd lets a comment run to the end of the
    // input.
    return !text.empty();
}

// Keeps the int positions small on long streams by moving the distance into Offset. It runs at the
// start of a scan, when FLexemPos and FSavedPos are -1, because it does not adjust those two.
void TParser::ShiftPositions()
{
    if (m_blocks.empty())
        return;
    const int64_t first = m_blocks.front().start;
    const int64_t delta = first - 1 - Offset;
    // If the current line began before the first retained block, the shift waits, as FCurrBegLine
    // would drop below 1. Otherwise, with a first block at 8193 and Offset 0, Pos 8200 becomes 8
    // and Offset 8192.
    if (delta <= 0 || FCurrBegLine + Offset < first)
        return;
    Pos -= int(delta);
    FCurrBegLine -= int(delta);
    Offset += delta;
}

bool TParser::ScanComment(bool& found)
{
    const int start = Pos;
    found = false;
    if (StartsLineComment(Pos)) {
        Pos += 2;
        // The line break stays unread, so the next scan treats it as a blank and counts the line
        // there.
        while (InText(Pos) && At(Pos) != CR && At(Pos) != LF)
            ++Pos;
        found = true;
    } else if (!CommentBegin.empty() && At(Pos) == CommentBegin[0] && Matches(Pos, CommentBegin)) {
        // The end is looked for from the first character of the opening, so "/*/" is complete.
        bool closed = false;
        while (InText(Pos)) {
            if (Matches(Pos, CommentEnd)) {
                Pos += int(CommentEnd.size());
                closed = true;
                break;
            }
            if (!SkipLineBreak())
                ++Pos;
        }
        // Once set, the flag stays until ToBegin, so a later complete comment does not hide an
        // open one.
        FOpenAtEnd = FOpenAtEnd || !closed;
        found = true;
    }
    if (found) {
        FLexemPos = start;
        FLexemLength = Pos - start;
    }
    return found;
}

int TParser::ScanQuoted(Char quote)
{
    const int start = Pos;
    ++Pos;
    SkipToQuote(quote);
    const int end = Pos;
    if (InText(Pos))
        ++Pos;  // the closing quote
    else
        FOpenAtEnd = true;
    // A quoted identifier keeps its quotes whatever FQuotedString says. That also stops GetNext
    // from taking "ORDER" in quotes for the keyword.
    if (FQuotedString || (IsIdentQuoteChar(quote) && !IsStringQuoteChar(quote))) {
        FLexemPos = start;
        FLexemLength = Pos - start;
    } else {
        FLexemPos = start + 1;
        // For 'ab' starting at 5, end is 8, so the lexem starts at 6 and has 8 - 5 - 1 = 2
        // characters. An open string gives everything up to the end.
        FLexemLength = end - start - 1;
    }
    return IsStringQuoteChar(quote) ? LexemString : LexemIdent;
}

int TParser::ScanDollarQuoted()
{
    const int start = Pos;
    int p = Pos + 1;
    while (InText(p) && At(p) != u'$')
        ++p;
    // The closing mark repeats the opening one with its tag: $a$x$a$ looks for $a$ from position
    // 4, giving the body x. An empty tag gives $$.
    const String closing = u"$" + Slice(Pos + 1, p - Pos - 1) + u"$";
    Pos = InText(p) ? p + 1 : p;
    const int body = Pos;
    while (InText(Pos) && !Matches(Pos, closing))
        if (!SkipLineBreak())
            ++Pos;
    const int bodyEnd = Pos;
    if (InText(Pos))
        Pos += int(closing.size());
    else
        FOpenAtEnd = true;
    if (FQuotedString) {
        FLexemPos = start;
        FLexemLength = Pos - start;
    } else {
        FLexemPos = body;
        FLexemLength = bodyEnd - body;
    }
    return LexemString;
}

int TParser::ScanSymbol()
{
    const Char c = At(Pos);
    if (Classes(c) & (kStringQuote | kIdentQuote))
        return ScanQuoted(c);
    // A dollar followed by a digit, as in $1, is not an opening quote and is scanned as a symbol.
    if (FDollarQuoting && c == u'$' && !(InText(Pos + 1) && IsDigitChar(At(Pos + 1))))
        return ScanDollarQuoted();

    FLexemPos = Pos;
    String text(1, c);
    int index = FSymbolLexems ? FSymbolLexems->IndexOf(text) : -1;
    if (index < 0) {
        ++Pos;
        FLexemLength = 1;
        return LexemSymbol;
    }
    int p = Pos + 1;
    const size_t longest = FSymbolLexems->LongestStartingWith(c);
    // Takes the longest symbol, growing one character at a time and stopping at the first miss.
    // Each shorter beginning therefore needs its own entry: "<=>" is found only if "<" and "<="
    // are listed too.
    while (text.size() < longest && InText(p)) {
        text += At(p);
        const int longer = FSymbolLexems->IndexOf(text);
        if (longer < 0)
            break;
        index = longer;
        ++p;
    }
    FLexemLength = p - Pos;
    Pos = p;
    // GetNext returns FLexem for a positive code, so it has to be set on this path; an unlisted
    // symbol is cut from the input instead.
    FLexem = FSymbolLexems->Text(index);
    return FSymbolLexems->Code(index);
}

int TParser::ScanIdentifier()
{
    const int start = Pos;
    const Char c = At(Pos);
    if (FAlternativeQuoting && (c == u'q' || c == u'Q') && InText(Pos + 2) && IsStringQuoteChar(At(Pos + 1))) {
        const Char quote = At(Pos + 1);
        const Char open = At(Pos + 2);
        // Brackets close with their counterpart, any other character with itself. In q'[it's]'
        // only ]' ends the text, so the inner quote is part of it: the body starts at 4, ends
        // before 8 and is 4 long.
        const Char close = open == u'(' ? u')' : open == u'<' ? u'>' : open == u'[' ? u']' : open == u'{' ? u'}' : open;
        Pos += 3;
        while (InText(Pos) && !(At(Pos) == close && InText(Pos + 1) && At(Pos + 1) == quote))
            if (!SkipLineBreak())
                ++Pos;
        const int bodyEnd = Pos;
        if (InText(Pos))
            Pos += 2;
        else
            FOpenAtEnd = true;
        if (FQuotedString) {
            FLexemPos = start;
            FLexemLength = Pos - start;
        } else {
            FLexemPos = start + 3;
            FLexemLength = bodyEnd - start - 3;
        }
        return LexemString;
    }
    ++Pos;
    if (!m_stream) {
        // Text mode: the characters are addressed in place.
        const Char* text = m_text.data() - 1;
        while (Pos <= m_text_length) {
            const Char d = text[Pos];
            if (!((Classes(d) & (kLetter | kDigit)) || d == u'_'))
                break;
            ++Pos;
        }
    } else {
        while (InText(Pos)) {
            const Char d = At(Pos);
            if (!((Classes(d) & (kLetter | kDigit)) || d == u'_'))
                break;
            ++Pos;
        }
    }
    FLexemPos = start;
    FLexemLength = Pos - start;
    return LexemIdent;
}

int TParser::ScanNumber()
{
    const int start = Pos;
    while (InText(Pos) && (Classes(At(Pos)) & kDigit))
        ++Pos;
    const int separator = int(FDecSeparator.size());
    // The separator belongs to the number only when a digit follows: with ".", 12.5 is one lexem,
    // but "12." gives 12 and then a symbol. With a locale's "," the text 1,2 is a single number.
    if (separator && Matches(Pos, FDecSeparator) && InText(Pos + separator) && IsDigitChar(At(Pos + separator))) {
        Pos += separator;
        while (InText(Pos) && (Classes(At(Pos)) & kDigit))
            ++Pos;
    }
    FLexemPos = start;
    FLexemLength = Pos - start;
    return LexemNumber;
}

uint8_t TParser::WideClasses(Char c) const
{
    return uint8_t((IsBlankChar(c) ? kBlank : 0) | (IsSymbolChar(c) ? kSymbol : 0) | (IsLetterChar(c) ? kLetter : 0) |
                   (IsDigitChar(c) ? kDigit : 0) | (IsStringQuoteChar(c) ? kStringQuote : 0) |
                   (IsIdentQuoteChar(c) ? kIdentQuote : 0));
}

// Evaluates the character tests once for each ASCII code. Their answers must not change
// afterwards, unless InitParser clears the flag again.
void TParser::BuildClasses()
{
    for (Char c = 0; c < 128; ++c)
        m_classes[c] = WideClasses(c);
    m_classes_ready = true;
}

int TParser::InternalGetNext()
{
    if (!m_classes_ready)
        BuildClasses();
    OldOldPos = OldPos;
    // Back and ReadBlock rely on this start, taken before blanks and comments are skipped:
    // stepping back returns to them too, and everything from here on stays in memory during the
    // scan.
    OldPos = Pos + Offset;
    FPrevLine = FCurrLine;
    FPrevBegLine = FCurrBegLine + Offset;
    FLexemPos = FSavedPos = -1;
    FLexemLength = 0;
    if (m_stream) {
        ShiftPositions();
        OldPos = Pos + Offset;
        FPrevBegLine = FCurrBegLine + Offset;
    }

    for (;;) {
        if (!InText(Pos))
            return LexemEnd;
        const int start = Pos;
        while (InText(Pos)) {
            const Char c = At(Pos);
            if (!(Classes(c) & kBlank))
                break;
            if (c == CR || c == LF)
                SkipLineBreak();
            else
                ++Pos;
        }
        if (Pos > start && !FOmitBlank) {
            FLexemPos = start;
            FLexemLength = Pos - start;
            return LexemBlank;
        }
        if (!InText(Pos))
            return LexemEnd;
        bool comment = false;
        // Comments are tried before symbols, since their opening characters are symbols themselves
        // and would otherwise be returned singly.
        ScanComment(comment);
        if (!comment)
            break;
        if (!FOmitComment)
            return LexemComment;
        FLexemPos = -1;
        FLexemLength = 0;
    }

    const Char c = At(Pos);
    const uint8_t classes = Classes(c);
    // Symbols go before letters, which matters for characters that belong to both classes, such as
    // # and $ in TSQLParser.
    if (classes & kSymbol)
        return ScanSymbol();
    if ((classes & kLetter) || c == u'_')
        return ScanIdentifier();
    if (classes & kDigit)
        return ScanNumber();
    // Pos stays on the offending character, so calling again without moving it raises the same
    // exception.
    throw core::Exception(u"Parser: The unknown symbol '" + String(1, c) + u"'  $" + core::IntToHex(c, 4));
}

int TParser::GetNext(String& Lexem)
{
    int code = InternalGetNext();
    if (code > 0)
        Lexem = FLexem;
    else if (code == LexemEnd)
        Lexem.clear();
    else if (!m_stream)
        Lexem.assign(m_text, size_t(FLexemPos - 1), size_t(FLexemLength));  // reuses the caller's buffer
    else
        Lexem = Slice(FLexemPos, FLexemLength);
    // Strings have their own code and are never looked up. With FUppered set, "select" under the
    // SQL lists comes back as 136 with the text "SELECT"; without it the typed case remains.
    if (code == LexemIdent && !FOmitKeywords && FKeywordLexems) {
        const int keyword = FKeywordLexems->Find(Lexem);
        if (keyword) {
            code = keyword;
            if (FUppered) {
                // Keywords are mostly ASCII: upper-cased in place; anything else by the locale.
                if (std::all_of(Lexem.begin(), Lexem.end(), [](Char c) { return c < 128; }))
                    std::transform(Lexem.begin(), Lexem.end(), Lexem.begin(), UpperAscii);
                else
                    Lexem = StrToUpper(Lexem);
            }
        }
    }
    return code;
}

int TParser::GetNextCode()
{
    // The lexem's text is not wanted: one buffer serves every call.
    return GetNext(m_unused_lexem);
}

// Consumes the lexem it finds, so the next call continues behind it. Without a match the input is
// read to its end and LexemEnd returned.
int TParser::ToLexem(int Code)
{
    int code;
    do
        code = GetNextCode();
    while (code != Code && code != LexemEnd);
    return code;
}

bool TParser::ToLexem(StringView Lexem)
{
    FDesiredLexem = StrToUpper(Lexem);
    FDesiredLexemFound = false;
    String lexem;
    for (;;) {
        const int code = GetNext(lexem);
        if (code == LexemEnd)
            break;
        // A word matches whatever its case, anything else exactly: either way only at the same length,
        // and the keyword look-up runs only for a word that matched.
        if (lexem.size() != FDesiredLexem.size())
            continue;
        // With FUppered off a keyword arrives in its typed case, so the look-up confirms that a
        // positive code stands for a word and not for a symbol.
        const bool matches = lexem == FDesiredLexem ||
            (CompareEntry(FDesiredLexem, lexem) == 0 &&
             (code == LexemIdent || code == LexemNumber ||
              (code > 0 && FKeywordLexems && FKeywordLexems->Find(lexem) == code)));
        if (matches) {
            FDesiredLexemFound = true;
            break;
        }
    }
    FDesiredLexem.clear();
    return FDesiredLexemFound;
}

void TParser::Back()
{
    // OldPos is absolute, so this holds even after Offset has moved. Only one scan can be undone:
    // a second call in a row lands on the same place.
    Pos = int(OldPos - Offset);
}

String TParser::Slice(int position, int length) const
{
    if (length <= 0)
        return {};
    if (!m_stream)
        return m_text.substr(size_t(position - 1), size_t(length));
    const int64_t absolute = position + Offset;
    // Usually the lexem lies within the newest block and is cut from it directly.
    if (absolute >= m_current_start && absolute + length <= m_loaded_end)
        return m_current->substr(size_t(absolute - m_current_start), size_t(length));
    // A lexem across blocks is assembled from the retained ones.
    String result;
    result.reserve(size_t(length));
    for (const Block& block : m_blocks) {
        // With a block ending at 4096, a lexem of 4 characters at 4095 takes two from it and two
        // from the next.
        const int64_t from = std::max(absolute, block.start);
        const int64_t to = std::min<int64_t>(absolute + length, block.start + int64_t(block.text.size()));
        if (from < to)
            result.append(block.text, size_t(from - block.start), size_t(to - from));
    }
    // A shorter result means that part of the range is no longer retained.
    if (int(result.size()) != length)
        AssertionFailure();
    return result;
}

// ---- stream mode --------------------------------------------------------------------------------

void TParser::ResetStream()
{
    // Nothing has been read on the first call, so the stream still stands at FStartOffset and no
    // seek is needed.
    if (m_loaded_end > 1 || !m_pending.empty() || m_eof)
        m_stream->SetPosition(FStartOffset);
    m_blocks.clear();
    m_current = nullptr;
    m_current_start = 1;
    m_loaded_end = 1;
    m_eof = false;
    m_pending.clear();
}

// Asking for a character of a dropped block is an assertion failure, so positions older than those
// ReadBlock protects must not be read.
Char TParser::RetainedAt(int64_t absolute) const
{
    for (const Block& block : m_blocks)
        if (absolute >= block.start && absolute < block.start + int64_t(block.text.size()))
            return block.text[size_t(absolute - block.start)];
    AssertionFailure();
}

// Reads as many blocks as the position needs; false means that the stream ends before it.
bool TParser::LoadThrough(int64_t absolute)
{
    while (absolute >= m_loaded_end && !m_eof)
        ReadBlock();
    return absolute < m_loaded_end;
}

bool TParser::ReadBlock()
{
    // Drop the blocks that no position still needs.
    int64_t needed = std::min<int64_t>(Pos + Offset, OldPos);
    if (FLexemPos >= 0)
        needed = std::min<int64_t>(needed, FLexemPos + Offset);
    if (FSavedPos >= 0)
        needed = std::min<int64_t>(needed, FSavedPos + Offset);
    // A block goes only when its last character lies before the oldest needed position, so a long
    // comment or string holds all its blocks until it is finished.
    while (!m_blocks.empty() && m_blocks.front().start + int64_t(m_blocks.front().text.size()) <= needed)
        m_blocks.pop_front();

    for (;;) {
        m_read = m_pending;
        const size_t kept = m_read.size();
        m_read.resize(kept + size_t(m_block_size));
        const int64_t got = m_stream->Read(m_read.data() + kept, m_block_size);
        m_read.resize(kept + size_t(got > 0 ? got : 0));
        if (got <= 0)
            m_eof = true;
        // A character may be split between two reads. Its first bytes wait in m_pending and are
        // put before the next block; at the end of the stream the rest is decoded as it is.
        const int count = m_eof ? int(m_read.size()) : m_encoding->CompleteByteCount(m_read.data(), int(m_read.size()));
        m_pending.assign(m_read.begin() + count, m_read.end());
        String text = count > 0 ? m_encoding->GetWideString(m_read, 0, count) : String();
        if (!text.empty()) {
            const int64_t start = m_loaded_end;
            m_loaded_end += int64_t(text.size());
            m_blocks.push_back(Block{start, std::move(text)});
            m_current = &m_blocks.back().text;
            m_current_start = start;
            return true;
        }
        // A read that completed no character is no end of input, so the loop reads on until there
        // is text or the stream ends.
        if (m_eof)
            return false;
    }
}

// ---- TSQLParser ---------------------------------------------------------------------------------

TSQLParser::TSQLParser(StringView Text) : TParser(Text)
{
    TSQLParser::InitParser();
}

TSQLParser::TSQLParser(core::Stream* Stream, Encoding* AEncoding) : TParser(Stream, AEncoding)
{
    TSQLParser::InitParser();
}

void TSQLParser::InitParser()
{
    // The base has to go first, as it installs its own lists, which the next line replaces.
    TParser::InitParser();
    SetLists(&SQLSymbolLexems(), &SQLKeywordLexems());
    // The order is what CompareClauseLexems compares, so moving an entry changes its results. The
    // numbers are codes of the SQL keyword list, such as 142 for WHERE and 129 for ORDER.
    FClauses = {142, 113, 114, 140, 117, 124, 129};
}

bool TSQLParser::IsBlankChar(Char Ch) const
{
    // SQL servers take a vertical tab and a form feed between lexems as blanks.
    return TParser::IsBlankChar(Ch) || Ch == 11 || Ch == 12;
}

bool TSQLParser::IsLetterChar(Char Ch) const
{
    // Because symbols are tested first, these two continue an identifier, as in emp#1, but cannot
    // start one.
    return TParser::IsLetterChar(Ch) || Ch == u'#' || Ch == u'$';
}

bool TSQLParser::IsStringQuoteChar(Char Ch) const
{
    return Ch == u'\'';
}

bool TSQLParser::IsIdentQuoteChar(Char Ch) const
{
    return Ch == u'"';
}

bool TSQLParser::StartsLineComment(int Position)
{
    // Replaces the // form of the base, so in SQL two slashes are two symbols.
    return InText(Position) && InText(Position + 1) && At(Position) == u'-' && At(Position + 1) == u'-';
}

int TSQLParser::PosClauseLexem(int Code) const
{
    if (FClauses.empty())
        AssertionFailure();
    const auto at = std::find(FClauses.begin(), FClauses.end(), Code);
    return at == FClauses.end() ? -1 : int(at - FClauses.begin());
}

// WHERE (142) against ORDER (129) compares positions 0 and 6 and gives -1. A code that is no
// listed clause, such as 136 for SELECT, gives -2.
int TSQLParser::CompareClauseLexems(int Code1, int Code2) const
{
    const int a = PosClauseLexem(Code1), b = PosClauseLexem(Code2);
    if (a == -1 || b == -1)
        return -2;
    return a < b ? -1 : a > b ? 1 : 0;
}

// ---- unit ---------------------------------------------------------------------------------------

void InitParserUnit()
{
    if (g_init_count++ == 0)
        g_lists = new Lists;
}

void DoneParserUnit()
{
    if (g_init_count > 0 && --g_init_count == 0) {
        delete g_lists;
        g_lists = nullptr;
    }
}

const TLexemList& ParserSymbolLexems() { return SharedLists().parser_symbols; }
const TLexemList& ParserKeywordLexems() { return SharedLists().parser_keywords; }
const TLexemList& SQLSymbolLexems() { return SharedLists().sql_symbols; }
const TLexemList& SQLKeywordLexems() { return SharedLists().sql_keywords; }

} // namespace data
