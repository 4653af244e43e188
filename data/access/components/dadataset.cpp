// The SQL dataset: construction, the connection and its uses, the provider objects, properties.
#include "data/access/components/dadataset.h"

#include "data/access/components/commandhold.h"
#include "data/access/components/connectionuse.h"
#include "data/access/components/dadatasetoptions.h"
#include "data/access/components/daservice.h"
#include "data/access/components/daupdatesql.h"
#include "data/access/components/sqllines.h"
#include "data/access/provider/sqlinfo.h"
#include "data/storage/dsservice.h"

#include <utility>

namespace data {

namespace {

// The dataset whose connection or transaction ends closes it (Disconnect): that close is not refused
// to a change being sent through it. Plain pointer: set for the length of the close only.
thread_local const TCustomDADataSet* t_disconnecting = nullptr;

} // namespace

TStatementType UpdateKindToStatementType(TUpdateKind UpdateKind)
{
    switch (UpdateKind) {
    case ukModify: return stUpdate;
    case ukInsert: return stInsert;
    case ukDelete: return stDelete;
    }
    CORE_ASSERT(false, u"Unknown update kind");
}

// ---- the unit -----------------------------------------------------------------------------------

bool KeepBaseSQLOnSQLChange = false;
bool RefreshWhereOnBaseSQL = false;

namespace {
TSQLInfo* g_neutral_sql_info = nullptr;
}

TSQLInfo* NeutralSQLInfo() { return g_neutral_sql_info; }

void InitDADataSetUnit()
{
    KeepBaseSQLOnSQLChange = false;
    RefreshWhereOnBaseSQL = false;
    g_neutral_sql_info = new TSQLInfo();
}

void DoneDADataSetUnit()
{
    delete g_neutral_sql_info;
    g_neutral_sql_info = nullptr;
}

// ---- construction -------------------------------------------------------------------------------

TCustomDADataSet::TCustomDADataSet(core::Component* Owner) : TMemDataSet(Owner)
{
    FDataLink = std::make_unique<TDADetailDataLink>(this);
    FDesignCreate = HasState(core::csDesigning);
}

TCustomDADataSet::~TCustomDADataSet()
{
    BeforeDestruction();
    try {
        Close();
        UnPrepare();
        // Freed by a handler while its statement ran or its open was under way: the uses they held
        // go with it. Only the uses: the statement's auto-commit is left to the transaction's next
        // end, for a commit run from here would call the transaction's and the monitor's handlers
        // with this dataset half gone. A connected implicit transaction stays started until then.
        for (bool* held : {&m_execUse, &m_openUse, &m_storeUse})
            if (std::exchange(*held, false))
                EndConnection();
    } catch (...) {
        // Going away: the server's answer changes nothing.
    }
    if (TCustomDAConnection* connection = UsedConnection()) {
        connection->UnRegisterClient(this);
        connection->SQLMonitorClass().ObjectDestroyed(this);
    }
    m_registration.Drop(*this);
    FConnection = nullptr;
    for (auto& list : FUpdateSQL)
        if (list)
            list->OnChange = nullptr;
    FreeCommand();
    // A handler that freed the dataset in the middle of an apply left the walk's buffers, whose
    // values the store still knows.
    if (FInCacheProcessing)
        EndCacheProcessing();
    // The store goes before the service and the options it may ask.
    SetData(nullptr);
}

void TCustomDADataSet::Loaded()
{
    FStreamedOpen = true;
    try {
        TMemDataSet::Loaded();
    } catch (...) {
        FStreamedOpen = false;
        throw;
    }
    FStreamedOpen = false;
    FDesignCreate = false;
}

void TCustomDADataSet::SetActive(bool Value)
{
    if (FStreamedOpen) {
        TCustomDAConnection* connection = UsedConnection();
        // A stored open connects only where the designer kept the connection.
        if (!HasState(core::csDesigning) && connection && !connection->Options().KeepDesignConnected())
            return;
    }
    if (!Value) {
        // A handler's close of the dataset a change is sent through, before the send read the rows its
        // statement handed back, is refused; the end of its connection or transaction closes it all
        // the same, as does its own end.
        if (Active() && !HasState(core::csDestroying) && t_disconnecting != this)
            CommandHold::CheckClose(this);
        TMemDataSet::SetActive(false);
        return;
    }
    if (Active() || HasState(core::csReading) || HasState(core::csLoading)) {
        TMemDataSet::SetActive(true);
        return;
    }
    // An open runs this dataset's statement. Held by a change being sent through it, only that send's
    // own open goes on, its pass taken here before any handler of the open (BeforeOpen) can open it.
    // The application's open holds it as its Execute does, from before BeforeOpen to the end of
    // AfterOpen: a change sent through it from a handler of the open would write its parameters over
    // the open's, and the open show that change's rows.
    const bool sendsOwn = CommandHold::CheckOpen(this);
    const Lifeline alive(*this);
    const CommandHold run(CommandHold::Run{}, sendsOwn ? nullptr : this, alive);
    TMemDataSet::SetActive(true);
}

void TCustomDADataSet::AssignTo(core::Persistent& Dest) const
{
    TMemDataSet::AssignTo(Dest);
    auto* dest = dynamic_cast<TCustomDADataSet*>(&Dest);
    if (!dest)
        return;
    dest->SetConnection(FConnection);
    dest->SetTransaction(FTransaction);
    dest->SetUpdateTransaction(FUpdateTransaction);
    dest->SetMasterSource(MasterSource());
    dest->SetMasterFields(FMasterFields);
    dest->SetDetailFields(FDetailFields);
    dest->SetParamCheck(ParamCheck());
    dest->SQL().SetText(SQL().Text());
    for (int i = 0; i < StatementTypeCount; ++i)
        if (core::StringList* list = FindUpdateSQL(TStatementType(i)))
            if (core::StringList* destList = dest->FindUpdateSQL(TStatementType(i)))
                destList->SetText(list->Text());
    dest->SetFilterSQL(FFilterSQL);
    dest->Macros().Assign(Macros());
    dest->Params().Assign(Params());
    dest->SetDebug(FDebug);
    dest->SetFetchRows(FFetchRows);
    dest->SetUniDirectional(FUniDirectional);
    dest->SetAutoCommit(FAutoCommit);
    dest->SetRefreshOptions(FRefreshOptions);
    dest->SetUpdatingTable(FUpdatingTable);
    dest->SetKeyFields(FKeyFields);
    dest->FLockMode = FLockMode;
    dest->FDMLRefresh = FDMLRefresh;
    dest->Options().Assign(Options());
    dest->Command()->SetStoredProc(Command()->StoredProcName(), Command()->StoredProcIsQuery());
}

void TCustomDADataSet::Notification(core::Component* AComponent, core::Operation Operation)
{
    TMemDataSet::Notification(AComponent, Operation);
    if (Operation != core::opRemove)
        return;
    if (AComponent == static_cast<core::Component*>(FTransaction))
        FTransaction = nullptr;
    else if (AComponent == static_cast<core::Component*>(FUpdateTransaction))
        FUpdateTransaction = nullptr;
    // Freed while naming another dataset (given it directly since): its destructor asked that one.
    if (AComponent == static_cast<core::Component*>(FUpdateObject))
        FUpdateObject = nullptr;
}

std::unique_ptr<TDADataSetOptions> TCustomDADataSet::CreateOptions()
{
    return std::make_unique<TDADataSetOptions>(this);
}

TDADataSetOptions& TCustomDADataSet::Options() const
{
    if (!FOptions) {
        auto* self = const_cast<TCustomDADataSet*>(this);
        self->FOptions = self->CreateOptions();
    }
    return *FOptions;
}

void TCustomDADataSet::SetOptions(const TDADataSetOptions& Value) { Options().Assign(Value); }

std::vector<ui::BinaryProperty> TCustomDADataSet::BinaryProperties() { return Command()->BinaryProperties(); }

// ---- the internal command -----------------------------------------------------------------------

void TCustomDADataSet::CreateCommand() { SetCommand(std::make_unique<TCustomDASQL>(this)); }

TCustomDASQL* TCustomDADataSet::Command() const
{
    if (!FCommand) {
        const_cast<TCustomDADataSet*>(this)->CreateCommand();
        CORE_ASSERT(FCommand != nullptr, u"CreateCommand must install the command with SetCommand");
    }
    return FCommand.get();
}

void TCustomDADataSet::SetCommand(std::unique_ptr<TCustomDASQL> Value)
{
    FreeCommand();
    FCommand = std::move(Value);
    FCommand->SetDataSet(this);
    FCommand->SetDataSetICommand(FICommand);
    FParams = &FCommand->Params();
    FMacros = &FCommand->Macros();
    // The command installed its own handlers on a record set made before it: the dataset's go last.
    HookICommand();
}

void TCustomDADataSet::HookICommand()
{
    if (!FICommand)
        return;
    FICommand->SetProp(PropAutoCommit, core::Variant(FAutoCommit));
    FICommand->AfterExecute = [this](bool Result) { DoAfterExecute(Result); };
}

void TCustomDADataSet::FreeCommand()
{
    if (!FCommand)
        return;
    // The provider command belongs to the record set: the command must not reach it, nor this
    // dataset, while it goes.
    FCommand->SetDataSetICommand(nullptr);
    FCommand->SetDataSet(nullptr);
    FCommand.reset();
    FParams = nullptr;
    FMacros = nullptr;
}

bool TCustomDADataSet::CommandSQLChanged(bool AssemblingLocked)
{
    const bool dropBase = !KeepBaseSQLOnSQLChange;
    if (HasState(core::csDestroying)) {
        if (dropBase)
            FBaseSQL.clear();
        return true;
    }
    const Lifeline alive(*this);
    Close();
    if (alive.Gone())
        return true;  // a close handler freed this dataset, and the command with it
    UnPrepare();
    if (alive.Gone())
        return true;  // so did the monitor's report of the unprepare
    // A close handler opened it again, on the statement it had: the new text is refused by the
    // command, which puts the old one back; the base text stays with it.
    if (Active())
        return false;
    if (dropBase)
        FBaseSQL.clear();
    FieldDefs().SetUpdated(false);
    FOldTableName.clear();
    FOldKeyFields.clear();
    // Whether a text gives rows is learnt of that text, as it is prepared or run: the last text's
    // answer would run a plain write as a read (through an open, counted by the rows it fetched), or
    // a read as a write.
    if (FIRecordSet && !GetCursor())
        FIRecordSet->SetCommandType(ctUnknown);
    if (!AssemblingLocked && FICommand)
        FICommand->SetCursorState(csInactive);
    return true;
}

void TCustomDADataSet::ScanMacros()
{
    if (!FCommand && HasState(core::csDestroying))
        return;
    // Lists not made yet hold no text.
    String text = Command()->SQL().Text();
    for (const auto& list : FUpdateSQL)
        if (list)
            text += list->Text();
    Command()->ScanMacrosOf(text);
}

const TDataTypesMap& TCustomDADataSet::GetDataTypesMapClass() const { return Command()->GetDataTypesMap(); }

// ---- connection and transactions ----------------------------------------------------------------

TCustomDAConnection* TCustomDADataSet::UsedConnection() const { return FConnection; }

void TCustomDADataSet::SetConnection(TCustomDAConnection* Value)
{
    if (Value == FConnection && Value == UsedConnection())
        return;
    if (TCustomDAConnection* used = UsedConnection()) {
        // A close handler may free this dataset: the change stops there. It may free the connection
        // in use, which let the dataset go as it went, or the one given, which then leaves none; or
        // give the dataset another, which the change given here overtakes.
        const Lifeline alive(*this);
        const ConnectionChangeHold hold(used, Value, FConnection);
        Disconnect(true);
        if (alive.Gone())
            return;
        // A close handler opened it again on the connection in use: its records, prepared statement
        // and use stand on that one, which it keeps; the change is refused (a connection given in its
        // place would be handed uses taken of this one). The connection's own end is not refused.
        if (!HasState(core::csDestroying))
            CheckInactive();
        Value = hold.Leave(this, FConnection);
    }
    m_registration.Drop(*this);
    if (FCommand)
        FCommand->DropRegistration();
    FConnection = Value;
    if (Value) {
        Value->RegisterClient(this, TOwnConnectChange{[this](core::Object* Sender, bool Connecting) {
                                  ConnectChange(Sender, Connecting);
                              }});
        if (FIRecordSet)
            FIRecordSet->SetConnection(Value->GetIConnection());
        // The parameters come from a command of the new connection.
        if (FCommand && FCommand->SQL().Count() > 0 && !HasState(core::csDestroying))
            FCommand->AssembleSQL();
    } else if (FIRecordSet) {
        FIRecordSet->SetConnection(nullptr);
    }
    if (FCommand)
        FCommand->RescanMacrosForLexer();
    DataEvent(dePropertyChange, 0);
}

void TCustomDADataSet::SetTransactionRef(TDATransaction*& Field, TDATransaction* Value)
{
    if (Value == Field)
        return;
    if (Field)
        RemoveFreeNotification(Field);
    Field = Value;
    if (Value)
        FreeNotification(Value);
}

void TCustomDADataSet::SetTransaction(TDATransaction* Value) { SetTransactionRef(FTransaction, Value); }

void TCustomDADataSet::SetUpdateTransaction(TDATransaction* Value) { SetTransactionRef(FUpdateTransaction, Value); }

TDATransaction* TCustomDADataSet::UsedTransaction() const
{
    TCustomDAConnection* connection = UsedConnection();
    if (!connection)
        return nullptr;
    if (connection->IsMultipleTransactionsSupported() && GetTransaction())
        return GetTransaction();
    return connection->UsedTransaction();
}

TDATransaction* TCustomDADataSet::UsedUpdateTransaction() const
{
    TCustomDAConnection* connection = UsedConnection();
    if (!connection)
        return nullptr;
    if (FUpdateTransaction && connection->IsMultipleTransactionsSupported())
        return FUpdateTransaction;
    return UsedTransaction();
}

void TCustomDADataSet::BeginConnection(bool Counted)
{
    BeginConnectionUse(*this, Counted, [this]() -> TCRRecordSet& {
        CheckIRecordSet();
        CheckDataSetService();
        return *FIRecordSet;
    });
}

bool TCustomDADataSet::EndConnection() { return EndConnectionUse(*this); }

void TCustomDADataSet::RegisterWithUsedConnection(TCustomDAConnection& Connection)
{
    if (!FConnection)
        m_registration.Register(*this, Connection, TOwnConnectChange{[this](core::Object* Sender, bool Connecting) {
                                    ConnectChange(Sender, Connecting);
                                }});
}

void TCustomDADataSet::Disconnect(bool NeedClose)
{
    if (NeedClose) {
        // A close handler may free this dataset (the disconnect or transaction's end goes on).
        const Lifeline alive(*this);
        {
            struct Restore {
                const TCustomDADataSet* const outer;
                ~Restore() { t_disconnecting = outer; }
            } const restore{std::exchange(t_disconnecting, this)};
            Close();
        }
        if (alive.Gone())
            return;
        UnPrepare();
        if (alive.Gone())
            return;  // the monitor's report of the unprepare freed it
        if (!HasState(core::csDestroying))
            FieldDefs().SetUpdated(false);
    } else if (FIRecordSet) {
        FIRecordSet->Disconnect();
    }
    if (FParams)
        FParams->DisconnectObjects();
}

void TCustomDADataSet::ConnectChange(core::Object* Sender, bool Connecting)
{
    TCustomDAConnection* connection = UsedConnection();
    if (!Connecting) {
        const bool keep = FDisconnected || (connection && connection->Options().DisconnectedMode());
        Disconnect(!keep);
        return;
    }
    if (dynamic_cast<TCustomDAConnection*>(Sender) || !FIRecordSet)
        return;
    CORE_ASSERT(connection != nullptr, u"");
    CORE_ASSERT(connection->GetIConnection() != nullptr, u"");
    FIRecordSet->SetConnection(connection->GetIConnection());
}

// ---- provider objects ---------------------------------------------------------------------------

void TCustomDADataSet::CreateData()
{
    TCustomDAConnection* connection = UsedConnection();
    SetData(connection ? connection->CreateIRecordSet() : nullptr);
}

void TCustomDADataSet::FreeIRecordSet()
{
    if (Active())
        Close();
    SetData(nullptr);
}

void TCustomDADataSet::CheckIRecordSet()
{
    TCustomDAConnection* connection = UsedConnection();
    if (connection && FIRecordSet && connection->GetIRecordSetClass() == FIRecordSetClass)
        return;
    FreeIRecordSet();
    CreateData();
    FIRecordSetClass = connection ? connection->GetIRecordSetClass() : nullptr;
}

void TCustomDADataSet::SetData(std::unique_ptr<TData> Value)
{
    auto* recordSet = dynamic_cast<TCRRecordSet*>(Value.get());
    // The command still points at the old record set's command until step 4.
    if (FCommand)
        FCommand->SetDataSetICommand(nullptr);
    FICommand = nullptr;
    FIRecordSet = nullptr;
    TMemDataSet::SetData(std::move(Value));
    FIRecordSet = recordSet;
    if (recordSet) {
        recordSet->SetConnection(FConnection ? FConnection->GetIConnection() : nullptr);
        recordSet->SetTransaction(FTransaction ? FTransaction->ITransaction() : nullptr);
        FICommand = recordSet->GetCommand();
        recordSet->SetProp(PropUniDirectional, core::Variant(FUniDirectional));
        recordSet->SetProp(PropFetchRows, core::Variant(FFetchRows));
        recordSet->SetProp(PropFetchAll, core::Variant(FFetchAll));
        recordSet->SetProp(PropRecordSetReadOnly, core::Variant(FReadOnly));
        {
            const TDADataSetOptions& options = Options();
            recordSet->SetProp(PropLongStrings, core::Variant(options.LongStrings()));
            recordSet->SetProp(PropFlatBuffers, core::Variant(options.FlatBuffers()));
            recordSet->TrimFixedChar = options.TrimFixedChar();
            recordSet->TrimVarChar = options.TrimVarChar();
            FICommand->SetProp(PropQuoteNames, core::Variant(options.QuoteNames()));
            recordSet->FilterMDFunc = MDFilterFunc();
            recordSet->SetProp(PropCompressBlob, core::Variant(int(options.CompressBlobMode())));
            recordSet->SetProp(PropDefaultValues, core::Variant(options.DefaultValues()));
            recordSet->SetProp(PropFieldsOrigin, core::Variant(options.FieldsOrigin()));
            recordSet->SetProp(PropExtendedFieldsInfo, core::Variant(options.ExtendedFieldsInfo()));
            FICommand->SetProp(PropEnableBCD, core::Variant(options.EnableBCD()));
            FICommand->SetProp(PropEnableFMTBCD, core::Variant(options.EnableFMTBCD()));
        }
        recordSet->AfterExecFetch = [this](bool Result) { DoAfterExecFetch(Result); };
        recordSet->AfterFetchAll = [this](bool Result) { DoAfterFetchAll(Result); };
        recordSet->OnBeforeFetch = [this](bool& Cancel) { DoBeforeFetch(Cancel); };
        recordSet->OnAfterFetch = [this] { DoAfterFetch(); };
        recordSet->OnDataChanged = [this] { DoDataChanged(); };
        recordSet->OnFieldsChanged = [this] { DoFieldsChanged(); };
        recordSet->SetComponent(this);
    }
    if (FCommand)
        FCommand->SetDataSetICommand(FICommand);
    HookICommand();
}

TDataSetServiceClass TCustomDADataSet::GetDataSetServiceClass() const
{
    return [](TMemDataSet* DataSet) -> std::unique_ptr<TDataSetService> {
        return std::make_unique<TDADataSetService>(DataSet);
    };
}

void TCustomDADataSet::SetDataSetService(std::unique_ptr<TDataSetService> Value)
{
    TMemDataSet::SetDataSetService(std::move(Value));
    FDADataSetService = dynamic_cast<TDADataSetService*>(DataSetService());
}

TCRCursor* TCustomDADataSet::GetCursor() const { return FICommand ? FICommand->GetCursor() : nullptr; }

void TCustomDADataSet::SetCursor(TCRCursor* Value)
{
    if (Value == GetCursor())
        return;
    CheckConnection();
    const Lifeline alive(*this);
    Close();
    if (alive.Gone())
        return;  // a close handler freed this dataset
    UnPrepare();
    if (alive.Gone())
        return;  // so did the monitor's report of the unprepare
    // A close handler opened it again: its records stand on the statement it had, which keeps its
    // cursor. The change is refused rather than made under them.
    CheckInactive();
    FieldDefs().SetUpdated(false);
    CheckIRecordSet();
    FICommand->SetCursor(Value);
    FIRecordSet->SetCommandType(ctCursor);
}

TCRTablesInfo* TCustomDADataSet::GetTablesInfo() const { return FIRecordSet ? FIRecordSet->TablesInfo() : nullptr; }

TSQLInfo* TCustomDADataSet::GetSQLInfo() const { return FICommand ? &FICommand->SQLInfo() : NeutralSQLInfo(); }

// ---- properties ---------------------------------------------------------------------------------

core::StringList* TCustomDADataSet::FindUpdateSQL(TStatementType StatementType) const
{
    if (!m_updateSQLMade) {
        auto* self = const_cast<TCustomDADataSet*>(this);
        self->m_updateSQLMade = true;
        const TStatementTypes types = GetUpdateSQLStatementTypes();
        for (int i = 0; i < StatementTypeCount; ++i) {
            if (!types.Contains(TStatementType(i)))
                continue;
            auto& list = self->FUpdateSQL[size_t(i)];
            list = std::make_unique<SQLLines>();
            list->OnChange = [self](core::Object*) { self->ScanMacros(); };
        }
    }
    return FUpdateSQL[size_t(StatementType)].get();
}

core::StringList& TCustomDADataSet::UpdateSQL(TStatementType StatementType) const
{
    core::StringList* list = FindUpdateSQL(StatementType);
    CORE_ASSERT(list != nullptr, u"No statement list of this type");
    return *list;
}

void TCustomDADataSet::SetUpdateSQL(TStatementType StatementType, const core::Strings& Value)
{
    core::StringList& list = UpdateSQL(StatementType);
    list.BeginUpdate();
    try {
        list.SetText(Value.Text());
    } catch (...) {
        list.EndUpdate();
        throw;
    }
    list.EndUpdate();
}

TStatementTypes TCustomDADataSet::GetUpdateSQLStatementTypes() const
{
    return {stInsert, stUpdate, stDelete, stLock, stRefresh};
}

void TCustomDADataSet::SetFetchRows(int32_t Value)
{
    if (Value == FFetchRows)
        return;
    CheckInactive();
    if (Value < 1 || Value > 10000)
        DatabaseError(u"FetchRows must be 1..10000");
    FFetchRows = Value;
    if (FIRecordSet)
        FIRecordSet->SetProp(PropFetchRows, core::Variant(Value));
}

void TCustomDADataSet::SetFetchAll(bool Value)
{
    if (FIRecordSet)
        FIRecordSet->SetProp(PropFetchAll, core::Variant(Value));
    FFetchAll = Value;
    if (!Value)
        return;
    // The unidirectional flag may only change on a closed dataset; the open one keeps its records.
    if (FUniDirectional) {
        FUniDirectional = false;
        if (FIRecordSet)
            FIRecordSet->SetProp(PropUniDirectional, core::Variant(false));
    }
    // The rows read run the fetch and calculation handlers, which may free this dataset or close it.
    if (Active() && FIRecordSet)
        HandlerDoor::Road(*this, [&] {
            const Lifeline alive(*this);
            FIRecordSet->FetchAll();
            if (!alive.Gone() && Active())
                Resync(0);
        });
}

void TCustomDADataSet::SetUniDirectional(bool Value)
{
    if (Value == FUniDirectional)
        return;
    CheckInactive();
    FUniDirectional = Value;
    if (FIRecordSet)
        FIRecordSet->SetProp(PropUniDirectional, core::Variant(Value));
    if (Value)
        SetFetchAll(false);
}

void TCustomDADataSet::SetReadOnly(bool Value)
{
    if (Value == FReadOnly)
        return;
    if (FIRecordSet)
        FIRecordSet->SetProp(PropRecordSetReadOnly, core::Variant(Value));
    FReadOnly = Value;
}

void TCustomDADataSet::SetAutoCommit(bool Value)
{
    FAutoCommit = Value;
    if (FICommand)
        FICommand->SetProp(PropAutoCommit, core::Variant(Value));
}

void TCustomDADataSet::SetKeyFields(StringView Value)
{
    if (Value == FKeyFields)
        return;
    FKeyFields = String(Value);
    if (FDADataSetService)
        FDADataSetService->ClearCachedKeyFieldDescs();
}

void TCustomDADataSet::SetUpdatingTable(StringView Value)
{
    if (Value == FUpdatingTable)
        return;
    String old = std::exchange(FUpdatingTable, String(Value));
    if (!Active() || !FDADataSetService)
        return;
    try {
        FDADataSetService->UpdatingTableChanged();
    } catch (...) {
        // An unknown table leaves the dataset updating the table it had.
        FUpdatingTable = std::move(old);
        throw;
    }
}

bool TCustomDADataSet::GetIsQuery() const { return FIRecordSet && FIRecordSet->RowsReturn(); }


bool TCustomDADataSet::Executing() const { return CommandProp(PropExecuting).AsBoolean(); }

bool TCustomDADataSet::Fetching() const
{
    if (!FICommand)
        return false;
    const TCursorState state = FICommand->GetCursorState();
    return state == csFetching || state == csFetchingAll;
}

bool TCustomDADataSet::FetchingAll() const { return FICommand && FICommand->GetCursorState() == csFetchingAll; }

void TCustomDADataSet::MoveToLast()
{
    // The last record is the statement's last row, not the last one fetched so far.
    if (FIRecordSet)
        MoveOrStop([this] { FIRecordSet->FetchToEnd(); });
    TMemDataSet::MoveToEnd();
}

bool TCustomDADataSet::Fetched() const
{
    if (!FICommand)
        return false;
    const TCursorState state = FICommand->GetCursorState();
    return state == csFetched || (Active() && state == csInactive);
}

int TCustomDADataSet::RecordCount() const
{
    if (Active() && !Fetched() && Options().QueryRecCount() && FRecordCount != 0 && FIRecordSet) {
        core::Variant fetched;
        FIRecordSet->GetProp(PropRecordsFetched, fetched);
        return FRecordCount - fetched.AsInteger() + TMemDataSet::RecordCount();
    }
    return TMemDataSet::RecordCount();
}

bool TCustomDADataSet::CanModify() const
{
    if (!Active() || FReadOnly || !FDADataSetService)
        return false;
    return FDADataSetService->IsAnyFieldCanBeModified() || FDADataSetService->CanModifyWithoutTable();
}

TDataSource* TCustomDADataSet::DataSource() const
{
    return FDataLink->DataSource();
}

void TCustomDADataSet::Resync(TResyncModes Mode)
{
    if (Active())
        TMemDataSet::Resync(Mode);
}

void TCustomDADataSet::CreateProcCall(StringView Name, bool NeedDescribe, bool IsQuery)
{
    Command()->InternalCreateProcCall(Name, NeedDescribe, IsQuery);
}

} // namespace data
