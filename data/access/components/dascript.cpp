// SQL scripts.
#include "data/access/components/dascript.h"

#include "core/flagscope.h"
#include "data/access/components/accessutils.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/sqllines.h"
#include "data/dataset/datasource.h"
#include "data/dataset/dbtypes.h"
#include "data/dataset/handlerdoor.h"

#include <algorithm>

namespace data {

namespace {

// Takes in the space and the control characters below it, tabs and line breaks among them.
bool IsBlank(Char ch) { return ch <= u' '; }

String Trimmed(StringView Text)
{
    size_t begin = 0, end = Text.size();
    // In a text of blanks only, begin runs up to end and the result is empty.
    while (begin < end && IsBlank(Text[begin]))
        ++begin;
    while (end > begin && IsBlank(Text[end - 1]))
        --end;
    return String(Text.substr(begin, end - begin));
}

// Leading blanks stay, because removing them would shift the lexer's positions against the full
// text from which TDAStatement::SQL cuts.
String TrimmedRight(StringView Text)
{
    size_t end = Text.size();
    while (end > 0 && IsBlank(Text[end - 1]))
        --end;
    return String(Text.substr(0, end));
}

bool HasLineBreak(StringView Text) { return Text.find_first_of(u"\r\n") != StringView::npos; }

const Char ConnectionFreed[] = u"A handler of the script freed its connection";
const Char DataSetFreed[] = u"A handler of the script freed its dataset";

// The value marker of a stored collection.
constexpr uint8_t vaCollection = 14;

} // namespace

// ---- statements ---------------------------------------------------------------------------------

TDAStatement::TDAStatement(core::Collection* collection) : core::CollectionItem(collection) {}

TDAStatement::~TDAStatement() = default;

// Null for a statement outside a TDAStatements collection. SQL() allows for that; Params() and
// Execute() need a script.
TDAScript* TDAStatement::Script() const
{
    auto* statements = dynamic_cast<TDAStatements*>(Collection());
    return statements ? statements->Script() : nullptr;
}

String TDAStatement::SQL() const
{
    auto* statements = dynamic_cast<TDAStatements*>(Collection());
    if (!statements || !statements->Script() || FEndLine < FStartLine)
        return {};
    // The positions are those of the text the lexer read, whose line breaks may be any.
    const String& text = statements->Text();
    const int64_t size = int64_t(text.size());
    const int64_t from = std::clamp<int64_t>(FStartPos, 0, size);
    // FEndPos is the last character's own position, hence the 1: start 0 and end 7 give 8
    // characters. The clamps keep both ends within the text and in order.
    const int64_t to = std::clamp<int64_t>(FEndPos + 1, from, size);
    return text.substr(size_t(from), size_t(to - from));
}

TDAParams& TDAStatement::Params()
{
    // Parsed on first use and kept, so values set on the parameters last until the statement runs.
    // The member is filled after parsing, so a failed parse is tried again at the next call.
    if (!FParams) {
        TCustomDASQL& command = Script()->Command();
        auto params = TDBAccessUtils::CreateParamsObject(&command);
        TDBAccessUtils::ParseSQL(&command, SQL(), params.get());
        FParams = std::move(params);
    }
    return *FParams;
}

void TDAStatement::Execute()
{
    TDAScript* script = Script();
    script->CheckProcessor();
    script->Road([&] {
        bool breakExec = false;
        // While this lives, SQLChanged sets the list aside instead of destroying it, so a handler
        // that changes the script's SQL does not free this statement under its own call.
        TDAScript::ListUse use(*script);
        script->FProcessor->ExecuteStatement(SQL(), FStatementType, FParams.get(), breakExec, FOmit);
    });
}

TDAStatements::TDAStatements(TDAScript* Script)
    : core::Collection([](core::Collection* owner) { return new TDAStatement(owner); }), FScript(Script)
{
}

const String& TDAStatements::Text() const
{
    // Read once, so that all statements cut from the same text the positions were counted in.
    // SQLChanged discards the whole list, and this copy with it.
    if (!m_text)
        m_text = FScript->SQL().Text();
    return *m_text;
}

// ---- processor ----------------------------------------------------------------------------------

// A lexem with the lexer's place after it, so that a look-ahead lexem can be handled later as if it
// were read then.
struct TDAScriptProcessor::Lexem {
    int Code = LexemEnd;
    String Text;
    // Column 0 is the first of a line, which the test for a lone slash relies on.
    int64_t StartCol = 0;  // the column it starts at
    // These stand just past the lexem, so CutNext takes 1 off to get the position of its last
    // character.
    int64_t Pos = 0, Line = 0, Col = 0;
};

TDAScriptProcessor::TDAScriptProcessor(TDAScript* Owner) : FOwner(Owner), FCurrDelimiter(Owner->Delimiter()) {}

TDAScriptProcessor::~TDAScriptProcessor() = default;

TScriptParserClass TDAScriptProcessor::GetParserClass() const
{
    core::AssertFailed(u"Should be overriden", __FILE__, __LINE__);
}

bool TDAScriptProcessor::SetProp(int Prop, const core::Variant&)
{
    core::AssertFailed(core::IntToStr(Prop), __FILE__, __LINE__);
}

bool TDAScriptProcessor::GetProp(int Prop, core::Variant&)
{
    core::AssertFailed(core::IntToStr(Prop), __FILE__, __LINE__);
}

// Without a lexer the next cut begins at the start of the text. CutNext also looks for the missing
// lexer after a statement to notice a break made from an event.
void TDAScriptProcessor::Reset() { FParser.reset(); }

void TDAScriptProcessor::CheckLexem(int Code, int& StatementType, bool&)
{
    // A comment after other text leaves the statement ordinary: type 2 is for comments only.
    if (Code == LexemComment && StatementType == stOrdinary && m_commentsOnly)
        StatementType = stComment;
    else if (Code != LexemComment && Code != LexemBlank && StatementType == stComment)
        StatementType = stOrdinary;
    // For a comment, a select and another comment, the type goes to stComment, then back to
    // stOrdinary, and the flag cleared here stops the second comment from changing it again.
    if (Code != LexemComment && Code != LexemBlank)
        m_commentsOnly = false;
}

bool TDAScriptProcessor::CanOptimize(const String& SQL, int)
{
    // With 60000 characters buffered, a statement of 6000 makes 66000, which is over 65535, so the
    // caller flushes the buffer first.
    return int64_t(SQL.size()) + FOwner->FBuffer.Length() < 0xFFFF;
}

TDAStatement* TDAScriptProcessor::CreateStatement(int StatementType, bool Omit, int64_t StartPos, int64_t EndPos,
                                                  int64_t StartLine, int64_t EndLine, int64_t StartOffset,
                                                  int64_t EndOffset)
{
    // The collection owns the new statement. It must exist already, which is why Statements()
    // creates it before the run that fills it.
    auto* statement = static_cast<TDAStatement*>(FOwner->FStatements->Add());
    statement->FStatementType = StatementType;
    statement->FOmit = Omit;
    statement->FStartPos = StartPos;
    statement->FEndPos = EndPos;
    statement->FStartLine = StartLine;
    statement->FEndLine = EndLine;
    statement->FStartOffset = StartOffset;
    statement->FEndOffset = EndOffset;
    return statement;
}

// A stream begins with its signature: FF FE is UTF-16 little-endian text from byte 2, EF BB BF UTF-8
// text from byte 3; without either the text is in the system's ANSI code page from byte 0.
std::unique_ptr<TSQLParser> TDAScriptProcessor::CreateParser()
{
    const TScriptParserClass parserClass = GetParserClass();
    core::Stream* stream = FOwner->FStream;
    if (!stream)
        return parserClass.FromText(TrimmedRight(FOwner->FSQL->Text()));
    uint8_t signature[3] = {};
    stream->SetPosition(0);
    // A stream shorter than three bytes gives a smaller count, and the tests below compare only
    // bytes that were read.
    const int64_t got = stream->Read(signature, 3);
    Encoding* encoding = &Encoding::Default();
    int64_t start = 0;
    if (got >= 2 && signature[0] == 0xFF && signature[1] == 0xFE) {
        encoding = &Encoding::Unicode();
        start = 2;
    } else if (got == 3 && signature[0] == 0xEF && signature[1] == 0xBB && signature[2] == 0xBF) {
        encoding = &Encoding::UTF8();
        start = 3;
    }
    // Up to three bytes have been consumed, so the stream is put back to the first byte of text,
    // which is 0 when there is no signature.
    stream->SetPosition(start);
    return parserClass.FromStream(stream, encoding);
}

// Into the caller's lexem, whose text buffer serves again.
void TDAScriptProcessor::ReadLexem(Lexem& lexem)
{
    // The lexem must be fetched first: the positions read after it describe the lexer's place
    // behind that lexem, and PrevCol the column where it began.
    lexem.Code = FParser->GetNext(lexem.Text);
    lexem.StartCol = FParser->PrevCol();
    lexem.Pos = FParser->CurrPos();
    lexem.Line = FParser->CurrLine();
    lexem.Col = FParser->CurrCol();
}

// The statement starts where the lexer stands.
void TDAScriptProcessor::StartStatement()
{
    FOwner->FStartPos = FOwner->FStmtOffset = FParser->CurrPos();
    FOwner->FStartLine = FParser->CurrLine();
    FOwner->FStartOffset = FParser->CurrCol();
}

bool TDAScriptProcessor::ExecuteNext()
{
    // Run holds the same section around this call, so the section must let one thread enter it
    // again.
    const TDAScript::SectionLock lock(*FOwner);
    // A list already built is run from its stored positions. While it is being populated it exists
    // too but is still filling, so the text has to be cut; an attached stream also takes
    // precedence over the list.
    if (!FStatementsPopulating && FOwner->FStatements && !FOwner->FStream)
        return ExecuteListed();

    // The dataset shows the script's Debug while the statement runs.
    struct DebugScope {
        TCustomDADataSet* dataset;
        std::optional<TDataSet::Lifeline> alive;
        bool saved = false;
        DebugScope(TCustomDADataSet* DataSet, bool Debug) : dataset(DataSet)
        {
            if (dataset) {
                alive.emplace(*dataset);
                saved = dataset->Debug();
                dataset->SetDebug(Debug);
            }
        }
        ~DebugScope()
        {
            if (dataset && !alive->Gone())
                dataset->SetDebug(saved);
        }
    } debug(FOwner->DataSet(), FOwner->Debug());
    const bool result = CutNext();
    // Dropping the lexer at the end, or after a break, makes the next call start from the
    // beginning.
    if (!result)
        FParser.reset();
    return result;
}

// Cuts one statement and passes it to ExecuteStatement, returning false at the end of the text or
// on a break. The lexer and the current delimiter live on between calls, so each call continues
// where the last one stopped.
bool TDAScriptProcessor::CutNext()
{
    TDAScript& script = *FOwner;
    if (!FParser) {
        FParser = CreateParser();
        // Blanks are wanted as lexems: they belong to the statement's text, they separate a
        // delimiter command from its value, and they show whether a slash stands alone.
        FParser->SetOmitBlank(false);
        FParser->SetUppered(false);
        FParser->SetQuotedString(true);
        FParser->SetAdvancedStringParsing(true);
    }
    // Each pass of the outer loop gathers one statement; a pass that found only blanks between
    // delimiters is followed by another.
    for (;;) {
        int statementType = stOrdinary;
        bool omit = false;
        FDelimiterState = dsNone;
        String newDelimiter, previous, text;
        script.FErrorOffset = 0;
        StartStatement();
        m_commentsOnly = true;
        InitStatement();

        // The text and its end as they were before the last lexem that was neither a blank nor a
        // comment: a delimiter of two lexems takes its first one back out of the text.
        struct Mark {
            size_t Length = 0;
            int64_t EndPos = 0, EndLine = 0, EndOffset = 0;
        } beforeLast;
        bool endsByPair = false;
        Lexem lexem, pending;
        bool hasPending = false;
        for (;;) {
            // The lexem of the previous pass is recorded before it is overwritten. Blanks and
            // comments leave the earlier one in place.
            if (lexem.Code != LexemBlank && lexem.Code != LexemComment)
                previous = lexem.Text;
            if (hasPending) {
                // A lexem read ahead by the slash test is handled now with the positions saved in
                // it, since the lexer itself already stands behind it.
                std::swap(lexem, pending);
                hasPending = false;
            } else {
                ReadLexem(lexem);
            }
            const int code = lexem.Code;
            FSt = lexem.Text;

            // After dsDelimiter a blank leads to dsBlank and the next other lexem to dsValue, in
            // which lexems are joined into newDelimiter. A delimiter that the lexer splits into
            // several lexems is put together this way.
            if (FDelimiterState == dsBlank && code != LexemBlank)
                FDelimiterState = dsValue;
            if (FDelimiterState == dsValue) {
                // The delimiter still in force closes the command. If no value came before it, the
                // delimiter remains what it was.
                if (FSt == FCurrDelimiter) {
                    FDelimiterState = dsSet;
                    if (newDelimiter.empty())
                        newDelimiter = FCurrDelimiter;
                } else if (code == LexemBlank || code == LexemEnd) {
                    if (IsBlankEndsDelimiter())
                        FDelimiterState = dsSet;
                } else {
                    newDelimiter += FSt;
                }
            } else if (FDelimiterState == dsDelimiter && code == LexemBlank) {
                FDelimiterState = dsBlank;
            }

            bool ends = FDelimiterState == dsSet || code == LexemEnd || EndsStatement(code);
            // A quoted string never ends a statement, even when its text equals the delimiter.
            if (!ends && code != LexemString) {
                if (FCurrDelimiter == script.FDelimiter) {
                    if (FSt == FCurrDelimiter) {
                        // With the script's own delimiter, one inside a block belongs to the
                        // block. Under a changed delimiter the branches below do not ask about
                        // blocks.
                        ends = !IsBlockStatement(statementType);
                    } else if (FSt == u"/" && lexem.StartCol == 0) {
                        // A slash alone on its line ends the statement before it.
                        ReadLexem(pending);
                        if (pending.Code == LexemEnd ||
                            (pending.Code == LexemBlank && HasLineBreak(pending.Text))) {
                            ends = true;
                        } else {
                            // This slash is something else, such as a division: it goes into the
                            // text, and the lexem after it waits for the next pass.
                            hasPending = true;
                        }
                    }
                } else if (FSt == FCurrDelimiter) {
                    ends = true;
                } else if (FCurrDelimiter.size() == 2 && FSt.size() == 1 && FSt[0] == FCurrDelimiter[1] &&
                           previous.size() == 1 && previous[0] == FCurrDelimiter[0]) {
                    ends = endsByPair = true;
                }
            }

            if (!ends) {
                CheckLexem(code, statementType, omit);
                // Leading blanks are dropped and the start moves past them: with two line feeds
                // before a select, the start position becomes 2.
                if (code == LexemBlank && text.empty()) {
                    StartStatement();
                } else {
                    // Taken before the text grows, so the mark describes the statement without
                    // this lexem.
                    if (code != LexemBlank && code != LexemComment)
                        beforeLast = {text.size(), script.FEndPos, script.FEndLine, script.FEndOffset};
                    text += FSt;
                    script.FEndPos = lexem.Pos - 1;
                    script.FEndLine = lexem.Line;
                    script.FEndOffset = lexem.Col - 1;
                }
                continue;
            }

            // The first character of a two-lexem delimiter went into the text before the second one
            // showed what it was.
            if (endsByPair) {
                // For "select 1$$" the text has grown to the 9 characters of "select 1$"; the mark
                // says 8, which leaves "select 1".
                text.resize(beforeLast.Length);
                script.FEndPos = beforeLast.EndPos;
                script.FEndLine = beforeLast.EndLine;
                script.FEndOffset = beforeLast.EndOffset;
            }
            break;
        }

        const int endCode = lexem.Code;
        // Nothing between two delimiters is passed over and the search goes on; nothing before the
        // end of the text finishes the script.
        if (Trimmed(text).empty() && !EndsStatement(endCode)) {
            if (endCode == LexemEnd)
                return false;
            continue;
        }
        // A command that sets the delimiter is for the script alone. It still passes through
        // ExecuteStatement, so it gets into the list and reaches the handlers, but marked as
        // omitted.
        omit = omit || FDelimiterState == dsSet;
        if (FDelimiterState == dsSet)
            FCurrDelimiter = newDelimiter;
        bool breakExec = false;
        ExecuteStatement(text, statementType, nullptr, breakExec, omit);
        // An event may have broken the script (or changed its text), which freed the lexer.
        if ((!omit && breakExec) || !FParser)
            return false;
        StartStatement();
        return true;
    }
}

bool TDAScriptProcessor::ExecuteListed()
{
    TDAScript& script = *FOwner;
    // An index of -1 means the list has not been started. It is set back to that after the last
    // statement, so a further call begins again at the first.
    if (FCurrentStatementIdx == -1)
        FCurrentStatementIdx = 0;
    if (FCurrentStatementIdx >= script.FStatements->Count()) {
        FCurrentStatementIdx = -1;
        return false;
    }
    // The index moves on before the statement runs, so a statement that raises an error is not
    // repeated by the next call.
    TDAStatement& statement = *script.FStatements->Items(FCurrentStatementIdx++);
    bool breakExec = false;
    // A copy, so that a handler that sets Omit skips the statement this time without changing the
    // flag stored in the list.
    bool omit = statement.FOmit;
    TDAScript::ListUse use(script);
    ExecuteStatement(statement.SQL(), statement.FStatementType, statement.FParams.get(), breakExec, omit);
    return !breakExec;
}

void TDAScriptProcessor::ExecuteStatement(const String& SQL, int StatementType, TDAParams* Params, bool& BreakExec,
                                          bool& Omit)
{
    BreakExec = false;
    TDAScript& script = *FOwner;
    // Populating just records the positions: no macro is expanded, no event is called and nothing
    // is sent. The statements in the list therefore have their macros expanded each time they run.
    if (FStatementsPopulating) {
        CreateStatement(StatementType, Omit, script.FStartPos, script.FEndPos, script.FStartLine, script.FEndLine,
                        script.FStartOffset, script.FEndOffset);
        return;
    }
    if (SQL.empty())
        return;
    // Macros and handlers work on this copy, so the caller's text stays as it was cut.
    String sql = SQL;
    // Also with no macros: a script read from a stream has none scanned, and its references must
    // come out as those of the same text in SQL do.
    script.FMacros->Expand(sql);
    if (script.BeforeExecute)
        HandlerDoor::Pass([&] { script.BeforeExecute(this, sql, Omit); });
    DoBeforeStatementExecute(sql, StatementType, Omit);
    const TDAScript::Held held(script);
    // An omitted statement gets neither of the after-execution calls.
    if (Omit)
        return;
    try {
        // FUseOptimization asks for batching, and FAllowOptimization is set by Run, which flushes
        // the buffer at its end. Outside a run each statement is sent at once, since nothing would
        // flush it.
        if (!script.FUseOptimization || !script.FAllowOptimization) {
            script.ExecuteSQL(sql, BreakExec, Params);
        } else {
            if (!CanOptimize(sql, StatementType))
                script.FlushBuffer(BreakExec);
            // The delimiter goes between statements only: two of them with ";" become the first, a
            // semicolon and a line break, then the second.
            if (script.FBuffer.Length() > 0) {
                script.FBuffer.Append(script.FDelimiter);
                script.FBuffer.Append(u"\r\n");
            }
            script.FBuffer.Append(sql);
        }
    } catch (...) {
        if (!held.Gone())  // else this processor went with it
            DoAfterStatementExecute(sql, StatementType);
        throw;
    }
    // With batching this comes when the statement has been put in the buffer, which may be well
    // before it is sent.
    DoAfterStatementExecute(sql, StatementType);
    if (script.AfterExecute)
        HandlerDoor::Pass([&] { script.AfterExecute(this, sql); });
}

// ---- script -------------------------------------------------------------------------------------

TDAScript::TDAScript(core::Component* Owner) : core::Component(Owner)
{
    FDataSource = std::make_unique<TDataSource>();
    FSQL = std::make_unique<SQLLines>();
    FSQL->OnChange = [this](core::Object*) { SQLChanged(); };
    FMacros = std::make_unique<TMacros>();
    FDesignCreate = HasState(core::csDesigning) || (Owner && Owner->HasState(core::csDesigning));
}

TDAScript::~TDAScript()
{
    // Marked first, so that callers further up the stack that hold a Held learn not to touch the
    // script again.
    m_share->Freed = true;
    // The notice is cut off before the members go, because SQLChanged uses the macros, the
    // processor and the list.
    FSQL->OnChange = nullptr;
    FMacros.reset();
    FCommand.reset();
    FDataSource.reset();
    FStatements.reset();
    FProcessor.reset();
}

void TDAScript::Loaded()
{
    core::Component::Loaded();
    FDesignCreate = false;
}

TCustomDASQL& TDAScript::Command() const
{
    if (!FCommand) {
        // Created on first need rather than in the constructor, where a descendant's CreateCommand
        // could not be reached yet.
        FCommand = const_cast<TDAScript*>(this)->CreateCommand();
        FCommand->SetAutoCommit(false);
    }
    return *FCommand;
}

std::unique_ptr<TCustomDASQL> TDAScript::CreateCommand() { return std::make_unique<TCustomDASQL>(); }

TDAScriptProcessorClass TDAScript::GetProcessorClass() const
{
    core::AssertFailed(u"Must be overrided", __FILE__, __LINE__);
}

void TDAScript::SetProcessor(std::unique_ptr<TDAScriptProcessor> Value)
{
    // Given the processor it already holds, the argument must let go of it; otherwise its
    // destructor would delete the object still in use.
    if (Value.get() == FProcessor.get()) {
        (void)Value.release();
        return;
    }
    FreeProcessor();
    FProcessor = std::move(Value);
    // Macros are found with the same lexer class that cuts the statements, so both read the text
    // by the same rules.
    if (FProcessor)
        FMacros->SetParserClass(FProcessor->GetParserClass().FromText);
}

void TDAScript::FreeProcessor()
{
    const SectionLock lock(*this);
    FProcessor.reset();
    m_processorClass = nullptr;
}

void TDAScript::CheckProcessor()
{
    const TDAScriptProcessorClass processorClass = GetProcessorClass();
    if (FProcessor && processorClass == m_processorClass)
        return;
    FreeProcessor();
    SetProcessor(processorClass(this));
    // Set last, because SetProcessor frees the old processor and clears the class on the way.
    // While the class stays the same the processor is kept, and with it the place in the text.
    m_processorClass = processorClass;
}

TCustomDAConnection* TDAScript::UsedConnection() const { return Command().UsedConnection(); }

// Statements run through the dataset when there is one, so its connection is the one a run opens
// and watches; UsedConnection always asks the command.
TCustomDAConnection* TDAScript::RunConnection() const
{
    TCustomDADataSet* dataset = DataSet();
    return dataset ? dataset->UsedConnection() : Command().UsedConnection();
}

template <class Body> auto TDAScript::Road(Body&& body) -> decltype(body())
{
    return HandlerDoor::Road(*this, {{RunConnection(), ConnectionFreed}, {DataSet(), DataSetFreed}},
                             std::forward<Body>(body));
}

TDATransaction* TDAScript::UsedTransaction() const
{
    if (TCustomDADataSet* dataset = DataSet())
        return dataset->UsedTransaction();
    return Command().UsedTransaction();
}

// Null also for a dataset of another class, in which case the script works through its command.
TCustomDADataSet* TDAScript::DataSet() const { return dynamic_cast<TCustomDADataSet*>(FDataSource->DataSet()); }

void TDAScript::SetDataSet(TCustomDADataSet* Value) { FDataSource->SetDataSet(Value); }

std::unique_ptr<TDAStatements> TDAScript::CreateStatementsObject() { return std::make_unique<TDAStatements>(this); }

TDAParams& TDAScript::Params() const
{
    if (TCustomDADataSet* dataset = DataSet())
        return dataset->Params();
    return Command().Params();
}

void TDAScript::SetAutoCommit(bool Value)
{
    FAutoCommit = Value;
    TDBAccessUtils::SetAutoCommit(&Command(), Value);
}

void TDAScript::SetSQL(const core::Strings& Value) { AssignSQLLines(*FSQL, Value); }

void TDAScript::SQLChanged()
{
    // A change notice must not throw: a text the lexer cannot read keeps the macros it had and
    // raises its error when it is cut.
    try {
        FMacros->Scan(FSQL->Text());
    } catch (const core::Exception&) {
    }
    // The processor is stopped before the list goes, so a run in progress ends instead of going on
    // in text that has changed.
    BreakExec();
    // A statement of the list may be running (SQL changed from one of its events): the list goes
    // when it ends.
    if (m_listUse > 0 && FStatements)
        m_retiredStatements = std::move(FStatements);
    FStatements.reset();
    FSQLActual = true;
}

void TDAScript::AssignTo(core::Persistent& Dest) const
{
    auto* dest = dynamic_cast<TDAScript*>(&Dest);
    if (!dest) {
        core::Component::AssignTo(Dest);
        return;
    }
    dest->SetConnection(Connection());
    // Setting the text makes the other script scan it for macros, so the macros with their values
    // are assigned after it; the other way round the scan would work on top of them.
    dest->SQL().SetText(FSQL->Text());
    dest->SetDebug(Debug());
    dest->SetMacros(*FMacros);
    dest->SetDelimiter(FDelimiter);
}

void TDAScript::ResetPositions()
{
    FStmtOffset = FStartPos = FEndPos = FStartLine = FEndLine = 0;
}

void TDAScript::BreakExec()
{
    // Set before waiting for the section: another thread may be running a statement under it, and
    // Run then stops after that statement. A call from a handler on the same thread enters at once
    // and removes the lexer.
    FBreakExecution = true;
    const SectionLock lock(*this);
    if (FProcessor)
        FProcessor->Reset();
    ResetPositions();
}

// Runs a single statement without the preparation of Run: the connection is not opened beforehand
// and nothing is batched.
bool TDAScript::ExecuteNext()
{
    return Road([&] {
        CheckProcessor();
        return FProcessor->ExecuteNext();
    });
}

void TDAScript::ExecuteSQL(const String& SQL, bool& BreakExec, TDAParams* Params)
{
    TCustomDADataSet* dataset = DataSet();
    TDAParams* target;
    if (dataset) {
        dataset->SQL().SetText(SQL);
        target = &dataset->Params();
    } else {
        Command().SQL().SetText(SQL);
        target = &Command().Params();
    }
    // The values come after the text, so that they go to the parameters that belong to it.
    if (Params)
        target->AssignValues(*Params);
    try {
        if (dataset)
            dataset->Execute();
        else
            Command().Execute();
    } catch (const core::EAbort&) {
        // A silent abort goes straight to the caller, without an offset or an OnError call.
        throw;
    } catch (const core::Exception& E) {
        // Worked out before the handler is called, so the handler can already read it.
        CalculateErrorOffset(E);
        TErrorAction action = eaException;
        if (OnError)
            HandlerDoor::Pass([&] { OnError(this, E, Trimmed(SQL), action); });
        // eaAbort stops the script without an exception and eaFail passes the error to the caller.
        // eaException, the default without a handler, reports the error and, like eaContinue, lets
        // the script go on.
        switch (action) {
        case eaAbort: BreakExec = true; break;
        case eaFail: throw;
        case eaException: core::HandleException(); break;
        case eaContinue: break;
        }
    }
}

void TDAScript::FlushBuffer(bool& BreakExec)
{
    if (FBuffer.Length() == 0)
        return;
    const String batch = FBuffer.ToString();
    // Emptied before the batch is sent, so a batch that fails is not sent again with the
    // statements that follow.
    FBuffer.SetLength(0);
    ExecuteSQL(batch, BreakExec, nullptr);
}

void TDAScript::Execute()
{
    Road([&] { Run(); });
}

void TDAScript::Run()
{
    FBreakExecution = false;
    CheckProcessor();
    // A populating run only cuts the text, so it needs no connection and leaves the dataset's
    // controls alone.
    const bool populating = FProcessor->FStatementsPopulating;
    TCustomDAConnection* connection = nullptr;
    TCustomDADataSet* dataset = DataSet();
    const bool preconnect = !FNoPreconnect;
    // A handler may free any of them: the script's door then stops the run, and its way out
    // touches only what is left.
    const Held self(*this);
    std::optional<TCustomDAConnection::Lifeline> connectionAlive;
    std::optional<TDataSet::Lifeline> datasetAlive;
    if (!populating) {
        connection = RunConnection();
        if (!connection)
            DatabaseError(u"Connection is not defined");
        connectionAlive.emplace(*connection);
        // Held for the whole run and paired with InternalDisconnect in finish, so the statements
        // share one connection.
        if (preconnect)
            TDBAccessUtils::InternalConnect(connection);
        if (dataset) {
            datasetAlive.emplace(*dataset);
            dataset->DisableControls();
        }
    }
    // Every run starts at the beginning of the text (or of the list), with offsets from 0.
    auto finish = [&] {
        if (!self.Gone()) {
            FAllowOptimization = false;
            FBuffer.SetLength(0);
            const SectionLock lock(*this);
            if (FProcessor)
                FProcessor->Reset();
        }
        if (populating)
            return;
        if (dataset && !datasetAlive->Gone())
            dataset->EnableControls();
        if (preconnect && !connectionAlive->Gone())
            TDBAccessUtils::InternalDisconnect(connection);
    };
    try {
        {
            const SectionLock lock(*this);
            FProcessor->Reset();
            FProcessor->FCurrentStatementIdx = -1;
            ResetPositions();
        }
        FBuffer.SetLength(0);
        FAllowOptimization = true;
        // A delimiter command of an earlier run may have changed it, so each run starts with the
        // script's own.
        FProcessor->FCurrDelimiter = FDelimiter;
        for (;;) {
            // The flag is read under the section: a break that came in between is never lost.
            const SectionLock lock(*this);
            if (FBreakExecution || !FProcessor->ExecuteNext())
                break;
        }
        // After a break the statements still in the buffer are not sent; finish discards them.
        if (!FBreakExecution) {
            bool breakExec = false;
            FlushBuffer(breakExec);
            if (breakExec)
                FBreakExecution = true;
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void TDAScript::AttachStream(core::Stream* Stream)
{
    CORE_ASSERT(!FStream || !Stream, u"A stream is attached already");
    const SectionLock lock(*this);
    // A lexer made for the former source must not be used on the new one.
    if (FProcessor)
        FProcessor->Reset();
    // The stream is borrowed: the script never frees it, and the caller keeps it alive until it is
    // detached.
    FStream = Stream;
}

void TDAScript::ExecuteStream(core::Stream& Stream)
{
    AttachStream(&Stream);
    const Held self(*this);
    try {
        Execute();
    } catch (...) {
        // Detached on failure as well, because the stream may end with the caller, as the local
        // one in ExecuteFile does.
        if (!self.Gone())
            AttachStream(nullptr);
        throw;
    }
    if (!self.Gone())
        AttachStream(nullptr);
}

void TDAScript::ExecuteFile(const String& FileName)
{
    core::FileStream stream(FileName, core::fmOpenRead | core::fmShareDenyWrite);
    ExecuteStream(stream);
}

TDAStatements& TDAScript::Statements()
{
    if (!FStatements) {
        CheckProcessor();
        // Built at the first request and kept until the SQL changes. It has to be in place before
        // Execute, since CreateStatement adds to it.
        FStatements = CreateStatementsObject();
        core::FlagScope populating(FProcessor->FStatementsPopulating);
        try {
            Execute();
        } catch (...) {
            // A text that cannot be cut leaves no half list behind.
            FStatements.reset();
            throw;
        }
    }
    return *FStatements;
}

// ---- stored properties --------------------------------------------------------------------------

void TDAScript::WriteMacroData(core::Stream& Out) const
{
    Out.WriteUInt8(vaCollection);
    FMacros->WriteMacroData(Out);
}

void TDAScript::ReadMacroData(core::Stream& Bytes)
{
    // The marker byte that WriteMacroData puts first must be there before anything is handed to
    // the macros.
    if (Bytes.ReadUInt8() != vaCollection)
        throw core::EReadError(u"Invalid property value");
    FMacros->ReadMacroData(Bytes);
}

std::vector<ui::BinaryProperty> TDAScript::BinaryProperties(const TDAScript* Ancestor)
{
    ui::BinaryProperty macroData;
    macroData.name = u"MacroData";
    macroData.read = [this](core::Stream& bytes) { ReadMacroData(bytes); };
    macroData.write = [this](core::Stream& out) { WriteMacroData(out); };
    // With an ancestor the macros are stored only if they differ from its own; without one,
    // whenever there are macros.
    macroData.stored = Ancestor ? !FMacros->IsEqual(Ancestor->Macros()) : FMacros->Count() > 0;
    return {std::move(macroData)};
}

} // namespace data
