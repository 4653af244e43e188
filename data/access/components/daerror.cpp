// The provider error and the connection's option objects.
#include "data/access/components/daerror.h"

namespace data {

void TDAConnectionOptions::SetProp(int Prop, const core::Variant& Value) const
{
    if (FOwner == nullptr)
        return;
    if (TCRConnection* connection = FOwner->GetIConnection())
        connection->SetProp(Prop, Value);
}

void TDAConnectionOptions::SetDisconnectedMode(bool Value) { ChangeDisconnectedMode(Value); }

bool TDAConnectionOptions::ChangeDisconnectedMode(bool Value)
{
    if (Value == FDisconnectedMode)
        return true;
    // The disconnect's handler may free the owner, and these options with it.
    if (FOwner != nullptr && !FOwner->DisconnectFirst())
        return false;
    FDisconnectedMode = Value;
    SetProp(PropDisconnectedMode, core::Variant(Value));
    return true;
}

void TDAConnectionOptions::SetDefaultSortType(TSortType Value)
{
    if (Value == FDefaultSortType)
        return;
    FDefaultSortType = Value;
    SetProp(PropDefaultSortType, core::Variant(int32_t(Value)));
}

void TDAConnectionOptions::SetEnableBCD(bool Value)
{
    FEnableBCD = Value;
    SetProp(PropEnableBCD, core::Variant(Value));
}

void TDAConnectionOptions::SetEnableFMTBCD(bool Value)
{
    FEnableFMTBCD = Value;
    SetProp(PropEnableFMTBCD, core::Variant(Value));
}

void TDAConnectionOptions::AssignTo(core::Persistent& Dest) const
{
    auto* dest = dynamic_cast<TDAConnectionOptions*>(&Dest);
    if (dest == nullptr) {
        core::Persistent::AssignTo(Dest);
        return;
    }
    // The disconnect a new mode needs may free the owner and dest with it: the assign stops there.
    // It may free this options' owner too: every value is read before it.
    const bool enableBCD = FEnableBCD;
    const bool enableFMTBCD = FEnableFMTBCD;
    dest->FKeepDesignConnected = FKeepDesignConnected;
    dest->FLocalFailover = FLocalFailover;
    if (!dest->ChangeDisconnectedMode(FDisconnectedMode))
        return;
    dest->SetEnableBCD(enableBCD);
    dest->SetEnableFMTBCD(enableFMTBCD);
}

void TPoolingOptions::AssignTo(core::Persistent& Dest) const
{
    auto* dest = dynamic_cast<TPoolingOptions*>(&Dest);
    if (dest == nullptr) {
        core::Persistent::AssignTo(Dest);
        return;
    }
    dest->FMaxPoolSize = FMaxPoolSize;
    dest->FMinPoolSize = FMinPoolSize;
    dest->FConnectionLifetime = FConnectionLifetime;
    dest->FValidate = FValidate;
}

} // namespace data
