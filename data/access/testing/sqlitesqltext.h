// The SQL text rewriting of the SQLite test provider's dataset: reading and replacing the WHERE and
// ORDER BY clauses and reading the FROM clause of a statement. Only the outermost statement is
// touched: nested selects, strings, comments and quoted names are passed over as they are. In a
// compound select the WHERE clause is that of the first select and ORDER BY that of the whole.
#pragma once

#include "data/access/provider/sqlinfo.h"
#include "data/storage/parser.h"

namespace data::testing {

// The provider's lexer: names are quoted with double quotes, back quotes or brackets, so that a
// parameter or macro mark inside such a name is part of it. Inside double or back quotes a doubled
// quote character stands for one.
class TSQLiteParser : public TSQLParser {
public:
    explicit TSQLiteParser(StringView Text) : TSQLParser(Text) {}
    TSQLiteParser(core::Stream* Stream, Encoding* AEncoding) : TSQLParser(Stream, AEncoding) {}

protected:
    bool IsIdentQuoteChar(Char Ch) const override { return Ch == u'"' || Ch == u'`' || Ch == u'['; }
    void SkipToQuote(Char Quote) override;
};

// The provider's SQL information: a name is read in any quoting its lexer knows, so that the
// statements the layer makes, and the pragmas that look a table up, name the table the text named.
// Names it quotes itself get double quotes.
class TSQLiteSQLInfo : public TSQLInfo {
public:
    using TSQLInfo::TSQLInfo;
    using TSQLInfo::NormalizeName;
    using TSQLInfo::Quote;

    // A quote character inside a name quoted with it is doubled.
    String Quote(StringView Value, Char LeftQ, Char RightQ) const override;
    String UnQuote(StringView Value) const override;
    // One quoted stretch from the first character to the last.
    bool IsQuoted(StringView Value) const override;
    String NormalizeName(StringView Value, Char LeftQ, Char RightQ, bool QuoteNames, bool UnQuoteNames) const override;
    void SplitObjectName(StringView Name, TExtTableInfo& Info) const override;
};

// The text of the FROM clause without the keyword, empty when there is none.
String SQLiteGetFrom(StringView SQL);
// Adds Condition to the WHERE clause (both sides kept apart by parentheses when one exists already);
// an empty Condition leaves the text unchanged.
String SQLiteAddWhere(StringView SQL, StringView Condition);
// Removes the WHERE clause.
String SQLiteDeleteWhere(StringView SQL);
// The condition of the WHERE clause, empty when there is none.
String SQLiteGetWhere(StringView SQL);
// Replaces the fields of the ORDER BY clause; empty Fields removes the clause.
String SQLiteSetOrderBy(StringView SQL, StringView Fields);
// The fields of the ORDER BY clause, empty when there is none.
String SQLiteGetOrderBy(StringView SQL);

} // namespace data::testing
