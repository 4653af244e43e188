#include "data/access/testing/sqlitesqltext.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace data::testing {

namespace {

// The character that closes a name quoted with Open; none for a character that opens no quote.
Char ClosingQuote(Char Open)
{
    switch (Open) {
    case u'"': case u'`': return Open;
    case u'[': return u']';
    default: return 0;
    }
}

// The parts of a dotted name, quotes kept: a "." inside quotes separates nothing.
std::vector<StringView> NameParts(StringView Name)
{
    std::vector<StringView> parts;
    size_t start = 0;
    Char closing = 0;
    for (size_t i = 0; i < Name.size(); ++i) {
        // A doubled quote character closes and opens again, which leaves it inside.
        if (closing)
            closing = Name[i] == closing ? 0 : closing;
        else if (Name[i] == u'.') {
            parts.push_back(Name.substr(start, i - start));
            start = i + 1;
        } else
            closing = ClosingQuote(Name[i]);
    }
    parts.push_back(Name.substr(start));
    return parts;
}

// SQLite's compound operators and LIMIT are clauses too. The codes of the added keywords follow those
// of the shared list.
constexpr int kIntersect = 117, kExcept = 143, kWindow = 144;
constexpr int kBy = 104, kDistinct = 107, kFrom = 111, kGroup = 113, kHaving = 114, kLimit = 122, kMinus = 124,
              kOrder = 129, kUnion = 140, kWhere = 142;

const TLexemList& SQLiteKeywordLexems()
{
    static const TLexemList list = [] {
        TLexemList result = SQLKeywordLexems();
        result.Add(u"INTERSECT", kIntersect);
        result.Add(u"EXCEPT", kExcept);
        result.Add(u"WINDOW", kWindow);
        return result;
    }();
    return list;
}

class TSQLiteClauseParser : public TSQLiteParser {
public:
    explicit TSQLiteClauseParser(StringView Text) : TSQLiteParser(Text) { TSQLiteClauseParser::InitParser(); }

protected:
    void InitParser() override
    {
        TSQLiteParser::InitParser();
        SetLists(&SQLSymbolLexems(), &SQLiteKeywordLexems());
        // Table order is the order the clauses take in a select.
        FClauses = {kWhere, kGroup, kHaving, kWindow, kUnion, kIntersect, kExcept, kMinus, kOrder, kLimit};
    }
};

// The clauses of the outermost statement: FROM and the keywords of the clause table. Positions are
// indexes into the text; a body ends after its last lexem that is no blank or comment, so that a
// comment closing it stays outside.
struct TClause {
    int Code;
    int Rank;          // the place in the clause table, -1 for FROM
    size_t Start;      // the keyword
    size_t BodyStart;  // after the keyword (and BY)
    size_t BodyEnd;
};

struct TClauseMap {
    std::vector<TClause> Clauses;  // in text order
    size_t End = 0;                // the end of the statement's last lexem that is no blank or comment
};

TClauseMap MapClauses(StringView SQL)
{
    TSQLiteClauseParser parser(SQL);
    parser.SetOmitBlank(false);
    parser.SetOmitComment(false);
    TClauseMap map;
    int depth = 0;
    bool expectBy = false;
    int previous = 0;  // the code of the last lexem that is no blank or comment
    String lexem;
    const auto close = [&map] {
        if (!map.Clauses.empty())
            map.Clauses.back().BodyEnd = std::max(map.End, map.Clauses.back().BodyStart);
    };
    for (;;) {
        const size_t start = size_t(parser.CurrPos());
        const int code = parser.GetNext(lexem);
        if (code == LexemEnd)
            break;
        const size_t end = size_t(parser.CurrPos());
        if (code == LexemBlank || code == LexemComment)
            continue;
        const bool by = expectBy && code == kBy;
        expectBy = false;
        const int before = std::exchange(previous, code);
        if (lexem == u"(")
            ++depth;
        else if (lexem == u")")
            depth = depth > 0 ? depth - 1 : 0;
        else if (depth == 0 && lexem == u";")
            break;
        else if (depth == 0) {
            const int rank = parser.PosClauseLexem(code);
            // The FROM of the comparison IS [NOT] DISTINCT FROM begins no clause.
            const bool from = code == kFrom && before != kDistinct && map.Clauses.empty();
            if (rank >= 0 || from) {
                close();
                map.Clauses.push_back({code, rank, start, end, end});
                expectBy = code == kGroup || code == kOrder;
            } else if (by)
                map.Clauses.back().BodyStart = end;
        }
        map.End = end;
    }
    close();
    return map;
}

int ClauseRank(int Code)
{
    return TSQLiteClauseParser(u"").PosClauseLexem(Code);
}

// FROM and ORDER BY are found anywhere at the outermost level (ORDER BY of a compound select orders
// the whole); WHERE only in the first select.
const TClause* FindClause(const TClauseMap& map, int code)
{
    for (const auto& clause : map.Clauses) {
        if (clause.Code == code)
            return &clause;
        if (code == kWhere && clause.Rank > ClauseRank(kWhere))
            return nullptr;
    }
    return nullptr;
}

// A new clause goes before the first clause that follows it in a select.
size_t InsertPlace(const TClauseMap& map, int code)
{
    const int rank = ClauseRank(code);
    for (const auto& next : map.Clauses)
        if (next.Rank > rank)
            return next.Start;
    return map.End;
}

bool IsBlank(Char c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// SQL with [start, end) replaced by Text (none removes), keeping words apart by one blank. The text
// before is never trimmed in front of more text: it may end with a line comment and its line end.
String Splice(StringView SQL, size_t start, size_t end, StringView Text)
{
    const StringView before = SQL.substr(0, start);
    const StringView after = SQL.substr(end);
    String result;
    if (Text.empty()) {
        // Line ends are kept unless nothing follows: one may close a line comment.
        const bool nothingAfter = core::Trim(after).empty();
        size_t n = before.size();
        while (n > 0 && (before[n - 1] == u' ' || before[n - 1] == u'\t' || (nothingAfter && IsBlank(before[n - 1]))))
            --n;
        result = String(before.substr(0, n));
    } else {
        result = String(before);
        if (!result.empty() && !IsBlank(result.back()))
            result += u' ';
        result += Text;
    }
    if (!result.empty() && !after.empty() && !IsBlank(result.back()) && !IsBlank(after.front()) &&
        after.front() != u';')
        result += u' ';
    result += after;
    return result;
}

String Body(StringView SQL, const TClause& clause)
{
    return core::Trim(SQL.substr(clause.BodyStart, clause.BodyEnd - clause.BodyStart));
}

// The body of a clause, empty when the statement has none.
String ClauseBody(StringView SQL, int code)
{
    const TClauseMap map = MapClauses(SQL);
    const TClause* clause = FindClause(map, code);
    return clause ? Body(SQL, *clause) : String();
}

} // namespace

String SQLiteGetFrom(StringView SQL)
{
    return ClauseBody(SQL, kFrom);
}

String SQLiteAddWhere(StringView SQL, StringView Condition)
{
    const String condition = core::Trim(Condition);
    if (condition.empty())
        return String(SQL);
    const TClauseMap map = MapClauses(SQL);
    if (const TClause* where = FindClause(map, kWhere))
        return Splice(SQL, where->Start, where->BodyEnd,
                      u"WHERE (" + Body(SQL, *where) + u") AND (" + condition + u")");
    const size_t at = InsertPlace(map, kWhere);
    return Splice(SQL, at, at, u"WHERE " + condition);
}

String SQLiteDeleteWhere(StringView SQL)
{
    const TClauseMap map = MapClauses(SQL);
    const TClause* where = FindClause(map, kWhere);
    return where ? Splice(SQL, where->Start, where->BodyEnd, {}) : String(SQL);
}

String SQLiteGetWhere(StringView SQL)
{
    return ClauseBody(SQL, kWhere);
}

String SQLiteSetOrderBy(StringView SQL, StringView Fields)
{
    const String fields = core::Trim(Fields);
    const TClauseMap map = MapClauses(SQL);
    if (const TClause* order = FindClause(map, kOrder))
        return Splice(SQL, order->Start, order->BodyEnd, fields.empty() ? String() : u"ORDER BY " + fields);
    if (fields.empty())
        return String(SQL);
    const size_t at = InsertPlace(map, kOrder);
    return Splice(SQL, at, at, u"ORDER BY " + fields);
}

String SQLiteGetOrderBy(StringView SQL)
{
    return ClauseBody(SQL, kOrder);
}

// ---- names ----------------------------------------------------------------------------------------

void TSQLiteParser::SkipToQuote(Char Quote)
{
    const Char closing = ClosingQuote(Quote);
    TSQLParser::SkipToQuote(closing ? closing : Quote);
    if (closing != Quote)
        return;
    while (InText(Pos + 1) && At(Pos + 1) == Quote) {
        Pos += 2;
        TSQLParser::SkipToQuote(Quote);
    }
}

bool TSQLiteSQLInfo::IsQuoted(StringView Value) const
{
    const Char closing = Value.size() > 1 ? ClosingQuote(Value.front()) : 0;
    if (!closing)
        return false;
    for (size_t i = 1; i < Value.size(); ++i) {
        if (Value[i] != closing)
            continue;
        if (i + 1 == Value.size())
            return true;
        if (closing == u']' || Value[i + 1] != closing)
            return false;
        ++i;
    }
    return false;
}

String TSQLiteSQLInfo::UnQuote(StringView Value) const
{
    if (!IsQuoted(Value))
        return String(Value);
    const Char closing = ClosingQuote(Value.front());
    String result;
    result.reserve(Value.size() - 2);
    for (size_t i = 1; i + 1 < Value.size(); ++i) {
        result += Value[i];
        if (Value[i] == closing)
            ++i;
    }
    return result;
}

String TSQLiteSQLInfo::Quote(StringView Value, Char LeftQ, Char RightQ) const
{
    if (IsQuoted(Value))
        return String(Value);
    String result(1, LeftQ);
    for (const Char ch : Value) {
        result += ch;
        if (ch == RightQ && LeftQ == RightQ)
            result += ch;
    }
    return result + RightQ;
}

String TSQLiteSQLInfo::NormalizeName(StringView Value, Char LeftQ, Char RightQ, bool QuoteNames,
                                     bool UnQuoteNames) const
{
    if (Value.empty())
        return {};
    const std::vector<StringView> parts = NameParts(Value);
    String result;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            result += u'.';
        result += NormalizePart(parts[i], LeftQ, RightQ, QuoteNames, UnQuoteNames);
    }
    return result;
}

void TSQLiteSQLInfo::SplitObjectName(StringView Name, TExtTableInfo& Info) const
{
    Info.Table.clear();
    Info.Schema.clear();
    Info.Catalog.clear();
    Info.DBLink.clear();
    const std::vector<StringView> parts = NameParts(Name);
    String* fields[] = {&Info.Table, &Info.Schema, &Info.Catalog};
    for (size_t i = 0; i < parts.size() && i < 3; ++i)
        *fields[i] = String(parts[parts.size() - 1 - i]);
}

} // namespace data::testing
