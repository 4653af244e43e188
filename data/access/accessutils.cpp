// The utility accessors.
#include "data/access/accessutils.h"

namespace data {

namespace {

// The component as an SQL command; an assertion failure with Prefix and its class name otherwise
// (and for none at all).
TCustomDASQL& CommandOf(core::Component* Obj, StringView Prefix = {})
{
    // A null object has to stop here: the cast below also yields null for it, and the failure
    // message would then call ClassName through a null pointer.
    CORE_ASSERT(Obj != nullptr, u"");
    auto* command = dynamic_cast<TCustomDASQL*>(Obj);
    if (!command)
        core::AssertFailed(String(Prefix) + Obj->ClassName(), __FILE__, __LINE__);
    return *command;
}

} // namespace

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

void TDBAccessUtils::SetAutoCommit(core::Component* Obj, bool Value) { CommandOf(Obj).SetAutoCommit(Value); }

// The prefix shows up only in the failure text: an object of class TFoo that is no command gives
// "Obj is TFoo".
bool TDBAccessUtils::GetLockDebug(core::Component* Obj) { return CommandOf(Obj, u"Obj is ").FLockDebug; }

void TDBAccessUtils::SetLockDebug(core::Component* Obj, bool Value) { CommandOf(Obj, u"Obj is ").FLockDebug = Value; }

// The list still belongs to the command, so the pointer must not outlive it or be deleted by the
// caller.
core::StringList* TDBAccessUtils::GetSQL(core::Component* Obj) { return CommandOf(Obj).FSQL.get(); }

void TDBAccessUtils::SetSQL(core::Component* Obj, const core::Strings& Value) { CommandOf(Obj).SetSQL(Value); }

// Replaces the SQL text with both lock flags holding the caller's values only while SetText runs.
// Afterwards both are false, whatever they were before the call.
void TDBAccessUtils::SetSQLText(core::Component* Obj, StringView SQLText, bool LockScanParams, bool LockMacros)
{
    TCustomDASQL& command = CommandOf(Obj);
    command.FLockScanParams = LockScanParams;
    command.FLockMacros = LockMacros;
    try {
        command.FSQL->SetText(SQLText);
    } catch (...) {
        // Without this reset a throwing SetText would leave the command with its locks on for
        // later text changes.
        command.FLockScanParams = false;
        command.FLockMacros = false;
        throw;
    }
    command.FLockScanParams = false;
    command.FLockMacros = false;
}

TDAParams* TDBAccessUtils::GetParams(core::Component* Obj) { return CommandOf(Obj).FParams.get(); }

void TDBAccessUtils::Execute(core::Component* Obj) { CommandOf(Obj).Execute(); }

int32_t TDBAccessUtils::GetRowsAffected(core::Component* Obj) { return CommandOf(Obj).RowsAffected(); }

void TDBAccessUtils::SetDesigning(core::Component* Obj, bool Value, bool SetChildren)
{
    CommandOf(Obj).SetDesigning(Value, SetChildren);
}

// No object can be opened through this version: null fails the first assertion, anything else
// fails with its class name as the message.
void TDBAccessUtils::Open(core::Component* Obj)
{
    CORE_ASSERT(Obj != nullptr, u"");
    core::AssertFailed(Obj->ClassName(), __FILE__, __LINE__);
}

} // namespace data
