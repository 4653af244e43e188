// The SQL monitor component: texts, activation and the TCP and OnSQL outputs. The COM output is
// in sqlmonitor_win32.cpp (the host build has none).
#include "data/access/components/sqlmonitor.h"

#include "data/access/components/datransaction.h"

#include "core/datetime.h"
#include "core/format.h"
#include "data/access/provider/connectionpool.h"
#include "data/access/components/daconnection.h"
#include "data/access/monitor/monitorclient.h"
#include "data/dataset/handlerdoor.h"

#include <optional>

namespace data {

// Both hooks are reached only through CallMonitorHandler: this one from
// TCustomDASQLMonitorClass::ShowDebug, GetCallStackProc from SendDBMonitorEvent. While a hook is
// unset, the report goes on without it.
TShowDebugProc ShowDebugProc{"ShowDebugProc"};
TGetCallStackProc GetCallStackProc{"GetCallStackProc"};

namespace {

// Calls one of the monitor's handlers, always through a door. On a road of cached changes it goes
// through the road's door, which stops the road when the handler freed what the road works through.
// A report of what a handler itself does is that handler's own; a report of a road already stopping
// (made while it unwinds, in a destructor too) runs no handler, as the door lets none run, and raises
// nothing.
template <class Handler, class... Args> void CallMonitorHandler(const Handler& handler, Args&&... args)
{
    // An unset handler returns before a door is looked up or opened, so a monitor without handlers
    // has no effect on the road.
    if (!handler)
        return;
    HandlerDoor* door = HandlerDoor::Innermost();
    if (!door) {
        // A report made outside any road (the application's own call of the monitor class): the
        // report holds nothing of a caller's that the handler could free.
        const HandlerDoor own;
        // The arguments are passed on as lvalues, not forwarded: a handler that takes a reference
        // works on the caller's own object. GetCallStackProc fills event.CallStack of
        // SendDBMonitorEvent this way.
        HandlerDoor::Pass([&] { handler(args...); });
        return;
    }
    if (door->Calling()) {
        // A report of what the handler being called does itself (a setter it calls, which opens no
        // door) is that handler's own, not the road's: it opens a door of its own, apart from the
        // road, which learns of what the report's handler freed once the handler it called returns.
        HandlerDoor::Apart([&] {
            const HandlerDoor own;
            HandlerDoor::Pass([&] { handler(args...); });
        });
        return;
    }
    // What is left is a report made by the road itself, between handlers. It goes through the
    // road's own door, and once the road is gone it is dropped without an error.
    if (!door->RoadGone())
        HandlerDoor::Pass([&] { handler(args...); });
}

} // namespace

void ClearSQLMonitorHooks()
{
    ShowDebugProc = nullptr;
    GetCallStackProc = nullptr;
}

String ObjectAddressText(const void* Obj)
{
    // Two digits per byte: a width of 16 for 8-byte pointers and 8 for 4-byte ones.
    return core::IntToHex(uint64_t(reinterpret_cast<uintptr_t>(Obj)), int(sizeof(void*) * 2));
}

void TDBMonitorOptions::AssignTo(core::Persistent& Dest) const
{
    if (auto* dest = dynamic_cast<TDBMonitorOptions*>(&Dest)) {
        dest->FHost = FHost;
        dest->FPort = FPort;
        dest->FReconnectTimeout = FReconnectTimeout;
        dest->FSendTimeout = FSendTimeout;
    }
}

namespace {

// Stands between a statement and its parameter list in the texts for the TCP monitor and OnSQL.
const core::Char kCRLF[] = u"\r\n";

// Decides two things that belong together in a parameter's text: the "[length]" after the type and
// the quotes around the value.
bool IsStringType(TFieldType Type)
{
    return Type == ftString || Type == ftFixedChar || Type == ftWideString || Type == ftFixedWideChar;
}

// Null for a null Obj and for an object that is no component, so callers test the result and not
// Obj.
core::Component* AsComponent(core::Object* Obj) { return dynamic_cast<core::Component*>(Obj); }

// "user@server" of a connection component; empty for anything else.
String UserAtServer(core::Object* Obj)
{
    auto* connection = dynamic_cast<IDAConnection*>(Obj);
    return connection ? connection->GetUsername() + u"@" + connection->GetServer() : String();
}

} // namespace

// ---- class side ---------------------------------------------------------------------------------

void TCustomDASQLMonitorClass::MonitorActiveChanged(TCustomDASQLMonitor&, bool) const {}

// With an active monitor both the before and the after report go on, the SQL cut of trailing white
// space. Without one, the before report alone still reaches the debug hook, with the SQL as it
// came, and MessageID is left untouched.
void TCustomDASQLMonitorClass::SQLPrepare(core::Object* Obj, StringView SQL, TDAParams* Params, uint32_t& MessageID,
                                          bool BeforeEvent) const
{
    if (TCustomDASQLMonitor* monitor = GetMonitor())
        monitor->InternalSQLPrepare(Obj, core::TrimRight(SQL), MessageID, BeforeEvent, Params);
    else if (BeforeEvent)
        ShowDebug(Obj, SQL, u"Prepare", Params);
}

void TCustomDASQLMonitorClass::SQLUnprepare(core::Object* Obj, StringView SQL, TDAParams* Params,
                                            uint32_t& MessageID, bool BeforeEvent) const
{
    if (TCustomDASQLMonitor* monitor = GetMonitor())
        monitor->InternalSQLUnprepare(Obj, core::TrimRight(SQL), MessageID, BeforeEvent, Params);
    else if (BeforeEvent)
        ShowDebug(Obj, SQL, u"Unprepare", Params);
}

// Unlike prepare and unprepare, the SQL goes to the monitor untrimmed. An empty Caption becomes
// "Execute" for the debug hook here; ReportSQL makes the same choice when a monitor is active.
void TCustomDASQLMonitorClass::SQLExecute(core::Object* Obj, StringView SQL, TDAParams* Params, StringView Caption,
                                          uint32_t& MessageID, bool BeforeEvent) const
{
    if (TCustomDASQLMonitor* monitor = GetMonitor())
        monitor->InternalSQLExecute(Obj, SQL, MessageID, BeforeEvent, Caption, Params);
    else if (BeforeEvent)
        ShowDebug(Obj, SQL, Caption.empty() ? StringView(u"Execute") : Caption, Params);
}

// From here down, a class without an active monitor drops the report altogether: the debug hook
// shows statements, not connections, transactions or messages.
void TCustomDASQLMonitorClass::DBConnect(core::Object* Connection, uint32_t& MessageID, bool BeforeEvent) const
{
    if (TCustomDASQLMonitor* monitor = GetMonitor())
        monitor->InternalDBConnect(Connection, MessageID, BeforeEvent);
}

void TCustomDASQLMonitorClass::DBDisconnect(core::Object* Connection, uint32_t& MessageID, bool BeforeEvent) const
{
    if (TCustomDASQLMonitor* monitor = GetMonitor())
        monitor->InternalDBDisconnect(Connection, MessageID, BeforeEvent);
}

// The monitor's start, commit and rollback methods take BeforeEvent before MessageID, the reverse
// of this side and of the savepoint methods. MessageID is a non-const reference, so swapped
// arguments do not compile.
void TCustomDASQLMonitorClass::TRStart(core::Object* Obj, uint32_t& MessageID, bool BeforeEvent) const
{
    if (TCustomDASQLMonitor* monitor = GetMonitor())
        monitor->InternalTRStart(Obj, BeforeEvent, MessageID);
}

void TCustomDASQLMonitorClass::TRCommit(core::Object* Obj, uint32_t& MessageID, bool BeforeEvent) const
{
    if (TCustomDASQLMonitor* monitor = GetMonitor())
        monitor->InternalTRCommit(Obj, BeforeEvent, MessageID);
}

void TCustomDASQLMonitorClass::TRRollback(core::Object* Obj, uint32_t& MessageID, bool BeforeEvent) const
{
    if (TCustomDASQLMonitor* monitor = GetMonitor())
        monitor->InternalTRRollback(Obj, BeforeEvent, MessageID);
}

void TCustomDASQLMonitorClass::TRCommitRetaining(core::Object* Obj, uint32_t& MessageID, bool BeforeEvent) const
{
    if (TCustomDASQLMonitor* monitor = GetMonitor())
        monitor->InternalTRCommitRetaining(Obj, BeforeEvent, MessageID);
}

void TCustomDASQLMonitorClass::TRRollbackRetaining(core::Object* Obj, uint32_t& MessageID, bool BeforeEvent) const
{
    if (TCustomDASQLMonitor* monitor = GetMonitor())
        monitor->InternalTRRollbackRetaining(Obj, BeforeEvent, MessageID);
}

void TCustomDASQLMonitorClass::TRSavepoint(core::Object* Obj, StringView Savepoint, uint32_t& MessageID,
                                           bool BeforeEvent) const
{
    if (TCustomDASQLMonitor* monitor = GetMonitor())
        monitor->InternalTRSavepoint(Obj, Savepoint, MessageID, BeforeEvent);
}

void TCustomDASQLMonitorClass::TRRollbackToSavepoint(core::Object* Obj, StringView Savepoint, uint32_t& MessageID,
                                                     bool BeforeEvent) const
{
    if (TCustomDASQLMonitor* monitor = GetMonitor())
        monitor->InternalTRRollbackToSavepoint(Obj, Savepoint, MessageID, BeforeEvent);
}

void TCustomDASQLMonitorClass::TRReleaseSavepoint(core::Object* Obj, StringView Savepoint, uint32_t& MessageID,
                                                  bool BeforeEvent) const
{
    if (TCustomDASQLMonitor* monitor = GetMonitor())
        monitor->InternalTRReleaseSavepoint(Obj, Savepoint, MessageID, BeforeEvent);
}

void TCustomDASQLMonitorClass::DBError(const EDAError& Exception) const
{
    if (TCustomDASQLMonitor* monitor = GetMonitor())
        monitor->InternalDBError(Exception);
}

void TCustomDASQLMonitorClass::CustomMessage(core::Object* Obj, StringView Msg) const
{
    if (TCustomDASQLMonitor* monitor = GetMonitor())
        monitor->InternalCustomMessage(Obj, Msg);
}

// Call it while Obj can still be used: the report asks it for its component name or its class
// name.
void TCustomDASQLMonitorClass::ObjectDestroyed(core::Object* Obj) const
{
    if (TCustomDASQLMonitor* monitor = GetMonitor())
        monitor->InternalObjectDestroyed(Obj);
}

void TCustomDASQLMonitorClass::PoolMessage(core::Object* Obj, StringView Msg, bool WithCount, bool WithParams) const
{
    if (TCustomDASQLMonitor* monitor = GetMonitor())
        monitor->InternalPoolMessage(Obj, Msg, WithCount, WithParams);
}

String TCustomDASQLMonitorClass::GetParamDataType(const TDAParam& Param) const
{
    // The length counts characters of the text form, not bytes: a string value abc adds "[3]". A
    // null value adds "[0]" without being read as a string.
    String text = FieldTypeName(Param.DataType());
    if (IsStringType(Param.DataType()))
        text += u"[" + core::IntToStr(int64_t(Param.IsNull() ? 0 : Param.AsString().size())) + u"]";
    return text;
}

String TCustomDASQLMonitorClass::GetParamParamType(const TDAParam& Param) const
{
    // A direction outside these four gives an empty text, and GetParam then leaves out the comma
    // as well.
    switch (Param.ParamType()) {
    case ptInput: return u"IN";
    case ptOutput: return u"OUT";
    case ptInputOutput: return u"IN/OUT";
    case ptResult: return u"RESULT";
    default: return {};
    }
}

String TCustomDASQLMonitorClass::GetParamValue(const TDAParam& Param) const
{
    const TFieldType type = Param.DataType();
    // Null is tested before the type, so a null cursor or blob shows as <NULL> and the conversions
    // below see values only.
    if (Param.IsNull())
        return u"<NULL>";
    if (type == ftCursor)
        return u"<CURSOR>";
    switch (type) {
    case ftDate: return core::DateToStr(Param.AsDateTime());
    case ftDateTime: return core::DateTimeToStr(Param.AsDateTime());
    case ftBytes:
    // Binary values and blobs show their size in place of their content, which keeps the text
    // short and readable.
    case ftVarBytes: return u"<BLOB:" + core::IntToStr(int64_t(Param.AsBytes().size())) + u">";
    case ftBlob:
    case ftMemo:
    case ftWideMemo:
    case ftOraBlob:
    case ftOraClob: {
        // The size comes from the blob object behind the parameter. When there is none, or it is
        // of another class, the text is <BLOB:0>.
        auto* blob = dynamic_cast<TBlob*>(Param.GetParamObject());
        return u"<BLOB:" + core::IntToStr(blob ? int64_t(blob->Size()) : 0) + u">";
    }
    default: break;
    }
    // Quotes inside are kept as they are: the text is for reading, not for running.
    if (IsStringType(type))
        return u"'" + Param.AsString() + u"'";
    return Param.AsString();
}

// Fills the record for the TCP event and builds the readable text from the same four pieces, so
// the two agree. A parameter P with type text X[3], direction IN and string value abc gives
// ":P(X[3],IN)='abc'".
String TCustomDASQLMonitorClass::GetParam(const TDAParam& Param, TMsgSQLParam& SQLParam) const
{
    SQLParam.Name = Param.Name();
    SQLParam.DataType = GetParamDataType(Param);
    SQLParam.ParamType = GetParamParamType(Param);
    SQLParam.Value = GetParamValue(Param);
    String kind = SQLParam.DataType;
    if (!SQLParam.ParamType.empty())
        kind += (kind.empty() ? u"" : u",") + SQLParam.ParamType;
    String text = u":" + SQLParam.Name + u"(" + kind + u")";
    // An empty value drops the "=" too. An empty string of a string type still shows as ='', since
    // GetParamValue has already put the quotes around it.
    if (!SQLParam.Value.empty())
        text += u"=" + SQLParam.Value;
    return text;
}

String TCustomDASQLMonitorClass::GetParams(const TDAParams* Params, TMsgSQLParams& SQLParams) const
{
    // Cleared before the null test, so records left from an earlier call do not survive a call
    // without parameters.
    SQLParams.clear();
    String text;
    if (Params == nullptr)
        return text;
    for (int i = 0; i < Params->Count(); ++i) {
        TMsgSQLParam record;
        // The last parameter gets the line end as well; ReportSQL trims it off.
        text += GetParam(*Params->Items(i), record) + u" \r\n";
        SQLParams.push_back(std::move(record));
    }
    return text;
}

String TCustomDASQLMonitorClass::GetParams(const TDAParams* Params) const
{
    TMsgSQLParams records;
    return GetParams(Params, records);
}

void TCustomDASQLMonitorClass::ShowDebug(core::Object* Obj, StringView SQL, StringView Caption, TDAParams* Params) const
{
    // No option is tested here: ReportSQL asks DebugDue first, and the class operations call this
    // directly when there is no monitor. The views are copied because the hook takes whole
    // strings.
    CallMonitorHandler(ShowDebugProc, Obj, String(SQL), String(Caption), Params);
}

// ---- object: activation -------------------------------------------------------------------------

const TCustomDASQLMonitorClass& TCustomDASQLMonitor::Class()
{
    // Built on first use, once even when several threads ask together, so it is ready for objects
    // constructed during static initialization too.
    static const TCustomDASQLMonitorClass base;
    return base;
}

TCustomDASQLMonitor::TCustomDASQLMonitor(core::Component* AOwner) : TCustomDASQLMonitor(AOwner, Class()) {}

// The pointer to Class is kept for the object's whole life, destructor included. Inside this
// constructor the parameter hides the static function of the same name.
TCustomDASQLMonitor::TCustomDASQLMonitor(core::Component* AOwner, const TCustomDASQLMonitorClass& Class)
    : core::Component(AOwner), FClass(&Class)
{
    // While the owner is being read, the object stays inactive and FStreamedActive keeps its
    // default of true. If the stream holds no other value, Loaded then activates the object.
    const bool ownerReading = AOwner && (AOwner->HasState(core::csReading) || AOwner->HasState(core::csLoading));
    if (!ownerReading || HasState(core::csDesigning))
        SetActive(true);
    // Set after SetActive on purpose: during that call AttachSQLMonitor still sees false and puts
    // the registration off.
    m_constructed = true;
}

TCustomDASQLMonitor::~TCustomDASQLMonitor()
{
    // An exception that left a destructor would end the process, so detaching is fenced off here.
    try {
        SetActive(false);
    } catch (...) {
        // Detaching cannot fail in a way worth more than letting the object go.
    }
}

void TCustomDASQLMonitor::Loaded()
{
    // The base part comes first, because SetActive stores the value and does nothing more while
    // csReading or csLoading is set.
    core::Component::Loaded();
    SetActive(FStreamedActive);
}

// FLock is held through the whole switch, the call of MonitorActiveChanged included. An override
// must therefore not wait for another thread that needs this lock; calling back on the same thread
// is fine, as the lock is recursive.
void TCustomDASQLMonitor::SetActive(bool Value)
{
    std::lock_guard lock(FLock);
    // Stored even when the switch itself has to wait for loading to end. Loaded, or the next
    // report through Tracing, compares it with FActive and catches up.
    FStreamedActive = Value;
    if (HasState(core::csReading) || HasState(core::csLoading) || Value == FActive)
        return;
    // Set before the class object and the outputs are told, so Active() already gives the new
    // state in their code.
    FActive = Value;
    if (Value)
        FClass->MonitorActiveChanged(*this, true);
    if (HasOption(moSQLMonitor))
        AttachSQLMonitor(Value);
    if (HasOption(moDBMonitor))
        AttachDBMonitor(Value);
    if (!Value)
        FClass->MonitorActiveChanged(*this, false);
}

// Attaches or detaches just the outputs whose bit changed. Going from 15 to 11 on an active object
// gives added 0 and removed 4, which is moDBMonitor, so AttachDBMonitor(false) runs and the COM
// output is left as it is. An inactive object stores the set, and SetActive reads it at the next
// activation.
void TCustomDASQLMonitor::SetOptions(TMonitorOptions Value)
{
    std::lock_guard lock(FLock);
    const TMonitorOptions old = FOptions;
    if (Value == old)
        return;
    if (FActive) {
        const TMonitorOptions added = Value & ~old, removed = old & ~Value;
        if ((added | removed) & MonitorOption(moSQLMonitor))
            AttachSQLMonitor((added & MonitorOption(moSQLMonitor)) != 0);
        if ((added | removed) & MonitorOption(moDBMonitor))
            AttachDBMonitor((added & MonitorOption(moDBMonitor)) != 0);
    }
    // Stored last: a report on another thread works with the old set until the outputs have been
    // switched. One that still sees moDBMonitor after a detach finds FDBMonitor null and sends
    // nothing.
    FOptions = Value;
}

void TCustomDASQLMonitor::AttachSQLMonitor(bool Attach)
{
    // Cleared first, so switching off before the first report cancels a registration that was
    // still waiting. UnregisterSQLMonitorClient is called in that case as well and must accept an
    // object that has not registered.
    m_registrationPending = false;
    if (!Attach)
        UnregisterSQLMonitorClient();
    else if (!m_constructed)
        m_registrationPending = true;
    else
        RegisterSQLMonitorClient();
}

void TCustomDASQLMonitor::RegisterWhenPending()
{
    std::lock_guard lock(FLock);
    // Several threads may see the flag in Tracing at once. The exchange under the lock lets one of
    // them register; the others wait for it, find false and go on.
    if (m_registrationPending.exchange(false))
        RegisterSQLMonitorClient();
}

void TCustomDASQLMonitor::AttachDBMonitor(bool Attach)
{
    if (Attach) {
        // The pointer has to be set before StartDBMonitor, which takes the client from it. When
        // detaching, the order is reversed: the pointer is cleared first, so later reports stop
        // sending before Finish is called.
        FDBMonitor = &GetDBMonitor();
        StartDBMonitor();
    } else if (TDBMonitor* monitor = FDBMonitor.exchange(nullptr)) {
        monitor->Finish();
    }
}

// FDBMonitor must be set. The client is the process's one, so the caption and settings given here
// are not private to this object. DBMonitorOptions is read at this point, so a change made while
// the output is attached waits for the next attach.
void TCustomDASQLMonitor::StartDBMonitor()
{
    TDBMonitor* monitor = FDBMonitor;
    monitor->SetCaption(FClass->GetCaption());
    monitor->SetHost(core::ToUtf8(FDBMonitorOptions.Host()));
    monitor->SetPort(FDBMonitorOptions.Port());
    monitor->SetReconnectTimeout(uint32_t(FDBMonitorOptions.ReconnectTimeout()));
    monitor->SetSendTimeout(uint32_t(FDBMonitorOptions.SendTimeout()));
    // EAbort is the silent exception and ends here, leaving the monitor active. Other exceptions
    // go on to whoever switched the output on.
    try {
        monitor->Startup();
    } catch (const core::EAbort&) {
    }
}

// Reports start with this call, and its steps have an order: a stored Active value is applied
// first, since it can change FActive and set up the outputs, then a waiting registration is made,
// and last the flag is tested. With the default flags, 1643, tfPool (4096) and tfObjDestroy (2048)
// are not set, so pool and destruction reports end here.
bool TCustomDASQLMonitor::Tracing(TDATraceFlag Flag)
{
    if (FStreamedActive != FActive)
        SetActive(FStreamedActive);
    // Tested without the lock to keep the usual report cheap; RegisterWhenPending tests again
    // under it.
    if (m_registrationPending)
        RegisterWhenPending();
    return FActive && (TraceFlags() & TraceFlag(Flag)) != 0;
}

// ---- object: names ------------------------------------------------------------------------------

core::Object* TCustomDASQLMonitor::GetObjectConnection(core::Object* Obj)
{
    if (auto* sql = dynamic_cast<IDAMonitoredSQL*>(Obj))
        return sql->GetMonitoredConnection();
    if (auto* pool = dynamic_cast<TCRConnectionPool*>(Obj))
        return pool->Manager();
    // A transaction over several connections is filed under its first one; a transaction without
    // connections has no parent.
    if (auto* transaction = dynamic_cast<TDATransaction*>(Obj))
        return transaction->ConnectionsCount() > 0 ? transaction->Connections(0) : nullptr;
    return nullptr;
}

int TCustomDASQLMonitor::GetObjectType(core::Object* Obj)
{
    if (dynamic_cast<IDAConnection*>(Obj))
        return 1;
    if (dynamic_cast<TDATransaction*>(Obj))
        return 2;
    // Commands and datasets share one interface, so the object itself has to tell which of the two
    // it is.
    if (auto* sql = dynamic_cast<IDAMonitoredSQL*>(Obj))
        return sql->IsDataSet() ? 4 : 3;
    if (dynamic_cast<TCRConnectionPool*>(Obj) || dynamic_cast<TCRConnectionPoolManager*>(Obj))
        return 5;
    return 0;
}

String TCustomDASQLMonitor::GetObjectSuffix(core::Object* Obj)
{
    // moHandled (16) is not among the default options (15), so by default the texts carry no
    // suffix.
    if (!HasOption(moHandled))
        return {};
    core::Component* component = AsComponent(Obj);
    // An object that has no name, or is no component, shows "$" and its address; a null Obj shows
    // "$" and zeros.
    String text = u" [" + (component ? component->Name() : String()) + u"$" + ObjectAddressText(Obj);
    if (auto* sql = dynamic_cast<IDAMonitoredSQL*>(Obj)) {
        if (core::Component* connection = sql->GetMonitoredConnection())
            text += u"; " + connection->Name() + u"$" + ObjectAddressText(connection);
    }
    return text + u"] ";
}

String TCustomDASQLMonitor::GetObjectName(core::Object* Obj)
{
    if (Obj == nullptr)
        return {};
    core::Component* component = AsComponent(Obj);
    // An unnamed component falls through to the class name and address, like an object that is no
    // component.
    if (component && !component->Name().empty())
        return component->Name();
    return Obj->ClassName() + u" ($" + ObjectAddressText(Obj) + u")";
}

// ---- object: outputs ----------------------------------------------------------------------------

void TCustomDASQLMonitor::SendDBMonitorEvent(bool BeforeEvent, int32_t EventType, uint32_t& MessageID,
                                             StringView ErrorText, bool Failed, const TMsgSQLParams& Params,
                                             StringView SQL, core::Object* Obj, StringView Description)
{
    // Read once into a local: another thread may detach the output between the test and the
    // sending, and the client itself belongs to the process.
    TDBMonitor* monitor = FDBMonitor;
    if (monitor == nullptr)
        return;
    TMonitorEvent event;
    event.EventID = MessageID;
    event.EventType = EventType;
    // Object and parent travel with the start event alone. The end event is tied to it by EventID
    // and leaves these fields at their defaults.
    if (BeforeEvent && Obj != nullptr) {
        // The wire carries 32-bit ids: the low half of the address identifies the object.
        event.ObjectID = uint32_t(reinterpret_cast<uintptr_t>(Obj));
        event.ObjectName = GetObjectName(Obj);
        event.ObjectType = GetObjectType(Obj);
        event.ObjectTypeName = Obj->ClassName();
        // Type 14 reports a destroyed object. Its connection is not asked for, either here or in
        // the report's text.
        if (EventType != 14) {
            if (core::Object* parent = GetObjectConnection(Obj)) {
                event.ParentID = uint32_t(reinterpret_cast<uintptr_t>(parent));
                event.ParentName = GetObjectName(parent);
                event.ParentType = GetObjectType(parent);
                event.ParentTypeName = parent->ClassName();
            }
        }
    }
    event.Description = String(Description);
    event.SQL = String(SQL);
    event.Params = Params;
    event.Failed = Failed;
    event.ErrorText = String(ErrorText);
    // Type 10 is an execute, and its row count is asked for once the statement has run.
    if (EventType == 10 && !BeforeEvent) {
        if (auto* sql = dynamic_cast<IDAMonitoredSQL*>(Obj))
            event.RowsAffected = sql->GetRowsAffected();
    }
    // Runs after every field that comes from Obj has been filled: nothing below reads Obj or this
    // object again, so the hook may free either without harm to this event.
    CallMonitorHandler(GetCallStackProc, event.CallStack);
    try {
        if (BeforeEvent)
            monitor->SendEventStart(event);
        else
            monitor->SendEventEnd(event);
    } catch (const core::EAbort&) {
    }
    // Hands the start event's id back through the caller's variable. The caller passes the same
    // variable to the report after the action, where it becomes the end event's EventID.
    if (BeforeEvent)
        MessageID = event.EventID;
}

void TCustomDASQLMonitor::CallOnSQL(core::Object* Obj, const String& Text, TDATraceFlag Flag)
{
    CallMonitorHandler(OnSQL, Obj, Text, Flag);
}

bool TCustomDASQLMonitor::DebugDue(core::Object* Obj) const
{
    // With the default options, moDialog and moCustom are both set, so a statement is shown when
    // its own object has Debug on. Without moCustom each statement is shown at run time, while at
    // design time Debug still decides.
    if (!HasOption(moDialog))
        return false;
    auto* sql = dynamic_cast<IDAMonitoredSQL*>(Obj);
    return (!HasOption(moCustom) && !HasState(core::csDesigning)) || (sql && sql->Debug());
}

// ---- object: handlers ---------------------------------------------------------------------------

void TCustomDASQLMonitor::ReportSQL(TActionKind Kind, core::Object* Obj, StringView SQL, uint32_t& MessageID,
                                    bool BeforeEvent, StringView Caption, TDAParams* Params)
{
    // Unprepare has no trace flag of its own and goes with tfQPrepare, here and in the flag given
    // to OnSQL.
    if (!Tracing(Kind == akExecute ? tfQExecute : tfQPrepare))
        return;
    // These tables, and kDebugCaptions below, are indexed by TActionKind: a new kind needs an
    // entry in each, in the order of the enum.
    static constexpr const core::Char* kTitles[] = {u"SQL Prepare", u"SQL Unprepare", u"SQL Execute"};
    static constexpr const core::Char* kOnSQL[] = {u"Prepare: ", u"Unprepare: ", u""};
    static constexpr int32_t kEventTypes[] = {8, 9, 10};
    TMsgSQLParams records;
    // Trims the line end after the last parameter; the ones between parameters stay. The records
    // filled by the same call go to the TCP event.
    const String paramText = core::TrimRight(FClass->GetParams(Params, records));
    const bool withParams = Params != nullptr && Params->Count() > 0;
    const String tail = withParams ? kCRLF + paramText : String();
    const String suffix = GetObjectSuffix(Obj);
    const String title = kTitles[Kind];
    String text = title;
    // With caption Refresh and no suffix, the text becomes "SQL Execute [Refresh]: " followed by
    // the statement.
    if (Kind == akExecute && !Caption.empty())
        text += u" [" + String(Caption) + u"]";
    text += suffix + u": " + String(SQL);

    // The COM monitor gets prepare and execute once, before the action, but both reports of an
    // unprepare.
    if (HasOption(moSQLMonitor) && (BeforeEvent || Kind == akUnprepare)) {
        SendToSQLMonitor(text);
        // The parameters go to the COM monitor as a message of their own, and tfParams governs
        // just that message. The TCP and OnSQL texts carry them in tail whatever this flag says.
        if (withParams && (TraceFlags() & TraceFlag(tfParams)) != 0)
            SendToSQLMonitor(paramText);
    }
    // Sent before and after the action, so the tool can pair the two. The caption is not part of
    // this description.
    if (HasOption(moDBMonitor))
        SendDBMonitorEvent(BeforeEvent, kEventTypes[Kind], MessageID, u"", false, records, SQL, Obj,
                           title + suffix + u": " + String(SQL) + tail);
    if (BeforeEvent) {
        // OnSQL may free Obj, or this monitor: the debug display, due as they stood, then leaves both
        // alone.
        const bool debug = DebugDue(Obj);
        std::optional<ComponentWatch> object, self;
        if (debug) {
            object.emplace(AsComponent(Obj));
            self.emplace(this);
        }
        // A prepare reaches OnSQL as "Prepare: " and the statement, an execute as the bare
        // statement; parameters follow on new lines.
        CallOnSQL(Obj, kOnSQL[Kind] + String(SQL) + tail, Kind == akExecute ? tfQExecute : tfQPrepare);
        static constexpr const core::Char* kDebugCaptions[] = {u"Prepare", u"Unprepare", u"Execute"};
        const StringView caption = Kind == akExecute && !Caption.empty() ? Caption : StringView(kDebugCaptions[Kind]);
        // debug must be tested first: without it the two watches are empty and may not be read.
        // FClass is a member, hence the test that this object is still there.
        if (debug && !object->Gone() && !self->Gone())
            FClass->ShowDebug(Obj, SQL, caption, Params);
    }
}

void TCustomDASQLMonitor::InternalSQLPrepare(core::Object* Obj, StringView SQL, uint32_t& MessageID, bool BeforeEvent,
                                             TDAParams* Params)
{
    ReportSQL(akPrepare, Obj, SQL, MessageID, BeforeEvent, u"", Params);
}

void TCustomDASQLMonitor::InternalSQLUnprepare(core::Object* Obj, StringView SQL, uint32_t& MessageID,
                                               bool BeforeEvent, TDAParams* Params)
{
    ReportSQL(akUnprepare, Obj, SQL, MessageID, BeforeEvent, u"", Params);
}

void TCustomDASQLMonitor::InternalSQLExecute(core::Object* Obj, StringView SQL, uint32_t& MessageID, bool BeforeEvent,
                                             StringView Caption, TDAParams* Params)
{
    ReportSQL(akExecute, Obj, SQL, MessageID, BeforeEvent, Caption, Params);
}

void TCustomDASQLMonitor::InternalDBConnect(core::Object* Connection, uint32_t& MessageID, bool BeforeEvent)
{
    if (!Tracing(tfConnect))
        return;
    const String text = u"Connect: " + UserAtServer(Connection) + GetObjectSuffix(Connection);
    if (HasOption(moSQLMonitor) && BeforeEvent)
        SendToSQLMonitor(text);
    if (HasOption(moDBMonitor)) {
        // The connection's settings go in the event's SQL field, one per line. It stays empty when
        // Connection is not an IDAConnection.
        String sql;
        if (auto* connection = dynamic_cast<IDAConnection*>(Connection))
            sql = core::Format(u"Username=%s\r\nServer=%s", {connection->GetUsername(), connection->GetServer()});
        SendDBMonitorEvent(BeforeEvent, 2, MessageID, u"", false, {}, sql, Connection, text);
    }
    if (BeforeEvent)
        CallOnSQL(Connection, text, tfConnect);
}

void TCustomDASQLMonitor::InternalDBDisconnect(core::Object* Connection, uint32_t& MessageID, bool BeforeEvent)
{
    if (!Tracing(tfConnect))
        return;
    const String text = u"Disconnect: " + UserAtServer(Connection) + GetObjectSuffix(Connection);
    if (HasOption(moSQLMonitor) && BeforeEvent)
        SendToSQLMonitor(text);
    if (HasOption(moDBMonitor))
        SendDBMonitorEvent(BeforeEvent, 3, MessageID, u"", false, {}, u"", Connection, text);
    if (BeforeEvent)
        CallOnSQL(Connection, text, tfConnect);
}

void TCustomDASQLMonitor::ReportTransaction(StringView Action, int32_t EventType, core::Object* Obj, bool BeforeEvent,
                                            uint32_t& MessageID, bool WithUser)
{
    if (!Tracing(tfTransact))
        return;
    // The user part appears when Obj is a connection. For a transaction object UserAtServer is
    // empty, and the text is the action with the suffix alone.
    const String text = String(Action) + (WithUser ? UserAtServer(Obj) : String()) + GetObjectSuffix(Obj);
    if (HasOption(moSQLMonitor) && BeforeEvent)
        SendToSQLMonitor(text);
    if (HasOption(moDBMonitor))
        SendDBMonitorEvent(BeforeEvent, EventType, MessageID, u"", false, {}, u"", Obj, text);
    if (BeforeEvent)
        CallOnSQL(Obj, text, tfTransact);
}

void TCustomDASQLMonitor::InternalTRStart(core::Object* Obj, bool BeforeEvent, uint32_t& MessageID)
{
    ReportTransaction(u"Start: ", 4, Obj, BeforeEvent, MessageID, true);
}

void TCustomDASQLMonitor::InternalTRCommit(core::Object* Obj, bool BeforeEvent, uint32_t& MessageID)
{
    ReportTransaction(u"Commit: ", 5, Obj, BeforeEvent, MessageID, true);
}

void TCustomDASQLMonitor::InternalTRRollback(core::Object* Obj, bool BeforeEvent, uint32_t& MessageID)
{
    ReportTransaction(u"Rollback: ", 6, Obj, BeforeEvent, MessageID, true);
}

// Shares event type 5 with a plain commit, as a retaining rollback shares type 6 with a plain one;
// the text tells them apart.
void TCustomDASQLMonitor::InternalTRCommitRetaining(core::Object* Obj, bool BeforeEvent, uint32_t& MessageID)
{
    ReportTransaction(u"CommitRetaining: ", 5, Obj, BeforeEvent, MessageID, false);
}

void TCustomDASQLMonitor::InternalTRRollbackRetaining(core::Object* Obj, bool BeforeEvent, uint32_t& MessageID)
{
    ReportTransaction(u"RollbackRetaining: ", 6, Obj, BeforeEvent, MessageID, false);
}

// Unlike the other transaction reports, these give the COM monitor and OnSQL both the report
// before the action and the one after it, with the same text. A handler that counts savepoints has
// to allow for two calls.
void TCustomDASQLMonitor::ReportSavepoint(StringView Action, core::Object* Obj, StringView Savepoint,
                                          uint32_t& MessageID, bool BeforeEvent)
{
    if (!Tracing(tfTransact))
        return;
    const String text = String(Action) + String(Savepoint) + u" " + GetObjectSuffix(Obj);
    if (HasOption(moSQLMonitor))
        SendToSQLMonitor(text);
    if (HasOption(moDBMonitor))
        SendDBMonitorEvent(BeforeEvent, 7, MessageID, u"", false, {}, u"", Obj, text);
    CallOnSQL(Obj, text, tfTransact);
}

void TCustomDASQLMonitor::InternalTRSavepoint(core::Object* Obj, StringView Savepoint, uint32_t& MessageID,
                                              bool BeforeEvent)
{
    ReportSavepoint(u"Savepoint ", Obj, Savepoint, MessageID, BeforeEvent);
}

void TCustomDASQLMonitor::InternalTRRollbackToSavepoint(core::Object* Obj, StringView Savepoint, uint32_t& MessageID,
                                                        bool BeforeEvent)
{
    ReportSavepoint(u"Rollback to savepoint ", Obj, Savepoint, MessageID, BeforeEvent);
}

void TCustomDASQLMonitor::InternalTRReleaseSavepoint(core::Object* Obj, StringView Savepoint, uint32_t& MessageID,
                                                     bool BeforeEvent)
{
    ReportSavepoint(u"Release savepoint ", Obj, Savepoint, MessageID, BeforeEvent);
}

void TCustomDASQLMonitor::InternalDBError(const EDAError& Exception)
{
    if (!Tracing(tfError))
        return;
    const String text = u"Error: " + Exception.Message();
    if (HasOption(moSQLMonitor))
        SendToSQLMonitor(text);
    if (HasOption(moDBMonitor)) {
        uint32_t messageID = 0;
        // An error has no start: one end event goes out with id 0, Failed set and the bare message
        // as its error text. The local id is there because the call needs a variable.
        SendDBMonitorEvent(false, 16, messageID, Exception.Message(), true, {}, u"", Exception.Component(), text);
    }
    CallOnSQL(Exception.Component(), text, tfError);
}

// Does not test the trace flag itself, so callers go through Tracing first.
void TCustomDASQLMonitor::ReportWhole(TDATraceFlag Flag, int32_t EventType, core::Object* Obj, const String& Text,
                                      StringView SQL)
{
    if (HasOption(moSQLMonitor))
        SendToSQLMonitor(Text);
    if (HasOption(moDBMonitor)) {
        uint32_t messageID = 0;
        // The start event writes its id to messageID and the end event reads it there, so the two
        // must stay in this order and share the variable.
        SendDBMonitorEvent(true, EventType, messageID, u"", false, {}, SQL, Obj, Text);
        SendDBMonitorEvent(false, EventType, messageID, u"", false, {}, SQL, Obj, Text);
    }
    CallOnSQL(Obj, Text, Flag);
}

void TCustomDASQLMonitor::InternalCustomMessage(core::Object* Obj, StringView Msg)
{
    // Testing the flag first saves building the text for an untraced message.
    if (Tracing(tfMisc))
        ReportWhole(tfMisc, 16, Obj, String(Msg) + GetObjectSuffix(Obj), u"");
}

void TCustomDASQLMonitor::InternalObjectDestroyed(core::Object* Obj)
{
    if (Tracing(tfObjDestroy))
        ReportWhole(tfObjDestroy, 14, Obj, u"Object destroyed: " + GetObjectName(Obj), u"");
}

void TCustomDASQLMonitor::InternalPoolMessage(core::Object* Obj, StringView Msg, bool WithCount, bool WithParams)
{
    if (!Tracing(tfPool))
        return;
    // For another object, such as a pool manager, this is null and both WithCount and WithParams
    // have no effect.
    auto* pool = dynamic_cast<TCRConnectionPool*>(Obj);
    String text(Msg);
    // With three connections, the message "Connected" becomes "Connected. Pool has 3
    // connection(s)".
    if (WithCount && pool)
        text += core::Format(u". Pool has %d connection(s)", {pool->GetConnectionCount()});
    text += GetObjectSuffix(Obj);
    // The connection parameters take the place of the SQL, which ReportWhole gives to the TCP
    // event alone; the COM monitor and OnSQL get the text without them.
    ReportWhole(tfPool, 15, Obj, text, WithParams && pool ? pool->ConnectionParameters().AsString() : String());
}

} // namespace data
