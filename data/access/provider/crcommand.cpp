// The provider command: parameter scanning of SQL text, numbered properties and what the base leaves
// to a provider; parameter descriptors and the provider field descriptor.
#include "data/access/provider/crcommand.h"

#include "core/flagscope.h"
#include "data/storage/memutils.h"

// GCC 12 reports a false "may be used uninitialized" inside std::variant when a Variant is assigned
// from a temporary of another kind.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace data {

namespace {

// Being marked as never returning lets the value-returning stubs below call it without a return
// statement of their own.
[[noreturn]] void Abstract() { throw core::EAbstractError(u"Abstract Error"); }

bool HoldsObject(const core::Variant& Value) { return Value.VarType() == core::varByRef; }

} // namespace

// ---- parameter descriptors ----------------------------------------------------------------------

void TParamDesc::SetValue(const core::Variant& Value)
{
    FData = Value;
    // Both an empty Variant and a Null one count as a null parameter.
    FIsNull = Value.IsEmpty() || Value.IsNull();
}

// Gives null when no value is stored. A stored value that is not a pointer is a caller's mistake
// and trips the assertion.
TSharedObject* TParamDesc::GetObject() const
{
    if (FData.IsEmpty() || FData.IsNull())
        return nullptr;
    CORE_ASSERT(HoldsObject(FData), u"");
    return static_cast<TSharedObject*>(FData.AsPointer());
}

// The pointer is stored as a TSharedObject* turned into void*, and GetObject casts back to that
// same type. Storing a derived class's address directly could give a wrong pointer on the way out.
// No reference is counted here.
void TParamDesc::SetObject(TSharedObject* Value) { FData = core::Variant::FromPointer(static_cast<void*>(Value)); }

void TParamDesc::SetNull(bool Value)
{
    FIsNull = Value;
    // An object's pointer stays in FData when the flag changes, so GetObject still returns it; a
    // plain value is cleared.
    if (!HoldsObject(FData))
        FData.Clear();
}

// Ignores case and skips empty slots. When a name occurs several times in the statement, the first
// descriptor is the one found.
TParamDesc* TParamDescs::FindParam(StringView Name) const
{
    for (const auto& param : m_items) {
        if (param && StrSameNoCase(param->GetName(), Name))
            return param.get();
    }
    return nullptr;
}

// For names that must exist; use FindParam where a missing name is a normal outcome.
TParamDesc* TParamDescs::ParamByName(StringView Name) const
{
    TParamDesc* param = FindParam(Name);
    CORE_ASSERT(param != nullptr, u"");
    return param;
}

// ---- provider field descriptor ------------------------------------------------------------------

String TCRFieldDesc::ActualNameQuoted(const TSQLInfo& SQLInfo, bool QuoteNames)
{
    // Slot 1 holds the name quoted unconditionally, slot 0 the name quoted only if SQLInfo
    // requires it. An empty slot means not yet computed, and the first result then serves later
    // calls.
    String& cached = FActualNameQuoted[QuoteNames ? 1 : 0];
    if (cached.empty())
        cached = QuoteNames || SQLInfo.QuotesNeeded(ActualName) ? SQLInfo.Quote(ActualName) : ActualName;
    return cached;
}

// ---- command ------------------------------------------------------------------------------------

TCRCommand::TCRCommand() = default;

TCRCommand::~TCRCommand() = default;

bool TCRCommand::GetPrepared() { Abstract(); }
void TCRCommand::Execute(int) { Abstract(); }
TCursorState TCRCommand::GetCursorState() { Abstract(); }
void TCRCommand::SetCursorState(TCursorState) { Abstract(); }
String TCRCommand::CreateProcCall(StringView, bool, bool) { Abstract(); }

TSQLParserClass TCRCommand::GetParserClass() const { core::AssertFailed(u"Must be overrided", __FILE__, __LINE__); }

void TCRCommand::SetCursor(TCRCursor*) { throw core::Exception(u"Operation is not supported by the database"); }

// Created on first use, with this command passed to the creating function, and kept from then on.
TSQLInfo& TCRCommand::SQLInfo()
{
    if (!FSQLInfo)
        FSQLInfo = GetSQLInfoClass()(this);
    return *FSQLInfo;
}

// The list owns the descriptor. The returned pointer must not be kept across a ParseSQL into the
// same list, which clears it.
TParamDesc* TCRCommand::AddParam()
{
    FParams.Add(GetParamDescType());
    return FParams.Items(FParams.Count() - 1);
}

void TCRCommand::SetSQL(StringView Value)
{
    // Setting the same text again leaves the existing descriptors, and the values in them,
    // untouched.
    if (Value == FUserSQL)
        return;
    // The lexer may refuse the text: the user's text is taken only once it parsed, so that setting it
    // again parses again rather than leaving the previous statement in force.
    String sql = FDisableParamScan ? String(Value) : ParseSQL(Value, &FParams, true, {});
    FUserSQL = String(Value);
    FSQL = std::move(sql);
}

void TCRCommand::ParseSQL(bool ReplaceAll) { FSQL = ParseSQL(FUserSQL, &FParams, ReplaceAll, {}); }

// Works in three ways: with Params, each named marker becomes '?' and adds a descriptor; with only
// RenamePrefix, markers are renamed; with neither, they are written back. For "a=:id" the colon is
// at 2, so "a=" is copied, '?' replaces the name, and copying resumes at 5.
String TCRCommand::ParseSQL(StringView SQL, TParamDescs* Params, bool ReplaceAll, StringView RenamePrefix)
{
    (void)ReplaceAll;
    const Char LeftQ = SQLInfo().LeftQuote();
    const Char RightQ = SQLInfo().RightQuote();
    String builder;
    builder.reserve(SQL.size() + SQL.size() / 2);
    const TSQLParserClass parserClass = GetParserClass();
    std::unique_ptr<TSQLParser> own;
    TSQLParser* parser;
    // A call made while the shared parser is in the middle of a scan gets its own, because SetText
    // would destroy the outer scan's position.
    if (m_paramParserBusy) {
        own = parserClass(SQL);
        parser = own.get();
    } else {
        // The parser is reused only while the provider's parser class stays the same.
        if (m_paramParser && m_paramParserClass == parserClass) {
            m_paramParser->SetText(SQL);
        } else {
            m_paramParser = parserClass(SQL);
            m_paramParserClass = parserClass;
        }
        parser = m_paramParser.get();
    }
    core::FlagRestore busy(m_paramParserBusy, true);
    if (Params)
        Params->Clear();
    // Blanks are reported so that a colon followed by a space is not joined to the next word as a
    // parameter.
    parser->SetOmitBlank(false);
    parser->SetOmitComment(true);
    parser->SetQuotedString(true);
    parser->SetDecSeparator(u".");
    parser->ToBegin();
    size_t start = size_t(parser->CurrPos());
    while (parser->ToLexem(u":")) {
        // The colon is the lexem just read: one character before the current position.
        const size_t colon = size_t(parser->CurrPos()) - 1;
        builder.append(SQL.substr(start, colon - start));
        ParseParamLexem(builder, *parser, Params, LeftQ, RightQ, RenamePrefix);
        start = size_t(parser->CurrPos());
    }
    // Copies what follows the last marker, or the whole text when there was none.
    if (start < SQL.size())
        builder.append(SQL.substr(start));
    return builder;
}

// Entered with the colon already consumed and not yet written, so each branch has to account for
// it in its output.
void TCRCommand::ParseParamLexem(String& Builder, TSQLParser& Parser, TParamDescs* Params, Char LeftQ, Char RightQ,
                                 StringView RenamePrefix)
{
    String lexem;
    int code = Parser.GetNext(lexem);
    const bool at = lexem == u"@";
    if (at)
        code = Parser.GetNext(lexem);
    // Keywords are names too: their codes follow the symbols'.
    const bool keyword = code > 0 && Parser.KeywordLexems() && code > Parser.SymbolLexems()->Count();
    const bool name = code == LexemIdent || code == LexemNumber || keyword;
    // The lexem after the colon has been consumed too, so it is written back with the colon and
    // any '@'.
    if ((!Params && RenamePrefix.empty()) || !name) {
        Builder += u':';
        if (at)
            Builder += u'@';
        Builder += lexem;
        return;
    }
    // The '@' stays part of the name: ":@p" yields a parameter called "@p".
    String paramName = at ? u"@" + lexem : lexem;
    // A lone quote character is no quoted name.
    const bool quoted = paramName.size() > 1 && paramName.front() == LeftQ && paramName.back() == RightQ;
    if (quoted)
        paramName = paramName.substr(1, paramName.size() - 2);
    // One descriptor is added per occurrence, so ":a + :a" gives two named "a", in the order of
    // their '?' marks.
    if (Params) {
        TParamDesc* param;
        if (Params == &FParams) {
            param = AddParam();
        } else {
            Params->Add(GetParamDescType());
            param = Params->Items(Params->Count() - 1);
        }
        param->SetName(paramName);
        Builder += u'?';
    } else if (quoted) {
        // Renamed inside its quotes: the name may hold what ends a plain one.
        const size_t colon = RenamePrefix.empty() || RenamePrefix.front() != u':' ? 0 : 1;
        // A leading colon of the prefix must stay outside the quotes: with double quotes, prefix
        // ":p_" and name "a b" give :"p_a b".
        Builder += RenamePrefix.substr(0, colon);
        Builder += LeftQ;
        Builder += RenamePrefix.substr(colon);
        Builder += paramName;
        Builder += RightQ;
    } else {
        // The original colon is not written here; the prefix supplies it if wanted, as ":p_" and
        // "id" give ":p_id".
        Builder += RenamePrefix;
        Builder += paramName;
    }
}

bool TCRCommand::SetProp(int Prop, const core::Variant& Value)
{
    switch (Prop) {
    case PropAutoCommit: FAutoCommit = Value.AsBoolean(); break;
    case PropScanParams: {
        const bool scan = Value.AsBoolean();
        if (scan != FScanParams) {
            FScanParams = scan;
            // Switching scanning on parses the current statement again, rebuilding FParams and
            // FSQL; switching it off changes neither.
            if (FScanParams && !FUserSQL.empty())
                ParseSQL(true);
        }
        break;
    }
    case PropCompressBlob: FCompressBlob = TCompressBlobMode(Value.AsInteger()); break;
    case PropDisableParamScan: FDisableParamScan = Value.AsBoolean(); break;
    case PropQuoteNames: FQuoteNames = Value.AsBoolean(); break;
    case PropEnableBCD: FEnableBCD = Value.AsBoolean(); break;
    case PropEnableFMTBCD: FEnableFMTBCD = Value.AsBoolean(); break;
    // Accepted without effect, so that setting them does not reach UnknownProp.
    case PropReserved33:
    case PropReadParamsNeeded:
    case PropIsStoredProc: break;
    default: UnknownProp(Prop);
    }
    return true;
}

// Answers fewer numbers than SetProp takes: reading PropAutoCommit, for example, ends in
// UnknownProp. PropReadParamsNeeded reads as true whatever was set.
bool TCRCommand::GetProp(int Prop, core::Variant& Value)
{
    switch (Prop) {
    case PropExecuting: Value = FExecuting; break;
    case PropReadParamsNeeded: Value = true; break;
    case PropRowsProcessedKnown:
    case PropParamsDescribed: Value = false; break;
    default: UnknownProp(Prop);
    }
    return true;
}

} // namespace data
