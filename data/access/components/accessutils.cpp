// The utility accessors.
#include "data/access/components/accessutils.h"

#include "data/access/components/daupdater.h"

#include <utility>

namespace data {

namespace {

// An assertion failure with Prefix and the object's class name (or an empty text for none).
[[noreturn]] void NotCommandOrDataSet(core::Component* Obj, StringView Prefix = {})
{
    // The file and line are taken here, so a failure report points at this helper and not at the
    // accessor that was called; the class name is the clue to the caller.
    core::AssertFailed(Obj ? String(Prefix) + Obj->ClassName() : String(), __FILE__, __LINE__);
}

// Both casts give null for a null object as well as for one of another class, so callers test the
// two cases at once.
TCustomDASQL* AsCommand(core::Component* Obj) { return dynamic_cast<TCustomDASQL*>(Obj); }
TCustomDADataSet* AsDataSet(core::Component* Obj) { return dynamic_cast<TCustomDADataSet*>(Obj); }

} // namespace

// Finds the command behind either kind of object: a command is returned itself, a dataset gives
// the one it holds. Null passes both tests and ends in the assertion failure. Prefix is used only
// in that failure's text.
TCustomDASQL& TDBAccessUtils::CommandOf(core::Component* Obj, StringView Prefix)
{
    if (TCustomDASQL* command = AsCommand(Obj))
        return *command;
    if (TCustomDADataSet* dataset = AsDataSet(Obj))
        return *dataset->Command();
    NotCommandOrDataSet(Obj, Prefix);
}

// CheckDataSetService runs before the field is read, and the second assertion guards the
// dereference in case the service is still null after it.
TDADataSetService& TDBAccessUtils::ServiceOf(TCustomDADataSet* Obj)
{
    CORE_ASSERT(Obj != nullptr, u"Assertion failure");
    Obj->CheckDataSetService();
    CORE_ASSERT(Obj->FDADataSetService != nullptr, u"Assertion failure");
    return *Obj->FDADataSetService;
}

// Null means that the service has no updater or has one of another class; GetUpdateQuery passes
// that on as a null query.
TDADataSetUpdater* TDBAccessUtils::GetUpdater(TCustomDADataSet* Obj)
{
    return dynamic_cast<TDADataSetUpdater*>(ServiceOf(Obj).Updater());
}

core::Component* TDBAccessUtils::GetUpdateQuery(TCustomDADataSet* Obj)
{
    TDADataSetUpdater* updater = GetUpdater(Obj);
    return updater ? updater->UpdateQuery() : nullptr;
}

// Looks for the statement's SQL in order of precedence. An update object with its own object for
// this statement type gives null, as no text applies; next comes the update object's text; the
// dataset's own text is used only when there is no update object or it returns no list.
core::StringList* TDBAccessUtils::GetUpdateSQLIndex(const TCustomDADataSet* Obj, TStatementType StatementType)
{
    if (const TCustomDAUpdateSQL* updateObject = Obj->UpdateObject()) {
        if (updateObject->UpdateObject(StatementType))
            return nullptr;
        if (core::StringList* text = updateObject->SQLText(StatementType))
            return text;
    }
    return Obj->FindUpdateSQL(StatementType);
}

void TDBAccessUtils::InternalConnect(TCustomDAConnection* Obj)
{
    CORE_ASSERT(Obj != nullptr, u"");
    Obj->InternalConnect();
}

void TDBAccessUtils::InternalDisconnect(TCustomDAConnection* Obj)
{
    CORE_ASSERT(Obj != nullptr, u"");
    Obj->InternalDisconnect();
}

// The dataset test must come first: CommandOf accepts datasets too and would go straight to the
// inner command, bypassing the dataset's own setter. The other accessors that branch this way
// depend on the same order.
void TDBAccessUtils::SetAutoCommit(core::Component* Obj, bool Value)
{
    if (TCustomDADataSet* dataset = AsDataSet(Obj))
        dataset->SetAutoCommit(Value);
    else
        CommandOf(Obj).SetAutoCommit(Value);
}

bool TDBAccessUtils::GetLockDebug(core::Component* Obj)
{
    if (TCustomDADataSet* dataset = AsDataSet(Obj))
        return dataset->LockDebug();
    return CommandOf(Obj, u"Obj is ").FLockDebug;
}

void TDBAccessUtils::SetLockDebug(core::Component* Obj, bool Value)
{
    if (TCustomDADataSet* dataset = AsDataSet(Obj))
        dataset->SetLockDebug(Value);
    else
        CommandOf(Obj, u"Obj is ").FLockDebug = Value;
}

// Either way the caller gets a pointer to a list owned by the object, valid no longer than that
// object.
core::StringList* TDBAccessUtils::GetSQL(core::Component* Obj)
{
    if (TCustomDADataSet* dataset = AsDataSet(Obj))
        return &dataset->SQL();
    return CommandOf(Obj).FSQL.get();
}

void TDBAccessUtils::SetSQL(core::Component* Obj, const core::Strings& Value)
{
    if (TCustomDADataSet* dataset = AsDataSet(Obj))
        dataset->SetSQL(Value);
    else
        CommandOf(Obj).SetSQL(Value);
}

// Unlike SetSQL, this writes to the inner command even for a dataset, because the lock flags and
// the list they cover are the command's. The flags hold only during SetText and are false
// afterwards, whatever they were before.
void TDBAccessUtils::SetSQLText(core::Component* Obj, StringView SQLText, bool LockScanParams, bool LockMacros)
{
    TCustomDASQL& command = CommandOf(Obj);
    command.FLockScanParams = LockScanParams;
    command.FLockMacros = LockMacros;
    try {
        command.FSQL->SetText(SQLText);
    } catch (...) {
        // The locks are released before the exception goes on, so a failed assignment doesn't
        // leave them set.
        command.FLockScanParams = false;
        command.FLockMacros = false;
        throw;
    }
    command.FLockScanParams = false;
    command.FLockMacros = false;
}

TDAParams* TDBAccessUtils::GetParams(core::Component* Obj)
{
    if (TCustomDADataSet* dataset = AsDataSet(Obj))
        return &dataset->Params();
    return &CommandOf(Obj).Params();
}

void TDBAccessUtils::Execute(core::Component* Obj)
{
    if (TCustomDADataSet* dataset = AsDataSet(Obj))
        dataset->Execute();
    else
        CommandOf(Obj).Execute();
}

// Installs the new hook and returns the one it replaces, so a caller can put it back later. With A
// installed, passing B returns A; passing A again restores it and returns B. An empty function
// removes the hook.
std::function<void()> TDBAccessUtils::SetStatementRanHook(core::Component* Obj, std::function<void()> Hook)
{
    if (TCustomDADataSet* dataset = AsDataSet(Obj))
        return std::exchange(dataset->m_statementRan, std::move(Hook));
    return std::exchange(CommandOf(Obj).m_statementRan, std::move(Hook));
}

int32_t TDBAccessUtils::GetRowsAffected(core::Component* Obj)
{
    if (TCustomDADataSet* dataset = AsDataSet(Obj))
        return dataset->RowsAffected();
    return CommandOf(Obj).RowsAffected();
}

void TDBAccessUtils::SetDesigning(core::Component* Obj, bool Value, bool SetChildren)
{
    if (TCustomDADataSet* dataset = AsDataSet(Obj))
        dataset->SetDesigning(Value, SetChildren);
    else
        CommandOf(Obj).SetDesigning(Value, SetChildren);
}

// Only datasets open. A plain command fails with its class name and null with an empty text; since
// that helper never returns, the pointer is not null at the call below.
void TDBAccessUtils::Open(core::Component* Obj)
{
    TCustomDADataSet* dataset = AsDataSet(Obj);
    if (!dataset)
        NotCommandOrDataSet(Obj);
    dataset->Open();
}

} // namespace data
