// The update object of an SQL dataset.
#include "data/access/components/daupdatesql.h"

#include "core/format.h"

#include "data/access/components/dasql.h"
#include "data/access/components/daservice.h"
#include "data/access/components/daupdater.h"
#include "data/access/components/sqllines.h"
#include "data/dataset/handlerdoor.h"

#include <algorithm>

namespace data {

namespace {

constexpr TStatementType SQLTypes[] = {stInsert, stUpdate, stDelete, stLock, stRefresh};

} // namespace

TCustomDAUpdateSQL::TCustomDAUpdateSQL(core::Component* Owner) : core::Component(Owner)
{
    for (TStatementType type : SQLTypes)
        FSQLText[size_t(type)] = std::make_unique<SQLLines>();
    FDesignCreate = HasState(core::csDesigning);
}

TCustomDAUpdateSQL::~TCustomDAUpdateSQL()
{
    if (FDataSet && FDataSet->UpdateObject() == this)
        FDataSet->SetUpdateObject(nullptr);
}

void TCustomDAUpdateSQL::Loaded()
{
    core::Component::Loaded();
    FDesignCreate = false;
}

core::StringList& TCustomDAUpdateSQL::GetSQL(TUpdateKind UpdateKind)
{
    return *SQLText(UpdateKindToStatementType(UpdateKind));
}

TUpdateComponentClass TCustomDAUpdateSQL::DataSetClass() const
{
    return {u"TCustomDADataSet",
            [](const core::Component* Component) { return dynamic_cast<const TCustomDADataSet*>(Component) != nullptr; }};
}

TUpdateComponentClass TCustomDAUpdateSQL::SQLClass() const
{
    return {u"TCustomDASQL",
            [](const core::Component* Component) { return dynamic_cast<const TCustomDASQL*>(Component) != nullptr; }};
}

void TCustomDAUpdateSQL::CheckUpdateComponent(core::Component* Component) const
{
    CheckUpdateComponent(Component, FDataSet);
}

void TCustomDAUpdateSQL::CheckUpdateComponent(core::Component* Component, const TCustomDADataSet* DataSet) const
{
    if (!Component)
        return;
    const TUpdateComponentClass dataSetClass = DataSetClass();
    const TUpdateComponentClass sqlClass = SQLClass();
    if (!dataSetClass.IsInstance(Component) && !sqlClass.IsInstance(Component))
        throw core::Exception(core::Format(UpdateObjectClassError, {dataSetClass.Name, sqlClass.Name}));
    if (Component == DataSet)
        throw core::Exception(UpdateObjectCircularError);
}

void TCustomDAUpdateSQL::SetUpdateObject(TStatementType StatementType, core::Component* Value)
{
    CheckUpdateComponent(Value);
    core::Component*& slot = FUpdateObject[size_t(StatementType)];
    if (slot == Value)
        return;
    // Another property may still name the old component: its notification stays while it does.
    core::Component* old = slot;
    slot = Value;
    if (old && old != FDataSet && std::find(FUpdateObject.begin(), FUpdateObject.end(), old) == FUpdateObject.end())
        old->RemoveFreeNotification(this);
    if (Value)
        Value->FreeNotification(this);
}

void TCustomDAUpdateSQL::SetDataSet(TCustomDADataSet* Value)
{
    if (Value == FDataSet)
        return;
    // A dataset named here is watched whichever way it was named (directly, by a copy, as the
    // dataset's own update object), so that once it is freed this names it no more: the destructor
    // and Apply read the dataset named. The link to the one named before goes unless it links this
    // otherwise: a property names it, or it still holds this as its update object (its own link,
    // which lets it forget this once freed; its SetUpdateObject ends that link).
    TCustomDADataSet* const old = FDataSet;
    FDataSet = Value;
    if (old && old->UpdateObject() != this &&
        std::find(FUpdateObject.begin(), FUpdateObject.end(), old) == FUpdateObject.end())
        old->RemoveFreeNotification(this);
    if (Value)
        Value->FreeNotification(this);
}

void TCustomDAUpdateSQL::SetSQLText(TStatementType StatementType, const core::Strings& Value)
{
    SQLText(StatementType)->Assign(Value);
}

void TCustomDAUpdateSQL::Notification(core::Component* AComponent, core::Operation Operation)
{
    core::Component::Notification(AComponent, Operation);
    if (Operation != core::opRemove)
        return;
    for (core::Component*& slot : FUpdateObject)
        if (slot == AComponent)
            slot = nullptr;
    if (AComponent == FDataSet)
        FDataSet = nullptr;
}

void TCustomDAUpdateSQL::AssignTo(core::Persistent& Dest) const
{
    auto* dest = dynamic_cast<TCustomDAUpdateSQL*>(&Dest);
    if (!dest) {
        core::Component::AssignTo(Dest);
        return;
    }
    for (TStatementType type : {stRefresh, stUpdate, stInsert, stDelete, stLock})
        dest->SetSQLText(type, *SQLText(type));
    dest->SetDataSet(GetDataSet());
    for (TStatementType type : {stRefresh, stUpdate, stInsert, stDelete, stLock})
        dest->SetUpdateObject(type, UpdateObject(type));
}

void TCustomDAUpdateSQL::Apply(TUpdateKind UpdateKind) { ExecSQL(UpdateKind); }

void TCustomDAUpdateSQL::ExecSQL(TUpdateKind UpdateKind)
{
    CORE_ASSERT(FDataSet, u"Assertion failure");
    FDataSet->CheckDataSetService();
    auto* updater = FDataSet->DataSetService()
                        ? dynamic_cast<TDADataSetUpdater*>(FDataSet->DataSetService()->Updater())
                        : nullptr;
    if (!updater)
        throw core::Exception(u"Record updates through SQL are not available for this dataset");
    const TStatementType type = UpdateKindToStatementType(UpdateKind);
    // The statement's handlers run behind a door holding the dataset.
    HandlerDoor::Road(*FDataSet, [&] { updater->PerformSQL(SQLText(type)->Text(), {type}); });
}

} // namespace data
