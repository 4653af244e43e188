// The utility accessors: classes of static functions, never instantiated, through which scripts,
// dumps, providers and design-time code reach protected members of the connection, SQL command,
// transaction, data source, parameter, macro and script classes without those members becoming
// public. Each takes the object first and reads a field, sets one or calls one operation; none adds
// behaviour beyond the checks noted. Functions of one name for several classes are overloads; those
// that take a component accept an SQL command or a dataset (Open a dataset only) and fail with an
// assertion whose text is the object's class name for anything else.
#pragma once

#include "data/access/components/connectdialog.h"
#include "data/access/components/daconnection.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/dadatasetoptions.h"
#include "data/access/components/dametadata.h"
#include "data/access/components/daparams.h"
#include "data/access/components/dascript.h"
#include "data/access/components/daservice.h"
#include "data/access/components/dasql.h"
#include "data/access/components/datransaction.h"
#include "data/access/components/daupdatesql.h"
#include "data/access/components/macros.h"

#include <functional>

namespace data {

class TDADataSetUpdater;

class TDBAccessUtils {
public:
    TDBAccessUtils() = delete;

    // ---- design-time flag ----
    static void SetDesignCreate(TDATransaction* Obj, bool Value) { Obj->FDesignCreate = Value; }
    static bool GetDesignCreate(const TDATransaction* Obj) { return Obj->FDesignCreate; }
    static void SetDesignCreate(TCustomDASQL* Obj, bool Value) { Obj->FDesignCreate = Value; }
    static bool GetDesignCreate(const TCustomDASQL* Obj) { return Obj->FDesignCreate; }
    static void SetDesignCreate(TCustomDADataSet* Obj, bool Value) { Obj->FDesignCreate = Value; }
    static bool GetDesignCreate(const TCustomDADataSet* Obj) { return Obj->FDesignCreate; }
    static void SetDesignCreate(TCRDataSource* Obj, bool Value) { Obj->FDesignCreate = Value; }
    static bool GetDesignCreate(const TCRDataSource* Obj) { return Obj->FDesignCreate; }
    static void SetDesignCreate(TCustomDAUpdateSQL* Obj, bool Value) { Obj->FDesignCreate = Value; }
    static bool GetDesignCreate(const TCustomDAUpdateSQL* Obj) { return Obj->FDesignCreate; }
    static void SetDesignCreate(TDAMetaData* Obj, bool Value) { Obj->FDesignCreate = Value; }
    static bool GetDesignCreate(const TDAMetaData* Obj) { return Obj->FDesignCreate; }

    // ---- parameters ----
    static bool IsObjectDataType(const TDAParam* Obj, TFieldType DataType) { return Obj->IsObjectDataType(DataType); }
    static bool GetNational(const TDAParam* Obj) { return Obj->National(); }
    static TCRCursor* GetAsCursor(TDAParam* Obj) { return Obj->GetAsCursor(); }

    // ---- connection ----
    static void SetLockLoginPrompt(TCustomDAConnection* Obj, bool Value) { Obj->FLockLoginPrompt = Value; }
    static std::unique_ptr<TCRRecordSet> CreateIRecordSet(TCustomDAConnection* Obj) { return Obj->CreateIRecordSet(); }
    static TCRConnection* GetIConnection(const TCustomDAConnection* Obj) { return Obj->FIConnection; }
    static void CreateIConnection(TCustomDAConnection* Obj) { Obj->CreateIConnection(); }
    static void InternalConnect(TCustomDAConnection* Obj);
    static void InternalDisconnect(TCustomDAConnection* Obj);
    static bool DisconnectTransaction(TCustomDAConnection* Obj) { return Obj->DisconnectTransaction(); }
    static void SuppressAutoCommit(TCustomDAConnection* Obj) { Obj->SuppressAutoCommit(); }
    static void RestoreAutoCommit(TCustomDAConnection* Obj) { Obj->RestoreAutoCommit(); }
    static bool IsMultipleTransactionsSupported(const TCustomDAConnection* Obj)
    {
        return Obj->IsMultipleTransactionsSupported();
    }
    static TDATransaction* UsedTransaction(const TCustomDAConnection* Obj) { return Obj->UsedTransaction(); }
    static TDATransaction* GetDefaultTransaction(const TCustomDAConnection* Obj) { return Obj->GetDefaultTransaction(); }
    static void SetDefaultTransaction(TCustomDAConnection* Obj, TDATransaction* Value)
    {
        Obj->SetDefaultTransaction(Value);
    }
    static TDATransaction* GetFDefaultTransaction(const TCustomDAConnection* Obj) { return Obj->FDefaultTransaction; }
    static bool GetAutoCommit(const TCustomDAConnection* Obj) { return Obj->FAutoCommit; }
    static const TCustomDASQLMonitorClass& SQLMonitorClass(const TCustomDAConnection* Obj)
    {
        return Obj->SQLMonitorClass();
    }
    static TConnectDialogClass ConnectDialogClass(const TCustomDAConnection* Obj) { return Obj->ConnectDialogClass(); }
    static const std::vector<IDAConnectionSQL*>& GetSQLs(const TCustomDAConnection* Obj) { return Obj->FSQLs; }
    static void RegisterClient(TCustomDAConnection* Obj, core::Object* Client, TConnectChangeEvent Event = {})
    {
        Obj->RegisterClient(Client, std::move(Event));
    }
    static void UnRegisterClient(TCustomDAConnection* Obj, core::Object* Client) { Obj->UnRegisterClient(Client); }
    static TCustomDASQL* GetCommand(const TCustomDAConnection* Obj) { return Obj->FCommand.get(); }
    static bool GetStreamedConnected(const TCustomDAConnection* Obj) { return Obj->FStreamedConnected; }
    static void Loaded(TCustomDAConnection* Obj) { Obj->Loaded(); }
    // The options' owner, the connection.
    static TCustomDAConnection* FOwner(const TDAConnectionOptions* Obj)
    {
        return dynamic_cast<TCustomDAConnection*>(Obj->Owner());
    }

    // ---- dataset ----
    static void CheckConnection(TCustomDADataSet* Obj) { Obj->CheckConnection(); }
    static TCustomDAConnection* UsedConnection(const TCustomDADataSet* Obj) { return Obj->UsedConnection(); }
    static bool GetAutoCommit(const TCustomDADataSet* Obj) { return Obj->AutoCommit(); }
    static TDATransaction* UsedTransaction(const TCustomDADataSet* Obj) { return Obj->UsedTransaction(); }
    static TDATransaction* GetTransaction(const TCustomDADataSet* Obj) { return Obj->GetTransaction(); }
    static void SetTransaction(TCustomDADataSet* Obj, TDATransaction* Value) { Obj->SetTransaction(Value); }
    static TDATransaction* GetFTransaction(const TCustomDADataSet* Obj) { return Obj->TCustomDADataSet::GetTransaction(); }
    static const String& GetUpdatingTable(const TCustomDADataSet* Obj) { return Obj->UpdatingTable(); }
    static void SetUpdatingTable(TCustomDADataSet* Obj, StringView Value) { Obj->SetUpdatingTable(Value); }
    static TCRRecordSet* GetIRecordSet(const TCustomDADataSet* Obj) { return Obj->GetIRecordSet(); }
    static TCRCommand* GetICommand(const TCustomDADataSet* Obj) { return Obj->GetICommand(); }
    static void CreateProcCall(TCustomDADataSet* Obj, StringView Name, bool NeedDescribe, bool IsQuery = false)
    {
        Obj->CreateProcCall(Name, NeedDescribe, IsQuery);
    }
    static TCRCursor* GetCursor(const TCustomDADataSet* Obj) { return Obj->GetCursor(); }
    static void SetCursor(TCustomDADataSet* Obj, TCRCursor* Value) { Obj->SetCursor(Value); }
    static bool GetFetchAll(const TCustomDADataSet* Obj) { return Obj->GetFetchAll(); }
    static void SetFetchAll(TCustomDADataSet* Obj, bool Value) { Obj->SetFetchAll(Value); }
    static const String& GetKeyFields(const TCustomDADataSet* Obj) { return Obj->KeyFields(); }
    static void SetKeyFields(TCustomDADataSet* Obj, StringView Value) { Obj->SetKeyFields(Value); }
    static void QuickOpen(TCustomDADataSet* Obj, TQuickOpenInfo& Info, bool Refresh = false)
    {
        Obj->QuickOpen(Info, Refresh);
    }
    static void Restore(TCustomDADataSet* Obj, const TQuickOpenInfo& Info, bool RestoreActive = true)
    {
        Obj->Restore(Info, RestoreActive);
    }
    static TLockMode GetLockMode(const TCustomDADataSet* Obj) { return Obj->LockMode(); }
    static void SetLockMode(TCustomDADataSet* Obj, TLockMode Value) { Obj->SetLockMode(Value); }
    static int64_t GetLastInsertId(const TCustomDADataSet* Obj) { return Obj->GetLastInsertId(); }
    static void CheckIRecordSet(TCustomDADataSet* Obj) { Obj->CheckIRecordSet(); }
    static TCRTablesInfo* GetTablesInfo(const TCustomDADataSet* Obj) { return Obj->GetTablesInfo(); }
    static TSQLInfo* GetSQLInfo(const TCustomDADataSet* Obj) { return Obj->GetSQLInfo(); }
    static TStatementTypes GetUpdateSQLStatementTypes(const TCustomDADataSet* Obj)
    {
        return Obj->GetUpdateSQLStatementTypes();
    }
    // The text of a statement type that design-time code edits: none when the update object has a
    // component for the type, else the update object's text, else the dataset's own.
    static core::StringList* GetUpdateSQLIndex(const TCustomDADataSet* Obj, TStatementType StatementType);
    // The typed service as the dataset holds it: null before the dataset made one.
    static TDADataSetService* GetDataSetService(const TCustomDADataSet* Obj) { return Obj->FDADataSetService; }
    // The rows below make the service exist first.
    static int GetUpdatingTableIdx(TCustomDADataSet* Obj) { return ServiceOf(Obj).UpdatingTableInfoIdx(); }
    static TDASQLGenerator* SQLGenerator(TCustomDADataSet* Obj) { return ServiceOf(Obj).SQLGenerator(); }
    static TDADataSetUpdater* GetUpdater(TCustomDADataSet* Obj);
    static core::Component* GetUpdateQuery(TCustomDADataSet* Obj);
    static void GetKeyAndDataFields(TCustomDADataSet* Obj, TKeyAndDataFields& KeyAndDataFields,
                                    bool ForceUseAllKeyFields)
    {
        ServiceOf(Obj).GetKeyAndDataFields(KeyAndDataFields, ForceUseAllKeyFields);
    }
    static String QuoteName(TCustomDADataSet* Obj, StringView AName) { return ServiceOf(Obj).QuoteName(AName); }
    static TCRFieldDesc* GetIdentityField(TCustomDADataSet* Obj) { return ServiceOf(Obj).IdentityField(); }
    // The options' owner, the dataset.
    static TCustomDADataSet* FOwner(const TDADataSetOptions* Obj) { return Obj->Owner(); }

    // ---- SQL command ----
    static void CheckConnection(TCustomDASQL* Obj) { Obj->CheckConnection(); }
    static TCustomDAConnection* UsedConnection(const TCustomDASQL* Obj) { return Obj->UsedConnection(); }
    static bool GetAutoCommit(const TCustomDASQL* Obj) { return Obj->FAutoCommit; }
    static TDATransaction* UsedTransaction(const TCustomDASQL* Obj) { return Obj->UsedTransaction(); }
    static TDATransaction* GetTransaction(const TCustomDASQL* Obj) { return Obj->GetTransaction(); }
    static void SetTransaction(TCustomDASQL* Obj, TDATransaction* Value) { Obj->SetTransaction(Value); }
    static TDATransaction* GetFTransaction(const TCustomDASQL* Obj) { return Obj->FTransaction; }
    static void Disconnect(TCustomDASQL* Obj) { Obj->Disconnect(); }
    // Params (may be null) gets one parameter per marker; the result is the rewritten text.
    static String ParseSQL(TCustomDASQL* Obj, StringView SQL, TDAParams* Params, StringView RenamePrefix = {})
    {
        return Obj->ParseSQL(SQL, Params, RenamePrefix);
    }
    static std::unique_ptr<TDAParams> CreateParamsObject(TCustomDASQL* Obj) { return Obj->CreateParamsObject(); }
    static TCRCommand* GetICommand(const TCustomDASQL* Obj) { return Obj->FICommand; }
    static void CreateProcCall(TCustomDASQL* Obj, StringView Name, bool NeedDescribe, bool IsQuery = false)
    {
        Obj->InternalCreateProcCall(Name, NeedDescribe, IsQuery);
    }

    // ---- metadata and update SQL ----
    static TCustomDAConnection* UsedConnection(const TDAMetaData* Obj) { return Obj->Connection(); }
    static TDATransaction* GetTransaction(const TDAMetaData* Obj) { return Obj->GetTransaction(); }
    static void SetTransaction(TDAMetaData* Obj, TDATransaction* Value) { Obj->SetTransaction(Value); }
    static TDATransaction* GetFTransaction(const TDAMetaData* Obj) { return Obj->TDAMetaData::GetTransaction(); }
    static TUpdateComponentClass GetDataSetClass(const TCustomDAUpdateSQL* Obj) { return Obj->DataSetClass(); }
    static TUpdateComponentClass GetSQLClass(const TCustomDAUpdateSQL* Obj) { return Obj->SQLClass(); }

    // ---- an SQL command or a dataset ----
    static void SetAutoCommit(core::Component* Obj, bool Value);
    static bool GetLockDebug(core::Component* Obj);
    static void SetLockDebug(core::Component* Obj, bool Value);
    static core::StringList* GetSQL(core::Component* Obj);
    static void SetSQL(core::Component* Obj, const core::Strings& Value);
    // Sets the text with parameter scanning and macro scanning switched off as asked; both locks are
    // cleared afterwards whatever happens.
    static void SetSQLText(core::Component* Obj, StringView SQLText, bool LockScanParams, bool LockMacros);
    static TDAParams* GetParams(core::Component* Obj);
    static void Execute(core::Component* Obj);
    // What Obj (a command or a dataset) calls once its statement ran, before its AfterExecute and any
    // fetch handler: the updater's note that a change's statement ran, set for the length of that
    // statement. Answers the call it replaces.
    static std::function<void()> SetStatementRanHook(core::Component* Obj, std::function<void()> Hook);
    static int32_t GetRowsAffected(core::Component* Obj);
    static void SetDesigning(core::Component* Obj, bool Value, bool SetChildren = true);
    // A dataset only.
    static void Open(core::Component* Obj);

    // ---- connect dialog ----
    static void SaveServerListToRegistry(TCustomConnectDialog* Obj) { Obj->SaveServerList(); }
    // The field alone: the connection is not told.
    static void SetConnection(TCustomConnectDialog* Obj, TCustomDAConnection* Value) { Obj->FConnection = Value; }
    static void SetUseServerHistory(TCustomConnectDialog* Obj, bool Value) { Obj->FUseServerHistory = Value; }
    static bool GetNeedConnect(const TCustomConnectDialog* Obj) { return Obj->FNeedConnect; }
    static void SetNeedConnect(TCustomConnectDialog* Obj, bool Value) { Obj->FNeedConnect = Value; }

    // ---- macros ----
    static const TMacroParserClass& GetParserClass(const TMacros* Obj) { return Obj->ParserClass(); }

    // ---- transaction ----
    static TCRTransaction* GetITransaction(const TDATransaction* Obj) { return Obj->FITransaction; }
    static int GetConnectionCount(const TDATransaction* Obj) { return Obj->ConnectionsCount(); }
    static TCustomDAConnection* GetConnection(const TDATransaction* Obj, int Index) { return Obj->Connections(Index); }
    static void Savepoint(TDATransaction* Obj, StringView Name) { Obj->Savepoint(Name); }
    static void ReleaseSavepoint(TDATransaction* Obj, StringView Name) { Obj->ReleaseSavepoint(Name); }
    static void RollbackToSavepoint(TDATransaction* Obj, StringView Name) { Obj->RollbackToSavepoint(Name); }
    static void CommitRetaining(TDATransaction* Obj) { Obj->CommitRetaining(); }
    static void RollbackRetaining(TDATransaction* Obj) { Obj->RollbackRetaining(); }
    static void GainTransaction(TDATransaction* Obj) { Obj->GainTransaction(); }
    static void ReleaseTransaction(TDATransaction* Obj) { Obj->ReleaseTransaction(); }
    static void AutoCommitTransaction(TDATransaction* Obj, bool NeedCommit) { Obj->AutoCommitTransaction(NeedCommit); }

private:
    // The dataset's service of this layer, made when missing; an assertion failure for a dataset
    // whose service is of another class.
    static TDADataSetService& ServiceOf(TCustomDADataSet* Obj);
    // The command: Obj itself, or the dataset's own command.
    static TCustomDASQL& CommandOf(core::Component* Obj, StringView Prefix = {});
};

class TDAScriptUtils {
public:
    TDAScriptUtils() = delete;

    static void SetDesignCreate(TDAScript* Obj, bool Value) { Obj->FDesignCreate = Value; }
    static bool GetDesignCreate(const TDAScript* Obj) { return Obj->FDesignCreate; }
    // The script takes Value over (the previous command is freed).
    static void SetCommand(TDAScript* Obj, std::unique_ptr<TCustomDASQL> Value) { Obj->FCommand = std::move(Value); }
    static TCustomDASQL* GetCommand(const TDAScript* Obj) { return &Obj->Command(); }
    // Attaches a stream as ExecuteStream does (an assertion failure when one is attached) / detaches it.
    static void Open(TDAScript* Obj, core::Stream* Stream) { Obj->AttachStream(Stream); }
    static void Close(TDAScript* Obj) { Obj->AttachStream(nullptr); }
    static TCustomDAConnection* UsedConnection(const TDAScript* Obj) { return Obj->UsedConnection(); }
    static TDATransaction* UsedTransaction(const TDAScript* Obj) { return Obj->UsedTransaction(); }
    static TDATransaction* GetTransaction(const TDAScript* Obj) { return Obj->GetTransaction(); }
    static void SetTransaction(TDAScript* Obj, TDATransaction* Value) { Obj->SetTransaction(Value); }
};

} // namespace data
