// Identifier quoting, name normalising and the light SELECT parse.
#include "data/access/provider/sqlinfo.h"

#include "core/exception.h"
#include "data/access/provider/crcommand.h"
#include "data/storage/parser.h"

#include <algorithm>

namespace data {

namespace {

// Quotes and folds identifiers, splits dotted names, and scans a SELECT lexem by lexem into a
// table list or a column list. Both parses take a lexer from the command's parser class, look up
// its keyword codes, move past the first SELECT and then count brackets, so that commas and FROMs
// inside them do not end anything. Names go through NormalizeName before they are stored. The
// table list owns its items and keeps two sorted lookup lists pointing at them; the table parse
// holds an update open, so lookups are not rebuilt for each name written.
bool IsUpperLetter(Char Ch) { return Ch >= u'A' && Ch <= u'Z'; }
bool IsLowerLetter(Char Ch) { return Ch >= u'a' && Ch <= u'z'; }
bool IsDigit(Char Ch) { return Ch >= u'0' && Ch <= u'9'; }

// The keyword codes of one lexer, looked up by text: a provider's lexer may number them otherwise.
struct Keywords {
    explicit Keywords(const TSQLParser& Parser)
    {
        const TLexemList* list = Parser.KeywordLexems();
        // Without a keyword list each code is 0, the value Is refuses to match.
        auto code = [list](StringView Text) { return list ? list->Find(Text) : 0; };
        As = code(u"AS");
        Distinct = code(u"DISTINCT");
        From = code(u"FROM");
        Select = code(u"SELECT");
        Full = code(u"FULL");
        Inner = code(u"INNER");
        Join = code(u"JOIN");
        Left = code(u"LEFT");
        On = code(u"ON");
        Outer = code(u"OUTER");
        Right = code(u"RIGHT");
        m_list = list;
    }

    // Reads up to the keyword SELECT; false when there is none.
    bool ToSelect(TSQLParser& Parser) const
    {
        // SELECT itself is consumed, so the caller's next read gives the first lexem after it.
        String lexem;
        int code;
        do
            code = Parser.GetNext(lexem);
        while (code != LexemEnd && !Is(code, Select));
        return code != LexemEnd;
    }

    // A keyword of the lexer (a symbol has a positive code too).
    bool IsKeyword(int Code, StringView Lexem) const { return Code > 0 && m_list && m_list->Find(Lexem) == Code; }
    // The test for 0 matters: the parses start with a previous code of 0, which would otherwise
    // equal a keyword this lexer does not have.
    bool Is(int Code, int Keyword) const { return Keyword != 0 && Code == Keyword; }
    bool IsJoinWord(int Code) const
    {
        return Is(Code, Full) || Is(Code, Inner) || Is(Code, Join) || Is(Code, Left) || Is(Code, Right);
    }
    // FROM that begins a FROM clause, not the one of the comparison IS [NOT] DISTINCT FROM: a select
    // list that compares so must not end there.
    bool IsFromClause(int Code, int Previous) const { return Is(Code, From) && !Is(Previous, Distinct); }

    int As, Distinct, From, Select, Full, Inner, Join, Left, On, Outer, Right;

private:
    const TLexemList* m_list;
};

// Ends the table list's update however the parse ends.
class UpdateGuard {
public:
    explicit UpdateGuard(TCRTablesInfo& TablesInfo) : m_tables(TablesInfo) { m_tables.BeginUpdate(); }
    ~UpdateGuard()
    {
        // A destructor is noexcept by default, so an exception leaving it would end the program;
        // it goes to core::HandleException instead.
        try {
            m_tables.EndUpdate();
        } catch (...) {
            core::HandleException();
        }
    }
    UpdateGuard(const UpdateGuard&) = delete;
    UpdateGuard& operator=(const UpdateGuard&) = delete;

private:
    TCRTablesInfo& m_tables;
};

} // namespace

// ---- quoting ------------------------------------------------------------------------------------

void TSQLInfo::ParseAfterColumnName(TSQLParser&, int&, String&) {}

bool TSQLInfo::QuotesNeeded(StringView Value) const
{
    if (Value.empty())
        return false;
    const TIdentCase identCase = IdentCase();
    // The two mixed settings share the default branch and accept both cases. Under icUpper "EMP_1"
    // needs no quotes while "Emp" does, because folding would change it.
    auto isLetter = [identCase](Char Ch) {
        switch (identCase) {
        case icUpper: return IsUpperLetter(Ch);
        case icLower: return IsLowerLetter(Ch);
        default: return IsUpperLetter(Ch) || IsLowerLetter(Ch);
        }
    };
    // The first character must be a letter: digits, "_" and "$" are plain only from the second one
    // on, so "1A" and "_A" need quotes.
    if (!isLetter(Value[0]))
        return true;
    for (Char ch : Value.substr(1)) {
        if (!isLetter(ch) && !IsDigit(ch) && ch != u'_' && ch != u'$')
            return true;
    }
    return false;
}

bool TSQLInfo::IsQuoted(StringView Value) const
{
    // The size test keeps a lone quote character from counting as both ends, and lets UnQuote
    // subtract 2 without wrapping. Only the ends are compared, so a dotted name has to be split
    // into parts before this is asked.
    return Value.size() > 1 && Value.front() == LeftQuote() && Value.back() == RightQuote();
}

String TSQLInfo::Quote(StringView Value, Char LeftQ, Char RightQ) const
{
    if (IsQuoted(Value))
        return String(Value);
    String result;
    result.reserve(Value.size() + 2);
    result += LeftQ;
    result += Value;
    result += RightQ;
    return result;
}

String TSQLInfo::UnQuote(StringView Value) const
{
    return IsQuoted(Value) ? String(Value.substr(1, Value.size() - 2)) : String(Value);
}

// ---- names --------------------------------------------------------------------------------------

String TSQLInfo::NormalizeName(StringView Value, bool QuoteNames, bool UnQuoteNames) const
{
    return NormalizeName(Value, LeftQuote(), RightQuote(), QuoteNames, UnQuoteNames);
}

String TSQLInfo::NormalizeName(StringView Value, Char LeftQ, Char RightQ, bool QuoteNames, bool UnQuoteNames) const
{
    // The part before a separating "." never holds another one, so the parts are taken from the left
    // in a loop: a long dotted name costs no stack.
    String result;
    for (;;) {
        // Also reached after a trailing dot: "a." gives the part "a", then the dot, then an empty
        // rest, and comes back as "a.".
        if (Value.empty())
            return result;
        size_t dot = StringView::npos;
        // A quoted part ends at a right quote followed by a dot, so dots within the quotes stay in
        // the name. In "a.b".c, quotes included, the pair is found at 4, the separating dot is at
        // 5, and the parts are "a.b" and c. The search starts at 1 to pass over the opening quote.
        if (Value.front() == LeftQ) {
            const Char closing[] = {RightQ, u'.'};
            const size_t at = Value.find(StringView(closing, 2), 1);
            if (at != StringView::npos)
                dot = at + 1;
        } else {
            dot = Value.find(u'.');
        }
        if (dot == StringView::npos) {
            result += NormalizePart(Value, LeftQ, RightQ, QuoteNames, UnQuoteNames);
            return result;
        }
        result += NormalizePart(Value.substr(0, dot), LeftQ, RightQ, QuoteNames, UnQuoteNames);
        result += u'.';
        Value = Value.substr(dot + 1);
    }
}

String TSQLInfo::NormalizePart(StringView Value, Char LeftQ, Char RightQ, bool QuoteNames, bool UnQuoteNames) const
{
    if (Value.empty())
        return {};
    String result(Value);
    // Quoted text keeps its case, since the quotes are what make the case count.
    if (!QuoteNames && !IsQuoted(result)) {
        if (IdentCase() == icUpper)
            result = core::AnsiUpperCase(result);
        else if (IdentCase() == icLower)
            result = core::AnsiLowerCase(result);
    }
    // This comes after the folding because QuotesNeeded must judge the folded text: under icUpper
    // "emp" has become "EMP" and stays bare. A part that arrives quoted starts with no letter, so
    // it keeps its quotes unless UnQuoteNames is set. UnQuoteNames wins when both flags are set.
    if (UnQuoteNames || (!QuoteNames && !QuotesNeeded(result)))
        return UnQuote(result);
    return Quote(result, LeftQ, RightQ);
}

void TSQLInfo::SplitObjectName(StringView Name, TExtTableInfo& Info) const
{
    Info.Table.clear();
    Info.Schema.clear();
    Info.Catalog.clear();
    Info.DBLink.clear();
    // Filled in this order while reading from the right. For "db.sch.tab" the dot at 6 gives Table
    // "tab", the dot at 2 gives Schema "sch", and reaching 0 gives Catalog "db".
    String* parts[] = {&Info.Table, &Info.Schema, &Info.Catalog};
    size_t part = 0;
    size_t end = Name.size();
    bool quoted = false;
    // The scan stops once three parts are filled, so text further left is dropped: "a.b.c.d"
    // leaves "a" out.
    for (size_t i = Name.size(); i-- > 0 && part < 3;) {
        const Char ch = Name[i];
        // Scanning backwards a right quote opens a quoted stretch and a left one closes it.
        if (!quoted && ch == RightQuote())
            quoted = true;
        else if (quoted && ch == LeftQuote())
            quoted = false;
        else if (!quoted && ch == u'.') {
            *parts[part++] = String(Name.substr(i + 1, end - i - 1));
            end = i;
            // Skips the test for index 0 below. With a leading dot, as in ".a.b.c", the third part
            // is stored at index 0, and going on would write past the end of the array.
            continue;
        }
        if (i == 0)
            *parts[part++] = String(Name.substr(0, end));
    }
}

// ---- parsing ------------------------------------------------------------------------------------

std::unique_ptr<TSQLParser> TSQLInfo::CreateParser(StringView SQL) const
{
    CORE_ASSERT(FCommand, u"");
    return FCommand->GetParserClass()(SQL);
}

void TSQLInfo::ParseTablesInfo(StringView SQL, TCRTablesInfo& TablesInfo)
{
    // Done before the search for SELECT, so a text without one leaves the list empty instead of
    // keeping the previous statement's tables.
    TablesInfo.Clear();
    std::unique_ptr<TSQLParser> parser = CreateParser(SQL);
    parser->SetOmitBlank(true);
    parser->SetOmitComment(true);
    // Each name and alias written below notifies the list, which would rebuild a lookup list every
    // time. The guard puts that off until the function is left, by whichever return.
    UpdateGuard update(TablesInfo);
    const Keywords kw(*parser);
    String lexem;
    int code = LexemEnd;
    if (!kw.ToSelect(*parser))
        return;

    int depth = 0;
    // Passes over the select list. A subquery's FROM lies at depth 1 or more, so in SELECT (SELECT
    // 1 FROM a) FROM b the loop stops at the second FROM.
    for (int previous = 0;; previous = code) {
        code = parser->GetNext(lexem);
        if (code == LexemEnd)
            return;
        if (lexem == u"(")
            ++depth;
        else if (lexem == u")")
            --depth;
        else if (depth == 0 && kw.IsFromClause(code, previous))
            break;
    }

    // Keywords count as name parts too, so a table named like one is still found.
    auto isNamePart = [&] { return code == LexemIdent || kw.IsKeyword(code, lexem); };
    code = parser->GetNext(lexem);
    for (;;) {
        String name;
        while (isNamePart() || (code > 0 && lexem == u".")) {
            name += lexem;
            // After a part only a dot continues the name. For "sch.tab x" the name grows to "sch",
            // "sch." and "sch.tab"; then "x" is no dot, so the loop breaks and leaves it as the
            // alias candidate. Consecutive dots are kept, as in "a..b".
            if (lexem != u".") {
                code = parser->GetNext(lexem);
                if (lexem != u".")
                    break;
                name += lexem;
            }
            code = parser->GetNext(lexem);
        }
        // Empty when the reference starts with a bracket, such as a subquery: no table is added,
        // and the skipping loop below passes over the whole of it.
        if (!name.empty()) {
            if (kw.Is(code, kw.As))
                code = parser->GetNext(lexem);
            // A keyword may be an alias unless it carries the statement on: in "a LEFT JOIN b"
            // LEFT must stay unread for the join handling below, and a clause lexem must stay for
            // the test that ends the parse.
            String alias;
            if (code == LexemIdent)
                alias = lexem;
            else if (kw.IsKeyword(code, lexem) && !kw.IsJoinWord(code) && !kw.Is(code, kw.On) &&
                     !parser->IsClauseLexem(code))
                alias = lexem;
            if (!alias.empty())
                code = parser->GetNext(lexem);
            // A name followed by "(" is a table function.
            if (lexem != u"(") {
                TCRTableInfo* table = TablesInfo.Add();
                // Stored folded, with quotes kept where the name needs them, so lookups must use
                // the same form.
                table->SetTableName(NormalizeName(name, false, false));
                table->SetTableAlias(NormalizeName(alias, false, false));
            }
        }
        if (code == LexemEnd)
            return;
        // On to the next reference, passing over ON conditions and bracketed text.
        depth = 0;
        // Starts with the lexem already read, so the "(" of a table function is counted and the
        // commas between its arguments do not separate references.
        while (code != LexemEnd) {
            if (lexem == u"(")
                ++depth;
            else if (lexem == u")")
                --depth;
            else if (depth == 0) {
                if (kw.IsJoinWord(code) || lexem == u",")
                    break;
                // At depth 0 a clause lexem ends the FROM clause, and with it the parse; the same
                // lexem inside a subquery is passed over.
                if (parser->IsClauseLexem(code))
                    return;
            }
            code = parser->GetNext(lexem);
        }
        // Takes all the words of a join at once, as in LEFT OUTER JOIN; otherwise the next pass,
        // which accepts keywords as name parts, would read JOIN as a table name.
        while (kw.IsJoinWord(code) || kw.Is(code, kw.Outer))
            code = parser->GetNext(lexem);
        if (lexem == u",")
            code = parser->GetNext(lexem);
        if (code == LexemEnd)
            return;
    }
}

namespace {

// The lexems of one select-list item with their places in the text, for the expression's text.
class ItemText {
public:
    explicit ItemText(StringView SQL) : m_sql(SQL) {}

    void Clear()
    {
        m_spans.clear();
        m_last = 0;
    }
    // The lexem just read ends at the parser's position; a string's text comes without its quotes.
    void Add(const TParser& Parser, int Code, const String& Lexem)
    {
        // Clamped so that the spans never reach past the end of the text.
        const size_t end = std::min(size_t(Parser.CurrPos()), m_sql.size());
        size_t length = Lexem.size();
        // Widens the length by the quotes that are missing from the lexem. For 'ab' ending at 4
        // the length is 2, the characters at 0 and 3 match, and the span becomes 0 to 4. For an
        // unterminated 'ab ending at 3 only the opening quote is added, giving 0 to 3.
        if (Code == LexemString && end > length) {
            const size_t open = end >= length + 2 ? end - length - 2 : 0;
            length += end >= length + 2 && m_sql[open] == m_sql[end - 1] ? 2 : 1;  // unterminated: one quote
        }
        size_t start = end >= length ? end - length : 0;
        // The start may not fall before the parser's previous position, which is raised to 0 when
        // negative.
        start = std::max(start, size_t(std::max<int64_t>(Parser.PrevPos(), 0)));
        // Start never exceeds end, because Text subtracts them as unsigned numbers.
        m_spans.push_back({std::min(start, end), end});
    }
    // Everything read so far belongs to the expression (the lexem just read too, or not).
    void TakeAll() { m_last = m_spans.size(); }
    // Leaves out the newest lexem but never gives up what was already taken.
    void TakeBefore() { m_last = std::max(m_last, m_spans.empty() ? 0 : m_spans.size() - 1); }

    // From the first lexem to the last one taken, one blank wherever the text had blanks or comments.
    String Text() const
    {
        String result;
        // Spans held back earlier are included as soon as a later one is taken, since the taken
        // count covers everything before it.
        for (size_t i = 0; i < m_last; ++i) {
            if (i > 0 && m_spans[i].start > m_spans[i - 1].end)
                result += u' ';
            result += m_sql.substr(m_spans[i].start, m_spans[i].end - m_spans[i].start);
        }
        return result;
    }

private:
    struct Span {
        size_t start, end;
    };
    // Only a view: the statement's text must outlive this object.
    StringView m_sql;
    std::vector<Span> m_spans;
    // The number of spans taken from the front, not the index of the last one.
    size_t m_last = 0;
};

} // namespace

void TSQLInfo::ParseColumnsInfo(StringView SQL, TColumnsInfo& ColumnsInfo)
{
    std::unique_ptr<TSQLParser> parser = CreateParser(SQL);
    parser->SetOmitComment(true);
    const Keywords kw(*parser);
    String lexem;
    int code = LexemEnd;
    if (!kw.ToSelect(*parser))
        return;

    auto isWord = [&](int Code, StringView Lexem) { return Code == LexemIdent || kw.IsKeyword(Code, Lexem); };
    ItemText text(SQL);
    // One lexem read ahead and given back (a "." not followed by a name part).
    bool pushed = false;
    int pushedCode = 0;
    String pushedLexem;
    auto next = [&] {
        // A lexem given back got its span when it was first read, so it is not added to the text
        // again.
        if (pushed) {
            pushed = false;
            code = pushedCode;
            lexem = std::move(pushedLexem);
            return;
        }
        code = parser->GetNext(lexem);
        if (code != LexemEnd)
            text.Add(*parser, code, lexem);
    };
    for (;;) {
        // Cleared before reading, which also drops the comma that ended the previous item.
        text.Clear();
        next();
        // The modifier belongs to the SELECT and not to the item, so its span is dropped before it
        // can show up in an expression's text.
        if (parser->IsSelectModifier(code)) {
            text.Clear();
            next();
        }
        String name, table, alias;
        bool isExpr = false;

        // Tries the item as a plain column first; whatever is left over afterwards turns it into
        // an expression in the loop below.
        if (code == LexemIdent || (kw.IsKeyword(code, lexem) && !kw.Is(code, kw.From)) || lexem == u"*") {
            name = lexem;
            next();
            bool gaveBack = false;
            // Each dot moves the name so far into the table part: "a.b.c" goes from name a to
            // table a with name b, then to table a.b with name c. At most three dots are taken.
            for (int parts = 0; parts < 3 && code > 0 && lexem == u"."; ++parts) {
                const int dotCode = code;
                next();
                if (!isWord(code, lexem) && lexem != u"*") {
                    // Not a name part: the "." starts the expression and this lexem follows it.
                    pushed = true;
                    pushedCode = code;
                    pushedLexem = lexem;
                    code = dotCode;
                    lexem = u".";
                    gaveBack = true;
                    break;
                }
                table = table.empty() ? name : table + u"." + name;
                name = lexem;
                next();
            }
            if (!gaveBack) {
                // The lexer state is passed by reference, so a provider can read past its own
                // syntax here and leave the lexem that follows for the alias tests. After a
                // given-back dot there is no complete column name, hence no call.
                ParseAfterColumnName(*parser, code, lexem);
                if (kw.Is(code, kw.As)) {
                    next();
                    if (code != LexemEnd) {
                        alias = lexem;
                        next();
                    }
                } else if (isWord(code, lexem) && !kw.Is(code, kw.From)) {
                    alias = lexem;
                    next();
                }
            }
        }

        int depth = 0;
        int previous = 0;
        String previousLexem;
        String pendingAlias;
        // Does not run at all for a plain column, which already stands at a comma, a FROM or the
        // end. For "a + 1 total" the lexems up to 1 are taken, "total" follows an operand and is
        // held back, and the result is the expression "a + 1" with the alias "total".
        while (code != LexemEnd && !(depth == 0 && (lexem == u"," || kw.IsFromClause(code, previous)))) {
            // The first leftover lexem shows the item is no plain column: a word taken for its
            // alias was part of the expression, so the alias is dropped and its text taken in.
            if (!isExpr) {
                isExpr = true;
                alias.clear();
                text.TakeBefore();
            }
            // A pending alias followed by more is part of the expression.
            pendingAlias.clear();
            if (lexem == u"(")
                ++depth;
            else if (lexem == u")")
                --depth;
            bool taken = true;
            // The FROM of IS [NOT] DISTINCT FROM is an operator: what follows it is an operand, no alias.
            const bool fromOperator = kw.Is(code, kw.From);
            if (depth == 0 && !fromOperator) {
                // A word can be an alias only after something that completes an operand; after an
                // operator, as the b in "a + b", it is an operand itself. AS is a keyword, so the
                // word after it passes this test too.
                const bool afterOperand = previous == LexemIdent || previous == LexemNumber ||
                                          previous == LexemString || kw.IsKeyword(previous, previousLexem) ||
                                          previousLexem == u")";
                if (kw.Is(code, kw.As)) {
                    taken = false;
                } else if (isWord(code, lexem) && afterOperand) {
                    pendingAlias = lexem;
                    taken = false;
                }
            }
            if (taken)
                text.TakeAll();
            // Forgetting the FROM makes the next word fail the operand test, so in "a IS DISTINCT
            // FROM b" the b stays in the expression.
            previous = fromOperator ? 0 : code;
            previousLexem = fromOperator ? String() : lexem;
            next();
        }
        if (!pendingAlias.empty())
            alias = pendingAlias;

        String expr;
        if (isExpr) {
            // An unqualified name that the parser knows as a function or constant is an expression
            // without brackets; with a table in front it stays a column. Its alias is kept.
            expr = text.Text();
        } else if (table.empty() && !name.empty() && parser->IsFunctionOrConst(core::AnsiUpperCase(name))) {
            isExpr = true;
            expr = name;
        }
        auto item = std::make_unique<TColumnInfo>();
        if (isExpr) {
            item->Expr = expr;
        } else {
            // Unquoted here, unlike the names in the table list, which keep the quotes they need.
            item->Name = NormalizeName(name, false, true);
            item->Table = NormalizeName(table, false, true);
        }
        item->TableIndex = -1;
        item->Alias = NormalizeName(alias, false, true);
        ColumnsInfo.Add(std::move(item));
        // The item loop stops only at a comma, at the FROM of the clause or at the end, so
        // anything but a comma finishes the list.
        if (code == LexemEnd || kw.Is(code, kw.From))
            return;
    }
}

// ---- tables -------------------------------------------------------------------------------------

void TCRTableInfo::SetTableName(StringView Value)
{
    FTableName = String(Value);
    if (FOwner)
        FOwner->TableNameChanged();
}

void TCRTableInfo::SetTableAlias(StringView Value)
{
    FTableAlias = String(Value);
    if (FOwner)
        FOwner->TableAliasChanged();
}

TCRTablesInfo::TCRTablesInfo(TTableInfoClass TableInfoClass) : FTableInfoClass(TableInfoClass)
{
    for (core::StringList* list : {&FTableNameList, &FTableAliasList}) {
        // Duplicates are accepted because one table may occur twice in a statement, as in a
        // self-join, and tables without an alias share the empty one. Sorting is what Find relies
        // on.
        list->SetDuplicates(core::dupAccept);
        list->SetSorted(true);
    }
}

TCRTablesInfo::~TCRTablesInfo() = default;

void TCRTablesInfo::EndUpdate()
{
    // Lowered first, because RebuildList does nothing while the count is above 0; with nested
    // updates only the outermost end rebuilds.
    --FUpdateCount;
    RebuildList(FTableNameList, false);
    RebuildList(FTableAliasList, true);
}

TCRTableInfo* TCRTablesInfo::Add()
{
    FList.push_back(FTableInfoClass(this));
    TCRTableInfo* item = FList.back().get();
    // The index equals the position in the list. The lookup lists are not touched here: the item
    // enters them when its name or alias is written, or when the update ends.
    item->SetIndex(Count() - 1);
    return item;
}

void TCRTablesInfo::Clear()
{
    // The lookup lists hold the items: they go first.
    FTableNameList.Clear();
    FTableAliasList.Clear();
    FList.clear();
    RebuildList(FTableNameList, false);
    RebuildList(FTableAliasList, true);
}

TCRTableInfo* TCRTablesInfo::Items(int Index) const
{
    // Negative values must be caught before the conversion to size_t below.
    if (Index < 0 || Index >= Count())
        throw core::Exception(u"List index out of bounds (" + core::IntToStr(Index) + u")");
    return FList[size_t(Index)].get();
}

void TCRTablesInfo::SetCaseSensitive(bool Value)
{
    FCaseSensitive = Value;
    FTableNameList.SetCaseSensitive(Value);
    FTableAliasList.SetCaseSensitive(Value);
}

void TCRTablesInfo::RebuildList(core::StringList& List, bool Aliases)
{
    // During an update the lists go stale, which is why Lookup does not consult them then.
    if (FUpdateCount > 0)
        return;
    List.BeginUpdate();
    List.Clear();
    // The lists get plain pointers. They stay valid when the vector grows, since the items live on
    // the heap.
    for (const auto& item : FList)
        List.AddObject(Aliases ? item->TableAlias() : item->TableName(), item.get());
    List.EndUpdate();
}

int TCRTablesInfo::Lookup(const core::StringList& List, StringView Key, bool Aliases) const
{
    // Compares by the same case setting as the sorted lists and returns the first match in
    // statement order.
    if (FUpdateCount > 0) {
        for (const auto& item : FList) {
            const String& text = Aliases ? item->TableAlias() : item->TableName();
            if (FCaseSensitive ? text == Key : core::AnsiCompareText(text, Key) == 0)
                return item->Index();
        }
        return -1;
    }
    int index = 0;
    if (!List.Find(Key, index))
        return -1;
    // Find gives a position in the sorted list, not in the statement, so the table's own index is
    // read from the item.
    return static_cast<const TCRTableInfo*>(List.Objects(index))->Index();
}

int TCRTablesInfo::IndexByName(StringView Name) const { return Lookup(FTableNameList, Name, false); }

int TCRTablesInfo::IndexByAlias(StringView Alias) const { return Lookup(FTableAliasList, Alias, true); }

TCRTableInfo* TCRTablesInfo::FindByName(StringView Name) const
{
    const int index = IndexByName(Name);
    return index < 0 ? nullptr : Items(index);
}

int TCRTablesInfo::IndexOf(const TCRTableInfo* TableInfo) const
{
    for (size_t i = 0; i < FList.size(); ++i)
        if (FList[i].get() == TableInfo)
            return int(i);
    return -1;
}

} // namespace data
