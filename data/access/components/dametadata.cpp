// The metadata component.
#include "data/access/components/dametadata.h"

#include "data/access/components/connectionuse.h"

#include "data/access/provider/crmetadata.h"
#include "data/access/provider/crrecordset.h"
#include "data/dataset/dbtypes.h"

namespace data {

TDAMetaData::TDAMetaData(core::Component* Owner)
    : TMemDataSet(Owner), FRestrictions(std::make_unique<core::StringList>())
{
    // The store comes from the provider at each opening.
    SetData(nullptr);
    FRestrictions->OnChange = [this](core::Object*) {
        if (!Reading())
            Close();
    };
    FDesignCreate = ComponentState() & core::csDesigning;
}

TDAMetaData::~TDAMetaData()
{
    // Going: the close tells no handler (one that freed this component is still running).
    BeforeDestruction();
    try {
        Close();
    } catch (...) {
        // A destructor lets nothing out; the store goes with the dataset.
    }
    FRestrictions->OnChange = nullptr;
    SetData(nullptr);
    FIMetaData.reset();
    if (FConnection)
        FConnection->UnRegisterClient(this);
    if (FTransaction)
        FTransaction->RemoveFreeNotification(this);
}

void TDAMetaData::Loaded()
{
    TMemDataSet::Loaded();
    FDesignCreate = false;
}

void TDAMetaData::Notification(core::Component* AComponent, core::Operation Operation)
{
    TMemDataSet::Notification(AComponent, Operation);
    if (Operation != core::opRemove)
        return;
    // The component may be half destroyed: compare addresses only.
    if (FConnection && AComponent == static_cast<core::Component*>(FConnection)) {
        // A close handler may free this component: it is left alone then.
        const Lifeline alive(*this);
        Close();
        if (alive.Gone())
            return;
        FConnection = nullptr;
    }
    if (FTransaction && AComponent == static_cast<core::Component*>(FTransaction))
        FTransaction = nullptr;
}

bool TDAMetaData::CloseOutlived()
{
    // A close handler may free this component: the change that closed it then stops there.
    const Lifeline alive(*this);
    Close();
    return !alive.Gone();
}

void TDAMetaData::SetConnection(TCustomDAConnection* Value)
{
    if (Value == FConnection)
        return;
    // A close handler may free the connection given: this component is then left with none.
    const ComponentWatch givenKept(Value);
    if (!Reading() && !CloseOutlived())
        return;
    if (givenKept.Gone())
        Value = nullptr;
    if (FConnection)
        FConnection->UnRegisterClient(this);
    FConnection = Value;
    if (FConnection)
        FConnection->RegisterClient(this,
                                    TOwnConnectChange{[this](core::Object*, bool Connecting) { ConnectChange(Connecting); }});
}

void TDAMetaData::SetMetaDataKind(StringView Value)
{
    if (Value == FMetaDataKind)
        return;
    if (!Reading() && !CloseOutlived())
        return;
    FMetaDataKind = String(Value);
}

void TDAMetaData::SetTransaction(TDATransaction* Value)
{
    if (Value == FTransaction)
        return;
    if (FTransaction)
        FTransaction->RemoveFreeNotification(this);
    FTransaction = Value;
    if (FTransaction)
        FTransaction->FreeNotification(this);
}

TDATransaction* TDAMetaData::UsedTransaction() const
{
    if (!FConnection)
        return nullptr;
    if (FConnection->IsMultipleTransactionsSupported() && FTransaction)
        return FTransaction;
    return FConnection->UsedTransaction();
}

TCRRecordSet* TDAMetaData::GetIRecordSet() const { return dynamic_cast<TCRRecordSet*>(Data()); }

TCRMetaData& TDAMetaData::CheckIMetaData()
{
    CORE_ASSERT(FConnection, u"Assertion failure");
    const TCRMetaDataClass wanted = FConnection->GetIMetaDataClass();
    if (!FIMetaData || FIMetaDataClass != wanted) {
        FIMetaData.reset();
        FIMetaData = wanted();
        FIMetaDataClass = wanted;
    }
    return *FIMetaData;
}

void TDAMetaData::GetMetaDataKinds(core::Strings& List) { CheckIMetaData().GetMetaDataKindsList(List); }

void TDAMetaData::GetRestrictions(core::Strings& List, StringView MetaDataKind)
{
    CheckIMetaData().GetRestrictionsList(List, MetaDataKind);
}

void TDAMetaData::BeginConnection()
{
    if (!FConnection)
        DatabaseError(u"Connection is not defined");
    TCustomDAConnection* connection = FConnection;
    // A handler of the transaction's start may free this component or the connection too: the use's
    // door stops the open there, and the use is given back while the connection lives.
    const TCustomDAConnection::Lifeline alive(*connection);
    connection->InternalConnect();
    try {
        // Asked once connected: a handler of the connect (or the host's wait hook) may have freed
        // the transaction, which this component then no longer uses.
        TDATransaction* transaction = UsedTransaction();
        if (!transaction)
            DatabaseError(u"Transaction not assigned");
        if (connection->IsMultipleTransactionsSupported())
            GainThroughUseDoor(this, *connection, *transaction, true);
    } catch (...) {
        if (!alive.Gone())
            connection->InternalDisconnect();
        throw;
    }
}

void TDAMetaData::EndConnection()
{
    TCustomDAConnection* connection = FConnection;
    // A handler of the last use's disconnect may free the connection: its transaction is not asked.
    if (!connection->InternalDisconnect())
        return;
    if (connection->IsMultipleTransactionsSupported())
        if (TDATransaction* transaction = UsedTransaction())
            ReleaseUsedTransaction(this, *connection, *transaction);
}

void TDAMetaData::StartCursor(bool InfoQuery)
{
    ReadCatalogue([&] { TMemDataSet::StartCursor(InfoQuery); });
}

void TDAMetaData::ReadCatalogue(const std::function<void()>& Read)
{
    if (!FConnection)
        DatabaseError(u"Connection is not defined");
    TCustomDAConnection* connection = FConnection;
    // Taken off the connection's stack on every way out while the connection lives, this component
    // or not.
    const FailOverOperation operation(connection, clOpen, connection->IsFailOverAllowed());
    // A handler of the transaction's start or of the implicit transaction's close may free this
    // component too: the open stops.
    const Lifeline alive(*this);
    BeginConnection();
    try {
        for (;;) {
            try {
                Read();
                break;
            } catch (const EFailOver&) {
                connection->RestoreTransactionsAfterFailover();
            }
        }
    } catch (...) {
        EndConnection();
        throw;
    }
    EndConnection();
    if (alive.Gone())
        return;
    // The last use of an implicit transaction closes it, and a handler of that close may free the
    // connection (which this component hears of): its operations went with it, and the open stops.
    if (FConnection != connection)
        DatabaseError(u"The connection was freed during the open");
}

std::unique_ptr<TData> TDAMetaData::FetchCatalogue()
{
    TCRMetaData& meta = CheckIMetaData();
    TDATransaction* transaction = UsedTransaction();
    TData* result = meta.GetMetaData(FConnection->GetIConnection(), transaction ? transaction->ITransaction() : nullptr,
                                     FMetaDataKind, *FRestrictions);
    return meta.TakeMetaData(result);
}

void TDAMetaData::OpenStore()
{
    SetData(FetchCatalogue());
    TMemDataSet::OpenStore();
}

void TDAMetaData::RefreshStore()
{
    FreeBuffersComplexFields();
    // The rows go into the store shown, whose descriptors the fields are bound to.
    ReadCatalogue([this] {
        auto* store = dynamic_cast<TMemData*>(Data());
        CORE_ASSERT(store, u"Assertion failure");
        // A provider's record set runs its statement again as it reopens.
        if (GetIRecordSet()) {
            ReopenData();
            return;
        }
        const std::unique_ptr<TData> fresh = FetchCatalogue();
        CORE_ASSERT(fresh, u"Assertion failure");
        store->ReplaceRecords(*fresh);
    });
}

void TDAMetaData::StopCursor()
{
    TMemDataSet::StopCursor();
    FieldDefs().SetUpdated(false);
    SetData(nullptr);
}

void TDAMetaData::ConnectChange(bool Connecting)
{
    if (Connecting)
        return;
    // In disconnected mode the records stay: a provider record set lets go of its cursor, a finished
    // result store holds nothing of the server.
    if (FConnection && FConnection->Options().DisconnectedMode()) {
        if (TCRRecordSet* recordSet = GetIRecordSet())
            recordSet->Disconnect();
        return;
    }
    Close();
}

// ---- the connection's name lists -------------------------------------------------------------------

namespace {

// The value of a column, empty when the result has no such column or the value is null.
String ColumnText(const TDAMetaData& MetaData, StringView Name)
{
    TField* field = MetaData.FindField(Name);
    return field ? field->AsString() : String();
}

// Part + "." + Name when Part is not empty.
String Qualified(const String& Part, const String& Name) { return Part.empty() ? Name : Part + u"." + Name; }

} // namespace

std::unique_ptr<TDAMetaData> TCustomDAConnection::CreateMetaData()
{
    auto metaData = std::make_unique<TDAMetaData>();
    metaData->SetConnection(this);
    return metaData;
}

void TCustomDAConnection::GetTableNames(core::Strings& List, bool AllTables)
{
    std::unique_ptr<TDAMetaData> metaData = CreateMetaData();
    metaData->SetMetaDataKind(u"tables");
    if (!AllTables)
        metaData->Restrictions().Add(u"SCOPE=LOCAL");
    metaData->Open();
    List.Clear();
    for (; !metaData->Eof(); metaData->Next()) {
        String name = ColumnText(*metaData, u"TABLE_NAME");
        if (AllTables)
            name = Qualified(ColumnText(*metaData, u"TABLE_CATALOG"),
                             Qualified(ColumnText(*metaData, u"TABLE_SCHEMA"), name));
        List.Add(name);
    }
}

void TCustomDAConnection::GetDatabaseNames(core::Strings& List)
{
    std::unique_ptr<TDAMetaData> metaData = CreateMetaData();
    metaData->SetMetaDataKind(u"Databases");
    metaData->Open();
    List.Clear();
    for (; !metaData->Eof(); metaData->Next())
        List.Add(ColumnText(*metaData, u"DATABASE_NAME"));
}

void TCustomDAConnection::GetStoredProcNames(core::Strings& List, bool AllProcs)
{
    std::unique_ptr<TDAMetaData> metaData = CreateMetaData();
    metaData->SetMetaDataKind(u"procedures");
    if (!AllProcs)
        metaData->Restrictions().Add(u"SCOPE=LOCAL");
    metaData->Open();
    List.Clear();
    for (; !metaData->Eof(); metaData->Next()) {
        String name = Qualified(ColumnText(*metaData, u"PROCEDURE_PACKAGE"), ColumnText(*metaData, u"PROCEDURE_NAME"));
        if (AllProcs)
            name = Qualified(ColumnText(*metaData, u"PROCEDURE_CATALOG"),
                             Qualified(ColumnText(*metaData, u"PROCEDURE_SCHEMA"), name));
        List.Add(name);
    }
}

} // namespace data
