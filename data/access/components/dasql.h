// The SQL command component: runs a statement or a stored-procedure call that returns no rows. It
// keeps the SQL text with its parameters and macros, prepares and executes it through a provider
// command of its connection inside one connection use (and one use of its transaction), repeats an
// execution after a connection lost and restored by failover, reports the rows affected and the last
// inserted id, and reads output parameters back.
#pragma once

#include "core/component.h"
#include "core/stringlist.h"
#include "data/access/provider/crcommand.h"
#include "data/access/components/daconnection.h"
#include "data/access/components/daparams.h"
#include "data/access/components/macros.h"
#include "data/access/components/sqlmonitor.h"
#include "data/storage/memds.h"
#include "ui/binaryprops.h"

#include <functional>
#include <memory>
#include <optional>

namespace data {

class TCustomDADataSet;

using TAfterExecuteEvent = THandler<void(core::Object* Sender, bool Result)>;

// The cursor hook of the SQL components: a host shows the cursor it is given (crSQLWait while a
// non-blocking statement runs). Unset by default and cleared by the unit's start and end.
using TChangeCursorProc = std::function<void(int Cursor)>;
extern TChangeCursorProc ChangeCursorProc;
inline constexpr int crSQLWait = -30;
void ClearChangeCursorHook();

// Puts Value's lines into Target in one change notice, and none when the text is the same.
void AssignSQLLines(core::StringList& Target, const core::Strings& Value);

class TCustomDASQL : public core::Component,
                     public IDAConnectionSQL,
                     public IMacrosOwner,
                     public IDAMonitoredSQL {
public:
    explicit TCustomDASQL(core::Component* Owner = nullptr);
    // Unprepares and leaves the used connection. These calls reach only this class's UnPrepare and
    // UsedConnection: a descendant that overrides either unprepares in its own destructor.
    ~TCustomDASQL() override;

    void Loaded() override;

    // ---- virtual operations, in slot order ----
    // The used connection makes the provider command; none without a connection.
    virtual void CreateICommand();
    virtual void SetICommand(std::unique_ptr<TCRCommand> Value);
    virtual std::unique_ptr<TDAParams> CreateParamsObject();
    virtual const TDataTypesMap& GetDataTypesMap() const;
    virtual TCustomDAConnection* UsedConnection() const;
    // The lexer of the provider's command, or, before that command exists, of the commands the used
    // connection makes; the generic SQL lexer without either.
    TSQLParserClass ProviderParserClass() const;
    virtual void CheckConnection() { BeginConnection(false); }
    // One use of the connection and of the transaction; EndConnection ends it. False: a handler of
    // the implicit transaction's close that the end brings freed this command or its connection.
    virtual void BeginConnection(bool NoConnectCheck = true);
    virtual bool EndConnection();
    virtual void Disconnect();
    // A dataset's command leaves the disconnect to its dataset, which is a client itself.
    void ConnectChange(core::Object* Sender, bool Connecting) override;
    // A command without a connection of its own (a dataset's) registers with the one it uses, and
    // unregisters again when its dataset moves to another connection or it goes.
    void RegisterWithUsedConnection(TCustomDAConnection& Connection);
    void DropRegistration();
    TDATransaction* GetTransaction() const override { return FTransaction; }
    TDATransaction* UsedTransaction() const override;
    virtual void InternalPrepare();
    virtual void InternalUnPrepare();
    // Runs the provider command Iters times; repeats after a failover of this execution.
    virtual void InternalExecute(int Iters);
    virtual void InternalCreateProcCall(StringView Name, bool NeedDescribe, bool IsQuery = false);
    // The provider command's after-execute event.
    virtual void DoAfterExecute(bool Result);
    // Parses SQL into Params (one parameter per marker) and answers the provider's text, or, with
    // RenamePrefix, the text with every marker renamed to RenamePrefix + name (what a batch of
    // statements needs). Params may be null.
    virtual String ParseSQL(StringView SQL, TDAParams* Params, StringView RenamePrefix = {});
    virtual void ScanMacros();
    // Scans Text for this command's macros with ProviderParserClass, and notes that lexer.
    void ScanMacrosOf(StringView Text);
    // The macros are scanned again when the lexer changed since their last scan (the connection came
    // after the text, or a command of another provider was made), so that Expand finds the macros
    // that Scan found.
    void RescanMacrosForLexer();
    // The SQL text without trailing blanks and control characters, macros expanded.
    virtual String ComposeFinalSQL();
    virtual void AssembleSQL();
    virtual bool NeedRecreateProcCall() const { return false; }
    virtual void CheckProcCall(int Iters);
    virtual bool IsInOutParamSupported() const { return true; }
    virtual bool NeedRemoveCRFromBlobs() const { return false; }
    virtual void WriteParamDesc(TParamDesc& ParamDesc, TDAParam& Param);
    virtual void WriteParamValue(TParamDesc& ParamDesc, TDAParam& Param);
    virtual void ReadParamDesc(TDAParam& Param, const TParamDesc& ParamDesc);
    virtual void ReadParamValue(TDAParam& Param, TParamDesc& ParamDesc);
    virtual void CreateParams();
    virtual void FillParams(TDAParams& Params, const TParamDescs& ParamDescs);
    virtual void WriteParams(bool WriteValue = true);
    virtual void ReadParams();
    virtual TDAParam* FindResultParam() const { return nullptr; }
    virtual void Prepare();
    virtual void UnPrepare();
    virtual void Execute() { Execute(1); }
    virtual void Execute(int Iters);

    // ---- other operations ----
    bool Executing() const override;
    // Pumps the thread's messages while a non-blocking statement runs; TimeOut in seconds, 0 waits
    // until it ends. True when it has ended.
    bool WaitExecuting(int TimeOut = 0);
    TDAParam* FindParam(StringView Value) const { return Params().FindParam(Value); }
    // EDatabaseError "Parameter '%s' not found".
    TDAParam* ParamByName(StringView Value) const { return Params().ParamByName(Value); }
    TMacro* FindMacro(StringView Value) const { return FMacros->FindMacro(Value); }
    TMacro* MacroByName(StringView Value) const { return FMacros->MacroByName(Value); }

    // ---- properties ----
    TCustomDAConnection* Connection() const { return FConnection; }
    void SetConnection(TCustomDAConnection* Value);
    void SetTransaction(TDATransaction* Value) override;
    bool ParamCheck() const { return FParamCheck; }
    void SetParamCheck(bool Value);
    core::StringList& SQL() const { return *FSQL; }
    void SetSQL(const core::Strings& Value);
    bool Prepared() const override;
    void SetPrepared(bool Value);
    // Made on first use with CreateParamsObject: a constructor reaches only its own class's version.
    TDAParams& Params() const;
    // Copies values by name.
    void SetParams(const TDAParams& Value) { Params().AssignValues(Value); }
    int ParamCount() const { return Params().Count(); }
    TMacros& Macros() const { return *FMacros; }
    void SetMacros(const TMacros& Value) { FMacros->Assign(Value); }
    int MacroCount() const { return FMacros->Count(); }
    bool Debug() const override { return FDebug; }
    void SetDebug(bool Value) override { FDebug = Value; }
    bool ChangeCursor() const { return FChangeCursor; }
    void SetChangeCursor(bool Value) { FChangeCursor = Value; }
    bool AutoCommit() const { return FAutoCommit; }
    void SetAutoCommit(bool Value);
    bool NonBlocking() const { return FNonBlocking; }
    void SetNonBlocking(bool Value) { FNonBlocking = Value; }
    bool LockDebug() const { return FLockDebug; }
    void SetLockDebug(bool Value) { FLockDebug = Value; }
    bool LockScanParams() const { return FLockScanParams; }
    void SetLockScanParams(bool Value) { FLockScanParams = Value; }
    // Provider command property 13; 0 without a command.
    int32_t RowsAffected() const;
    String FinalSQL() { return ComposeFinalSQL(); }
    const String& StoredProcName() const { return FStoredProcName; }
    bool StoredProcIsQuery() const { return FStoredProcIsQuery; }
    // The stored procedure a dataset's copy calls, without building the call again.
    void SetStoredProc(StringView Name, bool IsQuery);
    int64_t LastInsertId() const { return FLastInsertId; }
    TCRCommand* GetICommand() const override { return FICommand; }
    bool DesignCreate() const { return FDesignCreate; }
    // The dataset whose internal command this is; it shares the dataset's connection, transaction
    // and provider command (which the dataset's record set owns).
    TCustomDADataSet* DataSet() const { return FDataSet; }
    void SetDataSet(TCustomDADataSet* Value) { FDataSet = Value; }
    void SetDataSetICommand(TCRCommand* Value);

    // "ParamData", "MacroData", "CommandStoredProcName" and "StoredProcIsQuery".
    std::vector<ui::BinaryProperty> BinaryProperties();

    TAfterExecuteEvent AfterExecute{"a command's AfterExecute"};

protected:
    void AssignTo(core::Persistent& Dest) const override;
    friend class TDBAccessUtils;
    void Notification(core::Component* AComponent, core::Operation Operation) override;
    // Connection := none.
    void DetachConnection() override { SetConnection(nullptr); }
    // A macro changed: the statement is assembled again.
    void MacrosChanged(TMacros& Macros, TMacro* Macro) override;
    bool IsDataSet() const override { return false; }
    core::Component* GetMonitoredConnection() const override;
    int32_t GetRowsAffected() const override { return RowsAffected(); }

    // The fields, in declared order.
    TCustomDAConnection* FConnection = nullptr;
    TDATransaction* FTransaction = nullptr;
    std::unique_ptr<core::StringList> FSQL;
    std::unique_ptr<TDAParams> FParams;
    bool FParamCheck = true;
    std::unique_ptr<TMacros> FMacros;
    bool FDebug = false;
    bool FChangeCursor = true;
    bool FAutoCommit = true;
    TCRCommand* FICommand = nullptr;
    TCustomDADataSet* FDataSet = nullptr;
    bool FDesignCreate = false;
    bool FNonBlocking = false;
    bool FLockDebug = false;
    bool FLockAssembleSQL = false;
    bool FLockMacros = false;
    bool FLockScanParams = false;
    String FStoredProcName;
    bool FStoredProcIsQuery = false;
    int64_t FLastInsertId = 0;

private:
    // The Execute calls under way, marked by the destructor: a handler of a loss may free this
    // command (the connection's own, with the connection).
    ListenerWalk* m_executions = nullptr;

    void SQLChanging();
    void SQLChanged();
    // SetICommand's settings of a command, owned or not.
    void InstallICommand();
    // AssembleSQL step 1: a command of the used connection's class, made when missing.
    void CheckICommand();
    // The command's SQL from the component's text.
    void SetCommandSQL();
    // Puts Text into SQL without assembling it.
    void SetSQLLocked(StringView Text);
    bool MonitorDue() const;
    // Execute's statement, its use of the connection begun.
    void RunStatement(int Iters);
    void WriteParamData(core::Stream& Out) const;
    void ReadParamData(core::Stream& Bytes);

    std::unique_ptr<TCRCommand> FOwnedICommand;
    TCRCommandClass FICommandClass = nullptr;  // the class FICommand was made of
    TSQLParserClass m_macrosLexer = nullptr;   // the lexer of the macros' last scan
    // The lexer of the commands of a class, once asked (a command is made to ask).
    mutable TCRCommandClass m_lexerCommandClass = nullptr;
    mutable TSQLParserClass m_lexerOfCommandClass = nullptr;
    // An execution holds a use of the connection until its after-execute event.
    bool m_inExecution = false;
    // Called by the after-execute event of a statement that ran, before anything else it calls
    // (TDBAccessUtils::SetStatementRanHook).
    std::function<void()> m_statementRan;
    // Set while Prepare runs: the use it took, which a command freed meanwhile gives back.
    bool m_preparing = false;
    // The text before the change under way, and a refused change's text being put back.
    String m_sqlBefore;
    bool m_puttingBackSQL = false;
    // While WriteParams runs, the connection's default parameter size is read once, at its first
    // use; other callers ask the connection each time.
    bool m_writingParams = false;
    std::optional<int> m_paramSizeDefault;
    UsedConnectionRegistration m_registration;

public:
    // Held across a call whose handlers may free this command: the frame leaves it alone once it went.
    using Lifeline = OwnerLifeline<TCustomDASQL, &TCustomDASQL::m_executions>;
};

} // namespace data
