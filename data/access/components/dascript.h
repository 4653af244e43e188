// SQL scripts: a text of many statements, given as lines, as a stream or as a file, is cut into
// single statements at its delimiters (which the script itself may change), each statement's macros
// are expanded, events may change or skip it, and it runs through an SQL command component (or a
// dataset). Errors are handled per statement by the caller's choice of action. A script can also be
// cut into a list of statement objects without running anything, and the list run later.
//
// TDAScript and TDAScriptProcessor are bases: a provider's script names its processor class, and the
// processor names its lexer class and decides through its hooks which statement types exist and how
// a delimiter-changing command is recognised.
#pragma once

#include "core/collection.h"
#include "core/component.h"
#include "core/stream.h"
#include "core/stringlist.h"
#include "core/sync.h"
#include "data/access/components/dasql.h"
#include "data/access/components/macros.h"
#include "data/storage/encoding.h"
#include "data/storage/parser.h"
#include "ui/binaryprops.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace data {

class TCustomDADataSet;
class TDAScript;
class TDAScriptProcessor;
class TDataSource;

enum TErrorAction { eaAbort, eaFail, eaException, eaContinue };
enum TDelimiterState { dsNone, dsDelimiter, dsBlank, dsValue, dsSet };

// Statement types travel with each statement as plain integers.
inline constexpr int stOrdinary = 0;
inline constexpr int stComment = 2;       // nothing but comments so far
inline constexpr int stBlock = 0x8000;    // the script's delimiter does not end it

using TBeforeStatementExecuteEvent = THandler<void(core::Object* Sender, String& SQL, bool& Omit)>;
using TAfterStatementExecuteEvent = THandler<void(core::Object* Sender, const String& SQL)>;
using TOnErrorEvent =
    THandler<void(core::Object* Sender, const core::Exception& E, const String& SQL, TErrorAction& Action)>;

// The lexer class of a processor: one maker for a text and one for a stream read with an encoding.
struct TScriptParserClass {
    std::unique_ptr<TSQLParser> (*FromText)(StringView Text) = nullptr;
    std::unique_ptr<TSQLParser> (*FromStream)(core::Stream* Stream, Encoding* AEncoding) = nullptr;
};

template<class T>
TScriptParserClass ScriptParserOf()
{
    return {[](StringView Text) -> std::unique_ptr<TSQLParser> { return std::make_unique<T>(Text); },
            [](core::Stream* Stream, Encoding* AEncoding) -> std::unique_ptr<TSQLParser> {
                return std::make_unique<T>(Stream, AEncoding);
            }};
}

using TDAScriptProcessorClass = std::unique_ptr<TDAScriptProcessor> (*)(TDAScript* Owner);

template<class T>
std::unique_ptr<TDAScriptProcessor> NewScriptProcessor(TDAScript* Owner)
{
    return std::make_unique<T>(Owner);
}

// ---- prepared statements ------------------------------------------------------------------------

class TDAStatement : public core::CollectionItem {
public:
    explicit TDAStatement(core::Collection* collection = nullptr);
    ~TDAStatement() override;

    TDAScript* Script() const;
    // The script's text from StartPos to EndPos, both inclusive, line breaks as written.
    String SQL() const;
    bool Omit() const { return FOmit; }
    void SetOmit(bool Value) { FOmit = Value; }
    int StatementType() const { return FStatementType; }
    int64_t StartPos() const { return FStartPos; }
    int64_t EndPos() const { return FEndPos; }
    int64_t StartLine() const { return FStartLine; }
    int64_t EndLine() const { return FEndLine; }
    int64_t StartOffset() const { return FStartOffset; }
    int64_t EndOffset() const { return FEndOffset; }
    // Made on first use by the script command's factory and filled from the statement's markers.
    TDAParams& Params();
    // Runs the statement alone; events that change Omit change the statement.
    void Execute();

private:
    friend class TDAScriptProcessor;

    bool FOmit = false;
    int FStatementType = stOrdinary;
    int64_t FStartPos = 0, FEndPos = 0, FStartLine = 0, FEndLine = 0, FStartOffset = 0, FEndOffset = 0;
    std::unique_ptr<TDAParams> FParams;
};

class TDAStatements : public core::Collection {
public:
    explicit TDAStatements(TDAScript* Script);

    TDAScript* Script() const { return FScript; }
    TDAStatement* Items(int Index) const { return static_cast<TDAStatement*>(core::Collection::Items(Index)); }
    TDAStatement* operator[](int Index) const { return Items(Index); }
    // The script's text the statements were cut from: a change of it drops the list.
    const String& Text() const;

private:
    TDAScript* FScript;
    mutable std::optional<String> m_text;
};

// ---- processor ----------------------------------------------------------------------------------

class TDAScriptProcessor : public core::Object {
public:
    // The current delimiter starts as the owner's.
    explicit TDAScriptProcessor(TDAScript* Owner);
    ~TDAScriptProcessor() override;

    // ---- virtual operations, in slot order ----
    // A provider's processor names its lexer; the base fails with "Should be overriden".
    virtual TScriptParserClass GetParserClass() const;
    // Cuts and runs (or records) the next statement, or runs the next one of the statement list.
    // False when none was left, or the statement asked to break.
    virtual bool ExecuteNext();
    virtual void ExecuteStatement(const String& SQL, int StatementType, TDAParams* Params, bool& BreakExec,
                                  bool& Omit);
    // Appends a statement with these values to the owner's list.
    virtual TDAStatement* CreateStatement(int StatementType, bool Omit, int64_t StartPos, int64_t EndPos,
                                          int64_t StartLine, int64_t EndLine, int64_t StartOffset,
                                          int64_t EndOffset);
    // Frees the lexer: the next statement is cut from the start of the text.
    virtual void Reset();
    virtual void InitStatement() {}
    // Comments only make a statement of type 2 until anything else comes. A provider's processor
    // sets FDelimiterState to dsDelimiter here when it sees its delimiter-changing command.
    virtual void CheckLexem(int Code, int& StatementType, bool& Omit);
    virtual bool EndsStatement(int Code) { return false; }
    virtual bool IsBlockStatement(int StatementType) { return StatementType == stBlock; }
    // The statement joins the batch while both stay below 65535 characters.
    virtual bool CanOptimize(const String& SQL, int StatementType);
    virtual bool IsBlankEndsDelimiter() { return false; }
    virtual void DoBeforeStatementExecute(String& SQL, int StatementType, bool& Omit) {}
    virtual void DoAfterStatementExecute(String& SQL, int StatementType) {}
    // The base has no properties: any number is an assertion failure.
    virtual bool SetProp(int Prop, const core::Variant& Value);
    virtual bool GetProp(int Prop, core::Variant& Value);

    const String& CurrDelimiter() const { return FCurrDelimiter; }
    TDelimiterState DelimiterState() const { return FDelimiterState; }

protected:
    // The lexer for the owner's stream (by its signature) or for its text.
    std::unique_ptr<TSQLParser> CreateParser();

    TDAScript* FOwner;
    std::unique_ptr<TSQLParser> FParser;     // exists while a text is being cut
    std::unique_ptr<TSQLParser> FSQLParser;  // a lexer a provider's processor may keep for itself
    String FCurrDelimiter;
    TDelimiterState FDelimiterState = dsNone;
    String FSt;  // the current lexem
    int FCurrentStatementIdx = -1;
    bool FStatementsPopulating = false;

private:
    friend class TDAScript;
    struct Lexem;
    bool CutNext();
    bool ExecuteListed();
    void ReadLexem(Lexem& lexem);
    void StartStatement();

    bool m_commentsOnly = true;  // the statement has nothing but blanks and comments so far
};

// ---- script -------------------------------------------------------------------------------------

class TDAScript : public core::Component {
public:
    explicit TDAScript(core::Component* Owner = nullptr);
    ~TDAScript() override;

    void Loaded() override;

    // ---- virtual operations, in slot order ----
    // A provider's script names its processor; the base fails with an assertion.
    virtual TDAScriptProcessorClass GetProcessorClass() const;
    virtual void SetProcessor(std::unique_ptr<TDAScriptProcessor> Value);
    virtual TCustomDAConnection* UsedConnection() const;
    virtual std::unique_ptr<TCustomDASQL> CreateCommand();
    virtual void CalculateErrorOffset(const core::Exception& E) { FErrorOffset = FStmtOffset; }
    virtual std::unique_ptr<TDAStatements> CreateStatementsObject();
    // EDatabaseError "Connection is not defined" before any statement runs without a connection.
    virtual void Execute();
    virtual bool ExecuteNext();
    // May be called from another thread: waits for a statement in progress to finish.
    virtual void BreakExec();

    // ---- running ----
    // The stream is read from its start: FF FE as UTF-16 LE, EF BB BF as UTF-8, anything else as ANSI.
    void ExecuteStream(core::Stream& Stream);
    void ExecuteFile(const String& FileName);
    // Cut on first use (nothing runs); dropped when SQL changes.
    TDAStatements& Statements();
    int64_t ErrorOffset() const { return FErrorOffset; }
    TMacro* FindMacro(StringView Name) const { return FMacros->FindMacro(Name); }
    TMacro* MacroByName(StringView Name) const { return FMacros->MacroByName(Name); }

    // ---- properties ----
    core::StringList& SQL() const { return *FSQL; }
    void SetSQL(const core::Strings& Value);
    bool Debug() const { return Command().Debug(); }
    void SetDebug(bool Value) { Command().SetDebug(Value); }
    const String& Delimiter() const { return FDelimiter; }
    void SetDelimiter(StringView Value) { FDelimiter = String(Value); }
    TMacros& Macros() const { return *FMacros; }
    void SetMacros(const TMacros& Value) { FMacros->Assign(Value); }
    bool NoPreconnect() const { return FNoPreconnect; }
    void SetNoPreconnect(bool Value) { FNoPreconnect = Value; }
    // The dataset's parameters when a dataset is set, else the command's.
    TDAParams& Params() const;
    bool UseOptimization() const { return FUseOptimization; }
    void SetUseOptimization(bool Value) { FUseOptimization = Value; }
    bool AutoCommit() const { return FAutoCommit; }
    void SetAutoCommit(bool Value);
    TCustomDAConnection* Connection() const { return Command().Connection(); }
    void SetConnection(TCustomDAConnection* Value) { Command().SetConnection(Value); }
    // The dataset the statements run through instead of the command, or none; the script forgets
    // a dataset that is freed.
    TCustomDADataSet* DataSet() const;
    void SetDataSet(TCustomDADataSet* Value);
    int64_t StartPos() const { return FStartPos; }
    int64_t EndPos() const { return FEndPos; }
    int64_t StartLine() const { return FStartLine; }
    int64_t EndLine() const { return FEndLine; }
    int64_t StartOffset() const { return FStartOffset; }
    int64_t EndOffset() const { return FEndOffset; }
    TDATransaction* UsedTransaction() const;
    bool DesignCreate() const { return FDesignCreate; }

    // "MacroData": a collection marker and the macros; stored when they differ from the ancestor's
    // (or, without one, when there are any).
    std::vector<ui::BinaryProperty> BinaryProperties(const TDAScript* Ancestor = nullptr);

    // Each runs behind the door of the script's call (data/dataset/handlerdoor.h), which holds the
    // script, its connection and its dataset: a handler that frees the script ends the call there,
    // one that frees the connection or the dataset stops it with an error.
    TBeforeStatementExecuteEvent BeforeExecute{"a script's BeforeExecute"};
    TAfterStatementExecuteEvent AfterExecute{"a script's AfterExecute"};
    TOnErrorEvent OnError{"a script's OnError"};

protected:
    // To another script: Connection, the SQL text, Debug, Macros and Delimiter.
    void AssignTo(core::Persistent& Dest) const override;
    void SQLChanged();
    // A processor of GetProcessorClass, made anew when the current one is of another class.
    void CheckProcessor();
    void FreeProcessor();
    // Runs one statement (or batch) through the command; errors go to OnError and its action.
    void ExecuteSQL(const String& SQL, bool& BreakExec, TDAParams* Params);
    void FlushBuffer(bool& BreakExec);
    // The command, made on first use (so that a provider's CreateCommand is the one called).
    TCustomDASQL& Command() const;
    TDATransaction* GetTransaction() const { return Command().GetTransaction(); }
    void SetTransaction(TDATransaction* Value) { Command().SetTransaction(Value); }

    // The fields, in declared order.
    std::unique_ptr<TDAScriptProcessor> FProcessor;
    std::unique_ptr<core::StringList> FSQL;
    bool FSQLActual = true;
    core::Stream* FStream = nullptr;  // not owned; set while a stream runs
    mutable std::unique_ptr<TCustomDASQL> FCommand;
    std::unique_ptr<TMacros> FMacros;
    int64_t FErrorOffset = 0;
    int64_t FStartPos = 0, FEndPos = 0, FStartLine = 0, FEndLine = 0, FStartOffset = 0, FEndOffset = 0;
    std::unique_ptr<TDataSource> FDataSource;
    int64_t FStmtOffset = 0;
    bool FDesignCreate = false;
    String FDelimiter = u";";
    std::unique_ptr<TDAStatements> FStatements;
    bool FUseOptimization = false;
    bool FAllowOptimization = false;
    WideStringBuilder FBuffer;
    bool FAutoCommit = false;
    std::atomic<bool> FBreakExecution{false};
    bool FNoPreconnect = false;

    // What a run shares with the script: the break section, and whether the script is still there.
    // A handler may free the script while its run holds the section: the run lets the section go
    // when it ends, and touches nothing of the script on its way out.
    struct RunShare {
        core::CriticalSection BreakSection;
        bool Freed = false;
    };
    class Held {
    public:
        explicit Held(const TDAScript& Script) : m_share(Script.m_share) {}
        bool Gone() const { return m_share->Freed; }

    protected:
        std::shared_ptr<RunShare> m_share;
    };
    // Holds the break section for a scope.
    class SectionLock : public Held {
    public:
        explicit SectionLock(const TDAScript& Script) : Held(Script), m_lock(m_share->BreakSection) {}

    private:
        core::CriticalSection::Lock m_lock;
    };

private:
    friend class TDAScriptProcessor;
    friend class TDAStatement;
    friend class TDAScriptUtils;

    void AttachStream(core::Stream* Stream);
    void ResetPositions();
    // The connection the statements run through: the dataset's when there is one.
    TCustomDAConnection* RunConnection() const;
    // Runs Body, a public call that runs statements, behind a door holding the script, its
    // connection and its dataset.
    template <class Body> auto Road(Body&& body) -> decltype(body());
    void Run();
    void WriteMacroData(core::Stream& Out) const;
    void ReadMacroData(core::Stream& Bytes);

    TDAScriptProcessorClass m_processorClass = nullptr;  // the class FProcessor was made of
    // Marks a statement of the list as running, so that a change of SQL keeps the list until it ends.
    struct ListUse {
        explicit ListUse(TDAScript& Script) : script(Script), held(Script) { ++script.m_listUse; }
        ~ListUse()
        {
            if (!held.Gone() && --script.m_listUse == 0)
                script.m_retiredStatements.reset();
        }
        ListUse(const ListUse&) = delete;
        ListUse& operator=(const ListUse&) = delete;
        TDAScript& script;
        Held held;
    };

    std::shared_ptr<RunShare> m_share = std::make_shared<RunShare>();

    // A statement list that SQL replaced while one of its statements ran; freed when it ends.
    std::unique_ptr<TDAStatements> m_retiredStatements;
    int m_listUse = 0;
};

} // namespace data
