// The SQL dataset: an in-memory dataset whose records come from a provider record set that runs the
// statement of its internal SQL command. Every server operation is bracketed by a counted use of the
// connection (BeginConnection / EndConnection), so that a connection in disconnected mode is open
// exactly while the dataset needs it; open, refresh, execute and apply register on the connection's
// failover stack and run again after a lost connection is restored. It rewrites its statement (WHERE,
// ORDER BY, filter SQL) through six text hooks that a provider's dataset class implements. The
// internal command, the options and the update statement lists are made on first use: a constructor
// reaches only its own class's factories, never a provider's.
#pragma once

#include "data/access/provider/crcursor.h"
#include "data/access/provider/crrecordset.h"
#include "data/access/components/daconnection.h"
#include "data/access/components/damasterdetail.h"
#include "data/access/components/daparams.h"
#include "data/access/components/dasearch.h"
#include "data/access/components/dasql.h"
#include "data/access/components/macros.h"
#include "data/access/components/sqlmonitor.h"
#include "data/storage/memds.h"

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace data {

class TDADataSetOptions;
class TDADetailDataLink;
class TDADataSetService;
class TCustomDAUpdateSQL;
class TDataSource;
class TWin32Timer;

enum TStatementType {
    stQuery,
    stInsert,
    stUpdate,
    stDelete,
    stLock,
    stRefresh,
    stCustom,
    stRefreshQuick,
    stRefreshCheckDeleted,
    stBatchUpdate,
};
using TStatementTypes = TEnumSet<TStatementType>;
using TFieldArray = std::vector<TField*>;
inline constexpr int StatementTypeCount = int(stBatchUpdate) + 1;

enum TRefreshOption { roAfterInsert, roAfterUpdate, roBeforeEdit };
using TRefreshOptions = TEnumSet<TRefreshOption>;

enum TLockMode { lmNone, lmPessimistic, lmOptimistic };

struct TQuickOpenInfo {
    bool OldActive = false;
    bool OldDebug = false;
    bool OldFetchAll = false;
    int32_t OldFetchRows = 0;
};

class TCustomDADataSet;
using TBeforeFetchEvent = THandler<void(TCustomDADataSet& DataSet, bool& Cancel)>;
using TAfterFetchEvent = THandler<void(TCustomDADataSet& DataSet)>;
// Params: the update statement's parameters; null in AfterUpdateExecute when a handler of the
// statement freed the command that held them.
using TUpdateExecuteEvent = THandler<void(TDataSet& Sender, TStatementTypes StatementTypes, TDAParams* Params)>;

// The error of a refresh (or a quick refresh) whose connection a handler freed.
extern const core::Char RefreshConnectionFreed[];

// The statement type an update kind runs; an assertion failure for any other kind.
TStatementType UpdateKindToStatementType(TUpdateKind UpdateKind);

// Unit switches of the datasets, off at start-up. KeepBaseSQLOnSQLChange: a change of a dataset's SQL
// keeps the base SQL saved before it. RefreshWhereOnBaseSQL: a refresh text beginning with "WHERE" adds
// its condition to the dataset's base SQL rather than to its final SQL. Set them at start-up only.
extern bool KeepBaseSQLOnSQLChange;
extern bool RefreshWhereOnBaseSQL;

// The SQL information of datasets that have no provider command; null outside the unit's life.
TSQLInfo* NeutralSQLInfo();

// The unit's start-up and end: the switches off and the provider-neutral SQL information made; the
// end frees it.
void InitDADataSetUnit();
void DoneDADataSetUnit();

class TCustomDADataSet : public TMemDataSet, public IDAConnectionDataSet, public IMacrosOwner, public IDAMonitoredSQL {
public:
    explicit TCustomDADataSet(core::Component* Owner = nullptr);
    ~TCustomDADataSet() override;

    // ---- overrides of the platform dataset and the in-memory dataset ----
    void AssignTo(core::Persistent& Dest) const override;
    void Loaded() override;
    void SetActive(bool Value) override;
    void Resync(TResyncModes Mode) override;
    bool CanModify() const override;
    TDataSource* DataSource() const override;
    int RecordCount() const override;
    void SetFiltered(bool Value) override;
    std::unique_ptr<core::Stream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
    void CreateData() override;
    void SetData(std::unique_ptr<TData> Value) override;
    // The SQL dataset's service: updating table, key and data fields, the SQL generator.
    TDataSetServiceClass GetDataSetServiceClass() const override;
    void SetDataSetService(std::unique_ptr<TDataSetService> Value) override;
    void ReopenData() override;
    const TDataTypesMap& GetDataTypesMapClass() const override;
    void ApplyDefaultValues() override;
    void Prepare() override;
    void UnPrepare() override;
    // Cached updates through the updater; "Connection is not defined" without a connection.
    void ApplyUpdates() override;
    // Each transaction of the connection that ended out of sight settles what it carried.
    bool SettleUnseenEnds() override;
    // "ParamData", "MacroData", "CommandStoredProcName" and "StoredProcIsQuery".
    std::vector<ui::BinaryProperty> BinaryProperties();

    // ---- added virtual operations, in slot order ----
    virtual void CreateCommand();
    virtual std::unique_ptr<TDADataSetOptions> CreateOptions();
    virtual TCustomDAConnection* UsedConnection() const;
    virtual void CheckConnection() { BeginConnection(false); }
    // Counted: one use of the server connection that EndConnection gives back; otherwise the
    // connection is only connected.
    virtual void BeginConnection(bool Counted = true);
    // False: a handler of the implicit transaction's close that the use's end brings freed this
    // dataset or its connection; the caller touches neither any more.
    virtual bool EndConnection();
    // A dataset without a connection of its own registers with the one it uses (BeginConnection).
    void RegisterWithUsedConnection(TCustomDAConnection& Connection);
    virtual void Disconnect(bool NeedClose = true);
    virtual void ConnectChange(core::Object* Sender, bool Connecting);
    virtual TDATransaction* GetTransaction() const { return FTransaction; }
    virtual void SetTransaction(TDATransaction* Value);
    virtual TDATransaction* UsedTransaction() const;
    virtual TDATransaction* UsedUpdateTransaction() const;
    virtual void SetKeyFields(StringView Value);
    virtual void SetUpdatingTable(StringView Value);
    virtual void BeforeOpenCursor(bool InfoQuery) {}
    virtual void AfterOpenCursor(bool InfoQuery) {}
    virtual TCRCursor* GetCursor() const;
    virtual void SetCursor(TCRCursor* Value);
    virtual void RefreshQuick(bool CheckDeleted);
    virtual void InternalExecute();
    virtual void SetRefreshOptions(TRefreshOptions Value) { FRefreshOptions = Value; }
    virtual bool GetFetchAll() const { return FFetchAll; }
    virtual void SetFetchAll(bool Value);
    virtual bool CanRunWithoutSQL() const { return false; }
    virtual void BeforeExecute() {}
    virtual void QuickOpen(TQuickOpenInfo& Info, bool Refresh = false);
    virtual void Restore(const TQuickOpenInfo& Info, bool RestoreActive = true);
    virtual void SetReadOnly(bool Value);
    virtual TStatementTypes GetUpdateSQLStatementTypes() const;
    virtual void SetFilterSQL(StringView Value);
    virtual bool CanRefreshField(TField* Field) const { return true; }
    virtual void AssignFieldValue(TDAParam* Param, TField* Field, bool Old);
    virtual void AssignFieldDescValue(TDAParam* Param, TFieldDesc* FieldDesc);
    virtual bool AssignParamObject(TDAParam* Param, TSharedObject* Value);
    virtual void ScanMacros();
    virtual void DoAfterExecute(bool Result);
    virtual void DoBeforeFetch(bool& Cancel);
    template <class Call> bool CallRecordSetHandler(Call&& Handler);
    virtual void DoAfterFetch();
    virtual bool GetIsQuery() const;
    virtual bool AssignedBeforeUpdateExecute() const { return bool(BeforeUpdateExecute); }
    virtual void DoBeforeUpdateExecute(TDataSet& Sender, TStatementTypes StatementTypes, TDAParams* Params);
    virtual bool AssignedAfterUpdateExecute() const { return bool(AfterUpdateExecute); }
    virtual void DoAfterUpdateExecute(TDataSet& Sender, TStatementTypes StatementTypes, TDAParams* Params);
    // The SQL text hooks: a provider's class rewrites statements of its dialect; the base gives an
    // empty text, which the callers take as "not supported".
    virtual void SQLGetFrom(StringView SQL, String& Text);
    virtual void SQLAddWhere(StringView SQL, StringView Condition, String& Text);
    virtual void SQLDeleteWhere(StringView SQL, String& Text);
    virtual void SQLGetWhere(StringView SQL, String& Text);
    virtual void SQLSetOrderBy(StringView SQL, StringView Fields, String& Text);
    virtual void SQLGetOrderBy(StringView SQL, String& Text);
    virtual String GetFinalSQL();
    virtual void Execute();
    bool Fetched() const override;
    virtual void Lock();
    virtual int GetDataType(StringView FieldName);
    virtual TFieldDesc* GetFieldDesc(int FieldNo);
    using TMemDataSet::GetFieldDesc;

    // ---- provider support ----
    // Every "?" outside literals, quoted names and comments becomes ":1", ":2", ...; with ResultSet a
    // new dataset of the connection runs it and is handed back, otherwise the updater's own one.
    int PSExecuteStatement(StringView ASQL, TParams* AParams, std::unique_ptr<TDataSet>* ResultSet = nullptr) override;
    String PSGetKeyFields() override;
    String PSGetQuoteChar() override { return u"\""; }
    String PSGetTableName() override;
    void PSSetCommandText(StringView CommandText) override;
    void PSEndTransaction(bool Commit) override;
    void PSExecute() override { Execute(); }
    std::unique_ptr<TIndexDef> PSGetDefaultOrder() override;
    TParams* PSGetParams() override { return &Params(); }
    bool PSInTransaction() override;
    bool PSIsSQLBased() override { return true; }
    bool PSIsSQLSupported() override { return true; }
    void PSReset() override;
    void PSSetParams(TParams* AParams) override;
    void PSStartTransaction() override;
    // OnUpdateRecord, then the dataset's own update text of the kind filled from Delta's fields;
    // false when neither applies the change.
    bool PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) override;

    // ---- key search and field queries ----
    // The fields that identify the current record and their values (an array for several); without
    // key fields the comparable data fields stand for them.
    void GetCurrentKeys(TFieldArray& KeyFields, Variant& Values);
    // EDatabaseError "Key fields required to call FindKey or FindNearest"; missing values search for
    // Unassigned, extra ones are ignored.
    bool FindKey(const std::vector<TVarRec>& KeyValues);
    bool FindNearest(const std::vector<TVarRec>& KeyValues);
    // To DataSet's current record by its key fields; the first record when it is not found.
    void GotoCurrent(TCustomDADataSet* DataSet);
    TField* GetField(TFieldDesc* FieldDesc);
    // Exception "Field %s not found".
    TFieldDesc* GetFieldDesc(StringView FieldName);
    int GetFieldPrecision(StringView FieldName);
    int GetFieldScale(StringView FieldName);
    // The value object of the current record; EDatabaseError "Field is not BLOB" for a type without.
    TSharedObject* GetFieldObject(StringView FieldName);
    TSharedObject* GetFieldObject(TField* Field);
    TSharedObject* GetFieldObject(TFieldDesc* FieldDesc);

    // ---- operations ----
    void ExecSQL() { Execute(); }
    bool Executing() const;
    bool Fetching() const;
    bool FetchingAll() const;
    // RefreshRecord and Cancel end the record's edit: refused from a handler of a change of this
    // dataset being sent once a statement of it ran, as its post would then end aborted with that
    // statement in the table. Before it ran, they end the post with nothing written.
    void RefreshRecord();
    void Cancel() override;
    // Refused while the lock is being taken, or held by a change of the record being performed (or
    // one sent in the lock's transaction): ended there, it would take back the change that then
    // reports itself done. That change, or the lock's step, ends it on every way out.
    void UnLock();
    // The current statement with Condition added to its WHERE clause; BaseSQL keeps the text from
    // before the first change. Exception "Operation is not supported by the database" when the
    // dataset class cannot rewrite SQL.
    void AddWhere(StringView Condition);
    void DeleteWhere();
    void SetOrderBy(StringView Fields);
    String GetOrderBy();
    void SaveSQL();
    void RestoreSQL();
    bool SQLSaved() const { return !FBaseSQL.empty(); }
    void CreateProcCall(StringView Name, bool NeedDescribe = false, bool IsQuery = false);
    TDAParam* FindParam(StringView Value) const { return Params().FindParam(Value); }
    // EDatabaseError "Parameter '%s' not found".
    TDAParam* ParamByName(StringView Value) const { return Params().ParamByName(Value); }
    TMacro* FindMacro(StringView Value) const { return Macros().FindMacro(Value); }
    TMacro* MacroByName(StringView Value) const { return Macros().MacroByName(Value); }
    int64_t GetLastInsertId() const { return FLastInsertId; }
    // The provider objects, for the options, the service and the updater.
    TCRRecordSet* GetIRecordSet() const override { return FIRecordSet; }
    TCRCommand* GetICommand() const { return FICommand; }
    // The internal command, made on first use with CreateCommand.
    TCustomDASQL* Command() const;
    TCRTablesInfo* GetTablesInfo() const;
    TSQLInfo* GetSQLInfo() const;

    // ---- properties ----
    TCustomDAConnection* Connection() const { return FConnection; }
    void SetConnection(TCustomDAConnection* Value);
    TDATransaction* Transaction() const { return GetTransaction(); }
    TDATransaction* UpdateTransaction() const { return FUpdateTransaction; }
    void SetUpdateTransaction(TDATransaction* Value);
    core::StringList& SQL() const { return Command()->SQL(); }
    void SetSQL(const core::Strings& Value) { Command()->SetSQL(Value); }
    core::StringList& SQLInsert() const { return UpdateSQL(stInsert); }
    core::StringList& SQLUpdate() const { return UpdateSQL(stUpdate); }
    core::StringList& SQLDelete() const { return UpdateSQL(stDelete); }
    core::StringList& SQLLock() const { return UpdateSQL(stLock); }
    core::StringList& SQLRefresh() const { return UpdateSQL(stRefresh); }
    // The list of a statement type; an assertion failure for a type without one.
    core::StringList& UpdateSQL(TStatementType StatementType) const;
    // Null for a type without a list. The lists are made on first use, one for each type that
    // GetUpdateSQLStatementTypes names.
    core::StringList* FindUpdateSQL(TStatementType StatementType) const;
    void SetUpdateSQL(TStatementType StatementType, const core::Strings& Value);
    bool ParamCheck() const { return Command()->ParamCheck(); }
    void SetParamCheck(bool Value) { Command()->SetParamCheck(Value); }
    TDAParams& Params() const { return Command()->Params(); }
    void SetParams(const TDAParams& Value) { Command()->SetParams(Value); }
    int ParamCount() const { return Params().Count(); }
    TMacros& Macros() const { return Command()->Macros(); }
    void SetMacros(const TMacros& Value) { Command()->SetMacros(Value); }
    int MacroCount() const { return Macros().Count(); }
    int32_t FetchRows() const { return FFetchRows; }
    // EDatabaseError "FetchRows must be 1..10000"; only while inactive.
    void SetFetchRows(int32_t Value);
    bool Debug() const override { return FDebug; }
    void SetDebug(bool Value) { FDebug = Value; }
    const String& MasterFields() const { return FMasterFields; }
    const String& DetailFields() const { return FDetailFields; }
    bool UniDirectional() const { return FUniDirectional; }
    void SetUniDirectional(bool Value);
    bool ReadOnly() const { return FReadOnly; }
    bool AutoCommit() const { return FAutoCommit; }
    void SetAutoCommit(bool Value);
    int32_t RowsAffected() const { return FRowsAffected; }
    bool IsQuery() const override { return GetIsQuery(); }
    TRefreshOptions RefreshOptions() const { return FRefreshOptions; }
    // Made on first use with CreateOptions.
    TDADataSetOptions& Options() const;
    void SetOptions(const TDADataSetOptions& Value);
    String BaseSQL() const;
    String FinalSQL() { return GetFinalSQL(); }
    const String& FilterSQL() const { return FFilterSQL; }
    const String& KeyFields() const { return FKeyFields; }
    const String& UpdatingTable() const { return FUpdatingTable; }
    bool Disconnected() const { return FDisconnected; }
    void SetDisconnected(bool Value) { FDisconnected = Value; }
    TLockMode LockMode() const { return FLockMode; }
    void SetLockMode(TLockMode Value) { FLockMode = Value; }
    bool DMLRefresh() const { return FDMLRefresh; }
    void SetDMLRefresh(bool Value) { FDMLRefresh = Value; }
    TCustomDAUpdateSQL* UpdateObject() const { return FUpdateObject; }
    // Checks Value's objects against this dataset and takes it over from another dataset.
    void SetUpdateObject(TCustomDAUpdateSQL* Value);
    bool NonBlocking() const { return FNonBlocking; }
    bool LockDebug() const { return FLockDebug; }
    void SetLockDebug(bool Value) { FLockDebug = Value; }
    bool FetchAll() const override { return GetFetchAll(); }
    bool IsActive() const override { return Active(); }
    bool Prepared() const override { return TMemDataSet::Prepared(); }

    TAfterExecuteEvent AfterExecute{"a dataset's AfterExecute"};
    TBeforeFetchEvent BeforeFetch{"BeforeFetch"};
    TAfterFetchEvent AfterFetch{"AfterFetch"};
    TUpdateExecuteEvent BeforeUpdateExecute{"BeforeUpdateExecute"};
    TUpdateExecuteEvent AfterUpdateExecute{"AfterUpdateExecute"};

protected:
    void Notification(core::Component* AComponent, core::Operation Operation) override;
    // ---- hooks on the dataset base ----
    void OpenStore() override;
    void CloseStore() override;
    void StartCursor(bool InfoQuery) override;
    void StopCursor() override;
    void InitStoreFieldDefs() override;
    void RefreshStore() override;
    void RunRefresh(const std::function<void()>& Refresh) override;
    void HandleAfterOpen() override;
    void HandleNewRecord() override;
    void BeginRecordEdit() override;
    void BeginRecordInsert() override;
    void CheckRecordAdd() const override;
    void CancelRecordEdit() override;
    void PostRecordEdit() override;
    void DeleteCurrentRecord() override;
    // Post, Delete, DeferredPost and an added record (AppendRecord, InsertRecord) outside cached
    // updates. A change whose statements ran and stay where they ran, whose handler or refresh after
    // them then failed, ends as one that succeeded (the record posted, deferred-posted, added or
    // removed), and that failure still reaches the caller. A post of several statements cut short in
    // a transaction it does not end leaves the record refused to a second post until that
    // transaction is rolled back; after a commit, the record is to be cancelled and the data
    // refreshed. A cancel of the record, a new edit, or a close or refresh of the data ends that
    // refusal. While a change of the
    // record is being sent, a handler's post, delete or added record of this dataset is refused.
    void RunRecordChange(const std::function<void()>& Change) override;
    void DoAfterScroll() override;
    void MoveToLast() override;

    // ---- the interfaces of the connection, the macros and the monitor ----
    void DetachConnection() override { SetConnection(nullptr); }
    void MacrosChanged(TMacros& Macros, TMacro* Macro) override;
    bool IsDataSet() const override { return true; }
    core::Component* GetMonitoredConnection() const override { return UsedConnection(); }
    int32_t GetRowsAffected() const override { return FRowsAffected; }

    // ---- provider objects ----
    void FreeIRecordSet();
    void CheckIRecordSet();
    void SetCommand(std::unique_ptr<TCustomDASQL> Value);
    void FreeCommand();
    // The provider command's auto-commit and after-execute event are the dataset's (SetData step 5).
    void HookICommand();
    void ChangeSQLKeepBase(StringView Text);
    // The internal command's SQL changed: what was prepared or opened for the old text goes. False
    // when a close handler opened the dataset again on the old statement: the text is refused.
    bool CommandSQLChanged(bool AssemblingLocked);
    // Raises Exception "Operation is not supported by the database" for an empty rewrite.
    static void CheckRewritten(const String& Text);
    // The record set callbacks.
    void DoAfterExecFetch(bool Result);
    void DoAfterFetchAll(bool Result);
    void DoDataChanged() {}
    void DoFieldsChanged();
    // The keys of the current record for relocating it after a refresh; empty without key fields.
    void GetCurrentKeys(String& KeyFieldNames, Variant& Values);
    // The master/detail link's part of an open; nothing without a master.
    void SetMasterParams();
    bool MonitorDue() const;
    // Runs Body, then gives back a held connection use, also when Body fails; false as EndConnection.
    bool EndConnectionAfter(bool Held, const std::function<void()>& Body);
    // Runs Step (the start of an edit or insert) with a connection use for the record when Hold; the
    // use stays until the record is posted, cancelled or deleted or the cursor closes, and a failed
    // Step gives it back.
    void BeginRecordUse(bool Hold, const std::function<void()>& Step);
    // Gives back the record's use, when one is held.
    void EndRecordUse();
    // Provider command property Prop; unassigned without a command.
    core::Variant CommandProp(int Prop) const;
    // The cursor closed: the updater's own datasets let go of their prepared statements.
    void UnPrepareUpdater();
    // The cursor closes: the updater's lock ends. False as TDADataSetUpdater::UnlockOnClose.
    bool UnlockOnClose();
    // The updater's refresh of the current record: the number of rows the server returned for it.
    virtual int PerformRefreshRecord();
    // Raises Refusal (of a call that would post, end or take back the record) while a change of this
    // dataset's record is being sent outside an apply (FSendingChange); with OnceRan, only once a
    // statement of it ran (FSentChangeRan).
    void CheckNoChangeSent(const core::Char* Refusal, bool OnceRan = false) const;

    // The fields, in declared order.
    TCustomDAConnection* FConnection = nullptr;
    TDATransaction* FTransaction = nullptr;
    TDATransaction* FUpdateTransaction = nullptr;
    TDAParams* FParams = nullptr;
    TMacros* FMacros = nullptr;
    int32_t FFetchRows = 25;
    std::unique_ptr<TDADetailDataLink> FDataLink;
    bool FDebug = false;
    bool FReadOnly = false;
    bool FUniDirectional = false;
    bool FAutoCommit = true;
    TCustomDAUpdateSQL* FUpdateObject = nullptr;
    TRefreshOptions FRefreshOptions;
    std::unique_ptr<TDADataSetOptions> FOptions;
    String FBaseSQL;
    // Owned as a component of this dataset; made by the master/detail link when a delay is set.
    TWin32Timer* FDetailRefreshTimer = nullptr;
    TLocalMDLinks FLocalMDLinks;
    TLockMode FLockMode = lmNone;
    String FKeyFields;
    bool FDMLRefresh = false;
    TLocateExOptions FFindKeyOptions;
    bool FDisconnected = false;
    String FOldKeyFields;
    String FOldTableName;
    int32_t FRowsAffected = -1;
    TCRRecordSet* FIRecordSet = nullptr;  // the store (FData)
    TCRCommand* FICommand = nullptr;      // the record set's command
    TCRRecordSetClass FIRecordSetClass = nullptr;  // the class FIRecordSet was made of
    std::unique_ptr<TCustomDASQL> FCommand;
    // The service the in-memory dataset owns, when it is of this layer's class.
    TDADataSetService* FDADataSetService = nullptr;
    String FFilterSQL;
    String FUpdatingTable;
    String FMasterFields;
    String FDetailFields;
    bool FDesignCreate = false;
    bool FNonBlocking = false;
    bool FLockDebug = false;
    std::array<std::unique_ptr<core::StringList>, StatementTypeCount> FUpdateSQL;
    int32_t FRecordCount = 0;
    int64_t FLastInsertId = 0;
    // Where a running change of the record (RunRecordChange) keeps a failure that came after its
    // statements ran.
    std::exception_ptr* FChangeFailure = nullptr;
    // Changes of the record being sent outside an apply (the updater's PerformAppend, PerformUpdate,
    // PerformDelete). A post, delete or added record of this dataset is refused meanwhile
    // (ChangeBeingSent): the record being sent is still in its edit, and a second post would write it
    // again.
    int FSendingChange = 0;
    // A statement of the change being sent ran: ending the record's edit then (RefreshRecord, Cancel)
    // would end its post aborted, with what ran in the table.
    bool FSentChangeRan = false;
    // The record being sent as the change's statement left it (marked as FSentChangeRan becomes
    // true; read only while it is).
    RecordMark FSendingMark;
    // The start of the transaction that holds part of a post of the record being edited, cut short.
    TUpdateCarrierRef FPostCutShort;
    bool FFetchAll = false;
    bool FFetchCanceled = false;
    bool FStreamedOpen = false;

private:
    // The provider may start and end the update transaction: auto-commit is on here and at the
    // connection.
    bool ProviderOwnsTransaction() const;
    // A transaction reference with its free notification.
    void SetTransactionRef(TDATransaction*& Field, TDATransaction* Value);
    // The tables the SQL names, read before the service resolves the updating table.
    void FillTablesInfo();
    void ClearTablesInfo();
    // The server-side record count, when the options ask for one.
    int32_t ServerRecordCount();
    // Settles the cached changes whose transaction's fate is known (TCustomDAConnection::
    // SettleUpdates); true when records changed. Only the store's records change: a record being
    // edited or inserted keeps what was typed.
    bool SettleUpdates();
    // Shows again the records a settle changed, once the transaction's end is done: the data events
    // run the application's handlers (through the transaction's handler door).
    void ShowSettled();

    friend class TDADataSetOptions;
    friend class TCustomDAConnection;
    friend class TDATransaction;
    friend class TCustomDASQL;
    friend class TDADataSetUpdater;
    friend class TDBAccessUtils;

    // The connection use taken by Prepare is held until UnPrepare.
    bool m_prepareUse = false;
    // The connection use taken by StartCursor is still held (records remain to be fetched).
    bool m_openUse = false;
    // The connection use taken by Execute is still held (until the provider's after-execute event).
    bool m_execUse = false;
    // Called by the after-execute event of a statement that ran, before anything else it calls
    // (TDBAccessUtils::SetStatementRanHook).
    std::function<void()> m_statementRan;
    // The connection use OpenStore takes is held (while the store opens).
    bool m_storeUse = false;
    // The updater asked for a connection use while the current record is edited or inserted.
    bool m_recordUse = false;
    // The update statement lists exist (FindUpdateSQL makes them).
    bool m_updateSQLMade = false;
    UsedConnectionRegistration m_registration;

    // Master/detail
public:
    TDataSource* MasterSource() const { return DataSource(); }
    // EDatabaseError "Circular datalinks are not allowed" for a source that leads back here; the
    // master source stays as it was.
    void SetMasterSource(TDataSource* Value);
    void SetMasterFields(StringView Value);
    void SetDetailFields(StringView Value);
    // A master source and both field lists are set.
    bool MasterDetailLinked() const;
    void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) override;
    // The master's values into Params (server mode) or into the local links (local mode); true when
    // the detail must be read again.
    bool SetMasterParams(TDAParams& Params);
    // The local-mode record filter of the store.
    bool MDFilter(void* RecBuf);
    // Makes the delayed-refresh timer once (stopped until a master change starts it).
    void CreateDetailRefreshTimer();
    // The timer's interval (a negative delay is none).
    void SetDetailRefreshDelay(int32_t Milliseconds);
    // The local filter goes to the record set or away from it, and the statement is assembled again
    // with or without its condition.
    void LocalMasterDetailChanged();
    // MDFilter in local mode, none in server mode: the record set's master/detail filter.
    TFilterFunc MDFilterFunc();
    // Reads the detail again for the master's current record: the statement runs again (server
    // mode) or the store filters again (local mode).
    void RefreshDetail(core::Object* Sender);

protected:
    // Close, unprepare, assemble the statement with or without its master/detail condition, and open
    // again when it was open.
    void MasterDetailChanged();
    // No delayed refresh stays pending (StopCursor).
    void StopDetailRefreshTimer();
    // The local links for the master's current record and the store filtered by them, when a local
    // master is open (OpenStore).
    void ApplyLocalMasterFilter();
    // The reaction to a master move or change: a refresh at once, or DetailDelay after the last one.
    void MasterRecordChanged();
    // The server-mode condition added to Text (GetFinalSQL); Exception "Operation is not supported by
    // the database" when the dataset class cannot add it.
    void AddMasterDetailCondition(String& Text);
    // The master's link values into a new record (HandleNewRecord).
    void SetNewRecordMasterValues();
    // A posted record whose link values left the master's leaves the store (PostRecordEdit); with
    // cached updates an assertion failure, the record kept.
    void RemovePostedRecordOffMaster();

private:
    friend class TDADetailDataLink;

    // MasterFields or DetailFields := Value, and the link changed when it was or is now defined.
    void SetLinkFields(String& Fields, StringView Value);
    // The master dataset when it is open, else none.
    TDataSet* ActiveMaster() const;
    // SetMasterParams in local mode: "Field %s not found" for a pair without a store descriptor.
    bool SetLocalMasterLinks();
    // The store filters its rows again and they are shown from the first. A handler of the filter, of
    // a row's calculation or of the rows shown may free this dataset: nothing of it is read after.
    void ShowFilteredAgain(const Lifeline& Alive);
};

} // namespace data
