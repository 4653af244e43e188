// The SQL command component.
#include "data/access/components/dasql.h"

#include "data/access/components/commandhold.h"
#include "data/access/components/connectionuse.h"
#include "data/access/components/dadataset.h"
#include "data/access/components/sqllines.h"

#include "core/codepage.h"
#include "core/flagscope.h"
#include "data/storage/recordstore.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

// GCC 12 reports a false "may be used uninitialized" inside std::variant when a Variant is assigned
// from a temporary of another kind.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace data {

TChangeCursorProc ChangeCursorProc;

void ClearChangeCursorHook() { ChangeCursorProc = nullptr; }

namespace {

const Char CommandFreed[] = u"The command was freed by a handler of its statement";

// The length of Text in the system's ANSI code page; plain ASCII is one byte a character in every
// code page.
int AnsiLength(StringView Text)
{
    if (std::all_of(Text.begin(), Text.end(), [](Char ch) { return ch < 0x80; }))
        return int(Text.size());
    return int(core::ToAnsi(Text).size());
}

bool IsBlobType(TFieldType Type) { return Type == ftBlob || Type == ftMemo || Type == ftWideMemo; }

bool IsSizedType(TFieldType Type)
{
    switch (Type) {
    case ftString: case ftBytes: case ftVarBytes: case ftFixedChar: case ftWideString: case ftFixedWideChar:
        return true;
    default: return false;
    }
}

const TDataTypesMap& DefaultDataTypesMap()
{
    static const TDataTypesMap map;
    return map;
}

} // namespace

// ---- construction -------------------------------------------------------------------------------

TCustomDASQL::TCustomDASQL(core::Component* Owner) : core::Component(Owner)
{
    FSQL = std::make_unique<SQLLines>();
    FSQL->OnChanging = [this](core::Object*) { SQLChanging(); };
    FSQL->OnChange = [this](core::Object*) { SQLChanged(); };
    FParamCheck = true;
    // A dataset's command: the dataset hears of macro changes.
    core::Persistent* macrosOwner = dynamic_cast<TCustomDADataSet*>(Owner);
    FMacros = std::make_unique<TMacros>(macrosOwner ? macrosOwner : this);
    // The provider's lexer knows how its names are quoted: a macro character inside one is no macro.
    FMacros->SetParserClass([this](StringView Text) { return ProviderParserClass()(Text); });
    FChangeCursor = true;
    FDesignCreate = HasState(core::csDesigning) || (Owner && Owner->HasState(core::csDesigning));
}

TCustomDASQL::~TCustomDASQL()
{
    ListenerWalk::OwnerDestroyed(m_executions);
    BeforeDestruction();
    try {
        UnPrepare();
        // Freed by a handler while its statement ran or it prepared: that use goes with it, but not
        // the statement's auto-commit, left to the transaction's next end (as the dataset's
        // destructor leaves it).
        for (bool* held : {&m_inExecution, &m_preparing})
            if (std::exchange(*held, false))
                EndConnection();
    } catch (...) {
        // Going away: the server's answer changes nothing.
    }
    if (TCustomDAConnection* connection = UsedConnection()) {
        connection->SQLMonitorClass().ObjectDestroyed(this);
        connection->UnRegisterClient(this);
    }
    DropRegistration();
    FConnection = nullptr;
    if (FTransaction)
        RemoveFreeNotification(FTransaction);
    FTransaction = nullptr;
    FSQL->OnChanging = nullptr;
    FSQL->OnChange = nullptr;
    FMacros.reset();
    if (FParams)
        FParams->Clear();
    FParams.reset();
    FSQL.reset();
    FICommand = nullptr;
    FOwnedICommand.reset();
}

void TCustomDASQL::Loaded()
{
    core::Component::Loaded();
    FDesignCreate = false;
}

void TCustomDASQL::Notification(core::Component* AComponent, core::Operation Operation)
{
    if (Operation == core::opRemove && FTransaction && AComponent == static_cast<core::Component*>(FTransaction))
        FTransaction = nullptr;
    core::Component::Notification(AComponent, Operation);
}

void TCustomDASQL::AssignTo(core::Persistent& Dest) const
{
    auto* dest = dynamic_cast<TCustomDASQL*>(&Dest);
    if (!dest) {
        core::Component::AssignTo(Dest);
        return;
    }
    dest->SetConnection(FConnection);
    dest->SetParamCheck(FParamCheck);
    dest->SQL().SetText(FSQL->Text());
    dest->SetMacros(*FMacros);
    dest->Params().Assign(Params());
    dest->SetDebug(FDebug);
    dest->SetAutoCommit(FAutoCommit);
    dest->SetStoredProc(FStoredProcName, FStoredProcIsQuery);
}

void TCustomDASQL::SetStoredProc(StringView Name, bool IsQuery)
{
    FStoredProcName = String(Name);
    FStoredProcIsQuery = IsQuery;
    if (FICommand)
        FICommand->SetProp(PropIsStoredProc, core::Variant(!FStoredProcName.empty()));
}

// ---- provider command ---------------------------------------------------------------------------

void TCustomDASQL::CreateICommand()
{
    TCustomDAConnection* connection = UsedConnection();
    FICommandClass = connection ? connection->GetICommandClass() : nullptr;
    SetICommand(connection ? connection->CreateICommand() : nullptr);
}

void TCustomDASQL::SetICommand(std::unique_ptr<TCRCommand> Value)
{
    FICommand = nullptr;
    FOwnedICommand = std::move(Value);
    FICommand = FOwnedICommand.get();
    if (!FICommand)
        return;
    FICommand->SetConnection(FConnection ? FConnection->GetIConnection() : nullptr);
    FICommand->SetTransaction(FTransaction ? FTransaction->ITransaction() : nullptr);
    InstallICommand();
}

void TCustomDASQL::SetDataSetICommand(TCRCommand* Value)
{
    FOwnedICommand.reset();
    FICommand = Value;
    if (!FICommand)
        return;
    {
        // A dataset moved to a connection of another provider keeps the old provider's command until
        // its text or an open makes one of the new class: its macros are found again as the new lexer
        // reads them, before the command takes its text. Nothing is assembled meanwhile: that would
        // make the dataset's record set again while it installs this one.
        core::FlagRestore lock(FLockAssembleSQL, true);
        RescanMacrosForLexer();
    }
    InstallICommand();
}

void TCustomDASQL::InstallICommand()
{
    FICommand->SetProp(PropAutoCommit, core::Variant(FAutoCommit));
    FICommand->AfterExecute = [this](bool Result) { DoAfterExecute(Result); };
    const bool ownerComponent = FDataSet || dynamic_cast<TCustomDAConnection*>(Owner());
    FICommand->SetComponent(ownerComponent ? static_cast<core::Object*>(Owner()) : static_cast<core::Object*>(this));
    FICommand->SetProp(PropScanParams, core::Variant(FParamCheck));
    FICommand->SetProp(PropIsStoredProc, core::Variant(!FStoredProcName.empty()));
    FICommand->ReadParams = [this] { ReadParams(); };
    SetCommandSQL();
}

void TCustomDASQL::CheckICommand()
{
    if (FDataSet) {
        FDataSet->CheckIRecordSet();
        return;
    }
    TCustomDAConnection* connection = UsedConnection();
    TCRCommandClass commandClass = connection ? connection->GetICommandClass() : nullptr;
    if (!commandClass || !FICommand || commandClass != FICommandClass) {
        SetICommand(nullptr);
        CreateICommand();
        RescanMacrosForLexer();
    }
}

TSQLParserClass TCustomDASQL::ProviderParserClass() const
{
    if (FICommand)
        return FICommand->GetParserClass();
    if (TCustomDAConnection* connection = UsedConnection()) {
        try {
            const TCRCommandClass commandClass = connection->GetICommandClass();
            if (commandClass && commandClass != m_lexerCommandClass) {
                m_lexerOfCommandClass = commandClass()->GetParserClass();
                m_lexerCommandClass = commandClass;
            }
            if (commandClass)
                return m_lexerOfCommandClass;
        } catch (const core::Exception&) {
            // A connection that names no provider yet: its text reads as without one.
        }
    }
    return NewParser<TSQLParser>;
}

std::unique_ptr<TDAParams> TCustomDASQL::CreateParamsObject() { return std::make_unique<TDAParams>(this); }

TDAParams& TCustomDASQL::Params() const
{
    if (!FParams) {
        auto* self = const_cast<TCustomDASQL*>(this);
        self->FParams = self->CreateParamsObject();
    }
    return *FParams;
}

const TDataTypesMap& TCustomDASQL::GetDataTypesMap() const { return DefaultDataTypesMap(); }

// ---- connection and transaction -----------------------------------------------------------------

TCustomDAConnection* TCustomDASQL::UsedConnection() const
{
    if (FConnection)
        return FConnection;
    return FDataSet ? FDataSet->UsedConnection() : nullptr;
}

core::Component* TCustomDASQL::GetMonitoredConnection() const { return UsedConnection(); }

void TCustomDASQL::SetConnection(TCustomDAConnection* Value)
{
    if (Value == FConnection && Value == UsedConnection())
        return;
    if (TCustomDAConnection* used = UsedConnection()) {
        // A dataset's command closes its dataset, whose close handler may free it, this command with
        // it; a command of its own unprepares, which may end the connection's last use, and a handler
        // of that disconnect may free the command: the change stops there. A handler may free the
        // connection in use or the one given, which then leaves none; or give this command another,
        // which the change given here overtakes.
        const Lifeline alive(*this);
        const ConnectionChangeHold hold(used, Value, FConnection);
        Disconnect();
        if (alive.Gone())
            return;
        // A close handler opened the dataset again on the connection in use: refused, as the
        // dataset's own change of connection is.
        if (FDataSet && !FDataSet->HasState(core::csDestroying))
            FDataSet->CheckInactive();
        Value = hold.Leave(this, FConnection);
    }
    DropRegistration();
    FConnection = Value;
    if (Value) {
        Value->RegisterClient(this, TOwnConnectChange{[this](core::Object* Sender, bool Connecting) {
                                  ConnectChange(Sender, Connecting);
                              }});
        if (FICommand)
            FICommand->SetConnection(Value->GetIConnection());
        // The parameters come from the new connection's command.
        if (FSQL->Count() > 0 && !HasState(core::csDestroying))
            AssembleSQL();
    } else if (FICommand) {
        FICommand->SetConnection(nullptr);
    }
    RescanMacrosForLexer();
}

void TCustomDASQL::SetTransaction(TDATransaction* Value)
{
    if (Value == FTransaction)
        return;
    if (FTransaction)
        RemoveFreeNotification(FTransaction);
    FTransaction = Value;
    if (Value)
        FreeNotification(Value);
}

TDATransaction* TCustomDASQL::UsedTransaction() const
{
    TCustomDAConnection* connection = UsedConnection();
    if (!connection)
        return nullptr;
    if (connection->IsMultipleTransactionsSupported()) {
        if (FTransaction)
            return FTransaction;
        if (FDataSet)
            if (TDATransaction* transaction = FDataSet->UsedTransaction())
                return transaction;
    }
    return connection->UsedTransaction();
}

void TCustomDASQL::BeginConnection(bool NoConnectCheck)
{
    BeginConnectionUse(*this, NoConnectCheck, [this]() -> TCRCommand& {
        CheckICommand();
        return *FICommand;
    });
}

bool TCustomDASQL::EndConnection() { return EndConnectionUse(*this); }

void TCustomDASQL::Disconnect()
{
    if (FDataSet) {
        FDataSet->Disconnect(true);
        return;
    }
    // The unprepare gives back the connection's last use, and a handler of the disconnect that
    // brings may free this command.
    const Lifeline alive(*this);
    UnPrepare();
    if (!alive.Gone() && FParams)
        FParams->DisconnectObjects();
}

void TCustomDASQL::ConnectChange(core::Object*, bool Connecting)
{
    if (!Connecting && !FDataSet)
        Disconnect();
}

void TCustomDASQL::RegisterWithUsedConnection(TCustomDAConnection& Connection)
{
    if (!FConnection)
        m_registration.Register(*this, Connection, TOwnConnectChange{[this](core::Object* Sender, bool Connecting) {
                                    ConnectChange(Sender, Connecting);
                                }});
}

void TCustomDASQL::DropRegistration() { m_registration.Drop(*this); }

// ---- SQL text, macros, parameters ---------------------------------------------------------------

void AssignSQLLines(core::StringList& Target, const core::Strings& Value)
{
    if (Target.Text() == Value.Text())
        return;
    Target.BeginUpdate();
    try {
        Target.Assign(Value);
    } catch (...) {
        Target.EndUpdate();
        throw;
    }
    Target.EndUpdate();
}

void TCustomDASQL::SetSQL(const core::Strings& Value) { AssignSQLLines(*FSQL, Value); }

void TCustomDASQL::SetSQLLocked(StringView Text)
{
    core::FlagRestore lock(FLockAssembleSQL, true);
    FSQL->SetText(Text);
}

void TCustomDASQL::SQLChanging()
{
    // A dataset's text is kept as it was, for a change its dataset refuses.
    if (!m_puttingBackSQL && FDataSet)
        m_sqlBefore = FSQL->Text();
}

void TCustomDASQL::SQLChanged()
{
    if (m_puttingBackSQL)
        return;
    const String before = std::move(m_sqlBefore);
    const String procName = std::exchange(FStoredProcName, String());
    if (FICommand)
        FICommand->SetProp(PropIsStoredProc, core::Variant(false));
    if (FDataSet) {
        // The dataset closes: a close handler that frees it frees this command too.
        const TDataSet::Lifeline alive(*FDataSet);
        const bool closed = FDataSet->CommandSQLChanged(FLockAssembleSQL);
        if (alive.Gone())
            return;
        if (!closed) {
            // A close handler opened the dataset again, on the statement of the old text: the new
            // text would stand over records it did not give. It is refused, the old text put back
            // with what it called.
            {
                core::FlagRestore puttingBack(m_puttingBackSQL, true);
                FSQL->SetText(before);
            }
            FStoredProcName = procName;
            if (FICommand)
                FICommand->SetProp(PropIsStoredProc, core::Variant(!FStoredProcName.empty()));
            FDataSet->CheckInactive();
        }
    } else {
        // The unprepare may give back the connection's last use, and a handler of the disconnect
        // that brings may free this command.
        const Lifeline alive(*this);
        UnPrepare();
        if (alive.Gone())
            return;
    }
    if (!FLockMacros)
        ScanMacros();
    if (!FLockAssembleSQL)
        AssembleSQL();
}

void TCustomDASQL::ScanMacros()
{
    if (FDataSet)
        FDataSet->ScanMacros();
    else
        ScanMacrosOf(FSQL->Text());
}

void TCustomDASQL::ScanMacrosOf(StringView Text)
{
    m_macrosLexer = ProviderParserClass();
    FMacros->Scan(Text);
}

void TCustomDASQL::RescanMacrosForLexer()
{
    if (m_macrosLexer && !HasState(core::csDestroying) && ProviderParserClass() != m_macrosLexer)
        ScanMacros();
}

void TCustomDASQL::MacrosChanged(TMacros&, TMacro*)
{
    if (FLockAssembleSQL || HasState(core::csDestroying))
        return;
    // Not SQLChanged: the text itself did not change, and that handling would forget the stored
    // procedure the text calls (its name and the provider command's stored-procedure flag). As there,
    // a handler of the disconnect the unprepare brings may free this command.
    const Lifeline alive(*this);
    UnPrepare();
    if (!alive.Gone())
        AssembleSQL();
}

String TCustomDASQL::ComposeFinalSQL()
{
    String sql = FSQL->Text();
    while (!sql.empty() && sql.back() < 33)
        sql.pop_back();
    if (FMacros->Count() > 0)
        FMacros->Expand(sql);
    return sql;
}

void TCustomDASQL::SetCommandSQL()
{
    const String sql = FSQL->Count() == 0 ? String() : FDataSet ? FDataSet->GetFinalSQL() : ComposeFinalSQL();
    if (!FLockScanParams) {
        FICommand->SetSQL(sql);
        return;
    }
    FICommand->SetProp(PropDisableParamScan, core::Variant(true));
    try {
        FICommand->SetSQL(sql);
    } catch (...) {
        FICommand->SetProp(PropDisableParamScan, core::Variant(false));
        throw;
    }
    FICommand->SetProp(PropDisableParamScan, core::Variant(false));
}

void TCustomDASQL::AssembleSQL()
{
    TCRCommand* before = FICommand;
    CheckICommand();
    if (!FICommand)
        return;
    if (FICommand == before)
        SetCommandSQL();
    if ((FParamCheck || HasState(core::csDesigning)) && !FLockScanParams) {
        TDAParams old;
        old.Assign(Params());
        CreateParams();
        Params().AssignValues(old);
    }
}

void TCustomDASQL::SetParamCheck(bool Value)
{
    FParamCheck = Value;
    if (FICommand)
        FICommand->SetProp(PropScanParams, core::Variant(Value || HasState(core::csDesigning)));
    if (Value)
        AssembleSQL();
}

void TCustomDASQL::SetAutoCommit(bool Value)
{
    FAutoCommit = Value;
    if (FICommand)
        FICommand->SetProp(PropAutoCommit, core::Variant(Value));
}

String TCustomDASQL::ParseSQL(StringView SQL, TDAParams* Params, StringView RenamePrefix)
{
    CheckICommand();
    if (!FICommand)
        DatabaseError(u"Connection is not defined");
    String result;
    if (Params) {
        TParamDescs descs;
        result = FICommand->ParseSQL(SQL, &descs, false, RenamePrefix);
        FillParams(*Params, descs);
    }
    // The provider command renames markers only when it fills no list: the updater's batch pass.
    if (!Params || !RenamePrefix.empty())
        result = FICommand->ParseSQL(SQL, nullptr, true, RenamePrefix);
    return result;
}

void TCustomDASQL::CreateParams()
{
    if (FICommand)
        FillParams(Params(), FICommand->Params());
}

void TCustomDASQL::FillParams(TDAParams& Params, const TParamDescs& ParamDescs)
{
    Params.BeginUpdate();
    try {
        Params.Clear();
        for (const auto& desc : ParamDescs) {
            auto* param = static_cast<TDAParam*>(Params.Add());
            ReadParamDesc(*param, *desc);
        }
    } catch (...) {
        Params.EndUpdate();
        throw;
    }
    Params.EndUpdate();
}

void TCustomDASQL::ReadParamDesc(TDAParam& Param, const TParamDesc& ParamDesc)
{
    Param.SetName(ParamDesc.GetName());
    Param.SetDataType(ParamDesc.GetDataType() == dtUnknown ? ftUnknown
                                                            : GetDataTypesMap().GetFieldType(ParamDesc.GetDataType()));
    Param.SetParamType(TParamType(ParamDesc.GetParamType()));
    Param.SetSize(ParamDesc.GetSize());
}

void TCustomDASQL::WriteParams(bool WriteValue)
{
    struct WritingScope {
        TCustomDASQL& Self;
        bool Outer;
        explicit WritingScope(TCustomDASQL& Command) : Self(Command), Outer(Command.m_writingParams)
        {
            Self.m_writingParams = true;
        }
        ~WritingScope()
        {
            Self.m_writingParams = Outer;
            if (!Outer)
                Self.m_paramSizeDefault.reset();
        }
    } writing(*this);
    const TDAParams& params = Params();
    for (int i = 0; i < params.Count(); ++i) {
        TParamDesc* desc = i < FICommand->GetParamCount() ? FICommand->GetParam(i) : FICommand->AddParam();
        TDAParam& param = *params.Items(i);
        WriteParamDesc(*desc, param);
        if (WriteValue)
            WriteParamValue(*desc, param);
    }
    while (FICommand->GetParamCount() > params.Count())
        FICommand->DeleteParam(FICommand->GetParamCount() - 1);
}

void TCustomDASQL::WriteParamDesc(TParamDesc& ParamDesc, TDAParam& Param)
{
    // Written at each execution: most often the name is already the descriptor's.
    if (ParamDesc.GetName() != Param.Name())
        ParamDesc.SetName(Param.Name());
    ParamDesc.SetDataType(uint16_t(GetDataTypesMap().GetDataType(Param.DataType())));
    ParamDesc.SetSubDataType(Param.SubDataType());
    ParamDesc.SetNational(Param.National());
    ParamDesc.SetParamType(TParamDirection(Param.ParamType()));
    ParamDesc.SetIsBound(Param.Bound());
    int size = Param.Size();
    if (IsSizedType(Param.DataType()) && size == 0) {
        const bool input =
            Param.ParamType() == ptInput || (Param.ParamType() == ptUnknown && !IsInOutParamSupported());
        if (input) {
            core::Variant copy;
            const core::Variant& value = Param.ValueRef(copy);
            if (value.IsArray())
                size = int(value.AsBytes().size());
            else if (const String* text = value.StringIf())
                size = AnsiLength(*text);
        }
        if (size == 0) {
            if (m_paramSizeDefault) {
                size = *m_paramSizeDefault;
            } else {
                TCustomDAConnection* connection = UsedConnection();
                if (connection && connection->GetIConnection()) {
                    core::Variant value;
                    connection->GetIConnection()->GetProp(PropParamSizeDefault, value);
                    size = value.AsInteger();
                }
                if (m_writingParams)
                    m_paramSizeDefault = size;
            }
        }
    }
    ParamDesc.SetSize(size);
}

void TCustomDASQL::WriteParamValue(TParamDesc& ParamDesc, TDAParam& Param)
{
    TCustomDAConnection* connection = UsedConnection();
    const bool convertEOL = connection && connection->ConvertEOL();
    const TFieldType type = Param.DataType();
    if (IsBlobType(type)) {
        auto* blob = dynamic_cast<TBlob*>(Param.GetParamObject());
        if (blob && (Param.ParamType() == ptOutput || Param.ParamType() == ptResult))
            blob->Clear();
        else if (blob && convertEOL && (type != ftBlob || NeedRemoveCRFromBlobs()))
            blob->RemoveCR();
        ParamDesc.SetObject(blob);
        ParamDesc.SetNull(Param.IsNull());
        return;
    }
    ParamDesc.SetConvertEOL(convertEOL);
    const TParamType direction = Param.ParamType();
    if (direction != ptInput && direction != ptUnknown && direction != ptInputOutput)
        return;
    core::Variant copy;
    const core::Variant& value = Param.ValueRef(copy);
    const uint16_t dataType = ParamDesc.GetDataType();
    if (type == ftDate && !value.IsEmpty() && !value.IsNull()) {
        ParamDesc.SetValue(core::Variant::FromDate(std::floor(value.AsDateTime())));
    } else if ((dataType == dtBytes || dataType == dtVarBytes) && value.IsString()) {
        const std::string bytes = core::ToAnsi(value.AsString());
        ParamDesc.SetValue(core::Variant(core::Variant::Bytes(bytes.begin(), bytes.end())));
    } else {
        // Assigned over the previous row's value, so a text reuses the descriptor's buffer.
        ParamDesc.SetValue(value);
    }
}

void TCustomDASQL::ReadParams()
{
    CORE_ASSERT(FICommand != nullptr, u"");
    core::Variant needed;
    FICommand->GetProp(PropReadParamsNeeded, needed);
    if (!needed.AsBoolean())
        return;
    for (int i = 0; i < Params().Count() && i < FICommand->GetParamCount(); ++i) {
        TDAParam& param = *Params().Items(i);
        if (param.ParamType() == ptInput || (param.ParamType() == ptUnknown && !IsInOutParamSupported()))
            continue;
        ReadParamValue(param, *FICommand->GetParam(i));
    }
    FICommand->SetProp(PropReadParamsNeeded, core::Variant(false));
}

void TCustomDASQL::ReadParamValue(TDAParam& Param, TParamDesc& ParamDesc)
{
    TCustomDAConnection* connection = UsedConnection();
    const bool convertEOL = connection && connection->ConvertEOL();
    if (IsBlobType(Param.DataType())) {
        // The data stays in the blob the descriptor shares.
        if (auto* blob = dynamic_cast<TBlob*>(Param.GetParamObject()); blob && convertEOL)
            blob->AddCR();
        if (ParamDesc.GetNull())
            Param.SetValue(core::Variant::Null());
        return;
    }
    ParamDesc.SetConvertEOL(convertEOL);
    Param.SetValue(ParamDesc.GetValue());
}

// ---- prepare and execute ------------------------------------------------------------------------

bool TCustomDASQL::Prepared() const { return FICommand && FICommand->GetPrepared(); }

void TCustomDASQL::SetPrepared(bool Value)
{
    if (Value)
        Prepare();
    else
        UnPrepare();
}

bool TCustomDASQL::MonitorDue() const
{
    TCustomDAConnection* connection = UsedConnection();
    return !FLockDebug && connection && (connection->SQLMonitorClass().HasMonitor() || FDebug);
}

void TCustomDASQL::InternalPrepare()
{
    WriteParams(false);
    FICommand->Prepare();
}

void TCustomDASQL::InternalUnPrepare() { FICommand->Unprepare(); }

void TCustomDASQL::Prepare()
{
    if (FDataSet) {
        FDataSet->Prepare();
        return;
    }
    if (Prepared())
        return;
    BeginConnection(true);
    // The connection's use lasts until UnPrepare; a prepare that fails gives it back, a command freed
    // meanwhile as it goes.
    m_preparing = true;
    const Lifeline alive(*this);
    try {
        uint32_t messageID = 0;
        const bool monitor = MonitorDue();
        std::optional<TCustomDAConnection::Lifeline> connectionAlive;
        if (monitor) {
            TCustomDAConnection& connection = *UsedConnection();
            if (!ReportBeforeStatement([&] { return alive.Gone(); }, connection, connectionAlive, [&] {
                    connection.SQLMonitorClass().SQLPrepare(this, FinalSQL(), &Params(), messageID, true);
                }))
                return;
        }
        InternalPrepare();
        core::Variant described;
        FICommand->GetProp(PropParamsDescribed, described);
        if (described.AsBoolean()) {
            Params().BeginUpdate();
            const int count = FICommand->GetParamCount();
            for (int i = 0; i < count; ++i) {
                auto* param = i < Params().Count() ? Params().Items(i) : static_cast<TDAParam*>(Params().Add());
                ReadParamDesc(*param, *FICommand->GetParam(i));
            }
            while (Params().Count() > count)
                Params().Delete(Params().Count() - 1);
            Params().EndUpdate();
        }
        // Prepared: UnPrepare gives the use back from here on.
        m_preparing = false;
        if (monitor && !connectionAlive->Gone())
            UsedConnection()->SQLMonitorClass().SQLPrepare(this, FinalSQL(), &Params(), messageID, false);
    } catch (...) {
        if (alive.Gone())
            throw;
        if (std::exchange(m_preparing, false))
            EndConnection();
        throw;
    }
}

void TCustomDASQL::UnPrepare()
{
    if (FDataSet) {
        FDataSet->UnPrepare();
        return;
    }
    if (!Prepared())
        return;
    try {
        InternalUnPrepare();
    } catch (...) {
        EndConnection();
        throw;
    }
    EndConnection();
}

bool TCustomDASQL::Executing() const
{
    if (!FICommand)
        return false;
    core::Variant value;
    FICommand->GetProp(PropExecuting, value);
    return value.AsBoolean();
}

int32_t TCustomDASQL::RowsAffected() const
{
    if (!FICommand)
        return 0;
    core::Variant value;
    FICommand->GetProp(PropRowsAffected, value);
    return value.AsInteger();
}

void TCustomDASQL::Execute(int Iters)
{
    // Held by a change being sent through it (its update object's command), it runs that change's
    // statement alone: another run from a handler would leave its parameters and count to that send.
    const bool sendsOwn = CommandHold::CheckExecute(this);
    if (Executing())
        return;
    const ListenerWalk alive(m_executions);
    // The application's run holds this command for its length: a change sent through it from a
    // handler of the run (the monitor's report before the statement, AfterExecute) is refused.
    const CommandHold run(CommandHold::Run{}, sendsOwn ? nullptr : this, alive);
    HandlerDoor door;  // a handler of the statement may free this command
    door.Keep(alive, CommandFreed);
    // Freed by a handler of its use's start, the command never reached its statement: its caller
    // hears so. Freed later (the monitor's hook before the statement, its report after, AfterExecute),
    // the call ends quietly, as a dataset's does.
    BeginConnection(true);
    door.Quietly([&] { RunStatement(Iters); });
}

void TCustomDASQL::RunStatement(int Iters)
{
    m_inExecution = true;
    bool waitStarted = false;
    const ListenerWalk alive(m_executions);
    try {
        uint32_t messageID = 0;
        const bool monitor = MonitorDue();
        if (monitor) {
            TCustomDAConnection& connection = *UsedConnection();
            std::optional<TCustomDAConnection::Lifeline> connectionAlive;
            if (!ReportBeforeStatement([&] { return alive.OwnerGone(); }, connection, connectionAlive, [&] {
                    connection.SQLMonitorClass().SQLExecute(this, FinalSQL(), &Params(), u"", messageID, true);
                }))
                return;
        }
        if (FChangeCursor) {
            // The host's hooks may free this command or its connection, as the monitor's hook may.
            // They are the user interface's process hooks, not events of this command: they pass
            // through no handler door, and the test build's check does not see them (the reason is
            // written with the hooks, data/storage/recordstore.cpp). The lifeline held here is what
            // stops this run once one of them freed what it goes on with.
            if (!HookBeforeStatement([&] { return alive.OwnerGone(); }, UsedConnection(), [&] {
                    if (!FNonBlocking)
                        CallStartWaitHook();
                    else if (ChangeCursorProc)
                        ChangeCursorProc(crSQLWait);
                }))
                return;
            waitStarted = true;
        }
        WriteParams(true);
        CheckProcCall(Iters);
        if (alive.OwnerGone())
            return;
        InternalExecute(Iters);
        // The statement's end (its auto-commit, its use's end) may free this command or its connection.
        if (alive.OwnerGone())
            return;
        if (TCustomDAConnection* connection = UsedConnection(); monitor && connection)
            connection->SQLMonitorClass().SQLExecute(this, FinalSQL(), &Params(), u"", messageID, false);
    } catch (...) {
        // Freed by a handler of the failure: what it touched went with it.
        if (alive.OwnerGone())
            throw;
        // An error before the provider's after-execute event still ends the use and the wait.
        if (m_inExecution) {
            m_inExecution = false;
            if (waitStarted && FNonBlocking) {
                CallStopWaitHook();
                if (alive.OwnerGone())
                    throw;
            }
            EndConnection();
        }
        throw;
    }
}

void TCustomDASQL::InternalExecute(int Iters)
{
    TCustomDAConnection* connection = UsedConnection();
    const FailOverOperation operation(connection, clExecute, true);
    const ListenerWalk alive(m_executions);
    for (;;) {
        try {
            if (!m_inExecution) {
                // The failed attempt ended its use of the connection: the repeat takes one again.
                BeginConnection(true);
                m_inExecution = true;
            }
            FICommand->Execute(Iters);
            break;
        } catch (const EFailOver& failover) {
            // A handler of the loss or of the reconnect may have freed this command: the statement
            // does not run again.
            if (alive.OwnerGone())
                RaiseLoss(failover);
            if (failover.FConnLostCause != clExecute)
                throw;
            connection->RestoreTransactionsAfterFailover();
        }
    }
}

void TCustomDASQL::DoAfterExecute(bool Result)
{
    // A run that does not block ends after its Execute returned: its end (the parameters read back,
    // the auto-commit, AfterExecute) is still the run's, and holds this command as Execute did, so
    // that a change sent through it from a handler of the end is refused.
    if (!CommandHold::Held(this)) {
        const ListenerWalk alive(m_executions);
        const CommandHold run(CommandHold::Run{}, this, alive);
        TCustomDASQL::DoAfterExecute(Result);
        return;
    }
    // A non-blocking statement ends once Execute has returned, when its provider says so (on Windows
    // from a message that the application's loop or WaitExecuting dispatches): a road of its own,
    // behind a door holding this command. Inside Execute, Execute's door holds it.
    if (const HandlerDoor* door = HandlerDoor::Innermost(); !door || door->Calling()) {
        HandlerDoor::Road(*this, [&] { TCustomDASQL::DoAfterExecute(Result); });
        return;
    }
    TCustomDAConnection* connection = UsedConnection();
    // Nothing reads the rows a command's statement gave (an INSERT ... RETURNING): its values come
    // back through the parameters, read here, and the key the insert made through the connection.
    // Once they are read the cursor closes, and the statement with it ends before its use does: an
    // open cursor would keep it unfinished, its write uncommitted under auto-commit until the command
    // ran again, and a transaction started meanwhile could not commit. A dataset's command leaves
    // its rows to the dataset's open.
    const auto closeCursor = [&] {
        if (!FDataSet && FICommand)
            FICommand->CloseCursor();
    };
    if (Result) {
        try {
            ReadParams();
        } catch (...) {
            closeCursor();
            throw;
        }
        if (connection && connection->GetIConnection()) {
            core::Variant id;
            connection->GetIConnection()->GetProp(PropLastInsertId, id);
            FLastInsertId = id.AsInt64();
        }
    }
    closeCursor();
    if (Result) {
        // Told before the auto-commit below, not after it: the statement ran, and a refused commit
        // leaves its work to the transaction's end rather than undoing it here. Told after, the
        // commit's own handlers (the transaction's OnCommit, the monitor's report of it) would meet
        // the record written as one not yet sent, and a cancel of it there would go through.
        if (m_statementRan)
            m_statementRan();
    }
    if (FNonBlocking && FChangeCursor) {
        // The host's hook may free this command (the statement then ends quietly there) or its
        // connection, which is asked again: a freed one is not touched.
        const ListenerWalk alive(m_executions);
        CallStopWaitHook();
        if (alive.OwnerGone())
            return;
        connection = UsedConnection();
    }
    if (m_inExecution && connection) {
        m_inExecution = false;
        if (!EndStatementUse(*this, connection, connection->AutoCommit() && FAutoCommit))
            return;
    }
    if (AfterExecute) {
        // The provider's command goes with this one, and its frames are under this call: a handler
        // that frees this command stops here, silently, and the road's door stops the rest.
        const ListenerWalk alive(m_executions);
        try {
            HandlerDoor::Pass([&] { AfterExecute(this, Result); });
        } catch (...) {
            if (!alive.OwnerGone())
                throw;
        }
    }
}

void TCustomDASQL::InternalCreateProcCall(StringView Name, bool NeedDescribe, bool IsQuery)
{
    if (Name.empty())
        DatabaseError(u"StoredProcName must be defined");
    BeginConnection(true);
    try {
        String call;
        if (NeedDescribe) {
            call = FICommand->CreateProcCall(Name, true, IsQuery);
            CreateParams();
        } else {
            WriteParams(false);
            call = FICommand->CreateProcCall(Name, false, IsQuery);
        }
        SetSQLLocked(call);
    } catch (...) {
        EndConnection();
        throw;
    }
    // The use's end may bring a disconnect whose handler frees this command.
    const Lifeline alive(*this);
    EndConnection();
    if (alive.Gone())
        return;
    FStoredProcIsQuery = IsQuery;
    FStoredProcName = String(Name);
    FICommand->SetProp(PropIsStoredProc, core::Variant(true));
}

void TCustomDASQL::CheckProcCall(int Iters)
{
    // Only a rebuilt call changes the command's text.
    if (Iters != 1 || FStoredProcName.empty() || !NeedRecreateProcCall())
        return;
    const String before = FICommand->SQL();
    WriteParams(false);
    FICommand->CreateProcCall(FStoredProcName, false, FStoredProcIsQuery);
    if (FICommand->SQL() == before)
        return;
    const String name = FStoredProcName;
    const bool isQuery = FStoredProcIsQuery;
    // The monitor's hooks on the unprepare and the prepare may free this command (a dataset's, with
    // its dataset): the caller stops there.
    const Lifeline alive(*this);
    UnPrepare();
    if (alive.Gone())
        return;
    SetSQLLocked(FICommand->SQL());
    FStoredProcName = name;
    FStoredProcIsQuery = isQuery;
    Prepare();
}

// ---- stored properties --------------------------------------------------------------------------

// "ParamData": the parameter count (uint32), then per parameter its name (uint32 length and UTF-16
// units), data type (int32), direction (uint8), bound flag (uint8), a null flag (uint8) and, when
// not null, its value as text.
void TCustomDASQL::WriteParamData(core::Stream& Out) const
{
    Out.WriteUInt32(uint32_t(Params().Count()));
    for (int i = 0; i < Params().Count(); ++i) {
        const TDAParam& param = *Params().Items(i);
        WriteStoredText(Out, param.Name());
        Out.WriteInt32(int32_t(param.DataType()));
        Out.WriteUInt8(uint8_t(param.ParamType()));
        Out.WriteUInt8(param.Bound() ? 1 : 0);
        Out.WriteUInt8(param.IsNull() ? 1 : 0);
        if (!param.IsNull())
            WriteStoredText(Out, param.AsString());
    }
}

void TCustomDASQL::ReadParamData(core::Stream& Bytes)
{
    TDAParams read;
    const uint32_t count = Bytes.ReadUInt32();
    for (uint32_t i = 0; i < count; ++i) {
        auto* param = static_cast<TDAParam*>(read.Add());
        param->SetName(ReadStoredText(Bytes));
        const int32_t type = Bytes.ReadInt32();
        if (type < 0 || type > 0xFF)
            throw core::EReadError(u"Invalid data type " + core::IntToStr(type));
        param->SetDataType(TFieldType(type));
        param->SetParamType(TParamType(std::min<uint8_t>(Bytes.ReadUInt8(), ptResult)));
        const bool bound = Bytes.ReadUInt8() != 0;
        if (Bytes.ReadUInt8() == 0)
            param->SetText(ReadStoredText(Bytes));
        param->SetBound(bound);
    }
    // All read before anything changes: a stream cut short leaves the parameters as they were.
    Params().Assign(read);
}

std::vector<ui::BinaryProperty> TCustomDASQL::BinaryProperties()
{
    std::vector<ui::BinaryProperty> properties(4);
    properties[0].name = u"ParamData";
    properties[0].read = [this](core::Stream& bytes) { ReadParamData(bytes); };
    properties[0].write = [this](core::Stream& out) { WriteParamData(out); };
    properties[0].stored = Params().Count() > 0;
    properties[1].name = u"MacroData";
    properties[1].read = [this](core::Stream& bytes) { FMacros->ReadMacroData(bytes); };
    properties[1].write = [this](core::Stream& out) { FMacros->WriteMacroData(out); };
    properties[1].stored = FMacros->Count() > 0;
    properties[2].name = u"CommandStoredProcName";
    properties[2].read = [this](core::Stream& bytes) {
        FStoredProcName = ReadStoredText(bytes);
        if (FICommand)
            FICommand->SetProp(PropIsStoredProc, core::Variant(!FStoredProcName.empty()));
    };
    properties[2].write = [this](core::Stream& out) { WriteStoredText(out, FStoredProcName); };
    properties[2].stored = !FStoredProcName.empty();
    properties[3].name = u"StoredProcIsQuery";
    properties[3].read = [this](core::Stream& bytes) { FStoredProcIsQuery = bytes.ReadUInt8() != 0; };
    properties[3].write = [this](core::Stream& out) { out.WriteUInt8(FStoredProcIsQuery ? 1 : 0); };
    properties[3].stored = FStoredProcIsQuery;
    return properties;
}

} // namespace data
