// The remote-access registry value for L2TP.
#include "client/l2tp.h"

#include "support/registry.h"

namespace client {

ProhibitIpSecState ReadProhibitIpSec()
{
    support::Registry registry(support::HKeyLocalMachine);
    if (!registry.OpenKey(kRasManParametersKey, false))
        return ProhibitIpSecState::KeyMissing;
    if (registry.GetDataType(kProhibitIpSecValue) != support::RegistryDataType::Integer)
        return ProhibitIpSecState::ValueMissing;
    try {
        switch (registry.ReadInteger(kProhibitIpSecValue)) {
        case 0: return ProhibitIpSecState::Zero;
        case 1: return ProhibitIpSecState::One;
        default: return ProhibitIpSecState::Other;
        }
    } catch (const support::ERegistryException&) {
        return ProhibitIpSecState::ValueMissing;
    }
}

void SetProhibitIpSec(core::StringView name)
{
    support::Registry registry(support::HKeyLocalMachine);
    // A key that cannot be opened is a write that fails, as writing through no key would.
    if (!registry.OpenKey(kRasManParametersKey, true))
        throw support::ERegistryException(u"Failed to set data for '" + core::String(name) + u"'");
    registry.WriteInteger(core::String(name), 1);
}

} // namespace client
