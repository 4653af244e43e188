// The remote-access registry value that L2TP without IPsec needs, and the device names of the two
// tunnelling protocols.
#pragma once

#include "core/string.h"

namespace client {

// The Chinese system's names of the WAN miniports. The dial-up layer passes them to the phonebook
// in the system's ANSI code page, which on such a system is 936; on a system of another language
// the device is not found, whatever code page the bytes were made in.
inline constexpr char16_t kPptpDeviceName[] = u"WAN 微型端口 (PPTP)";
inline constexpr char16_t kL2tpDeviceName[] = u"WAN 微型端口 (L2TP)";

// HKEY_LOCAL_MACHINE, under which the value lives; names match without regard to case.
inline constexpr char16_t kRasManParametersKey[] = u"\\SYSTEM\\CurrentControlSet\\Services\\RasMan\\Parameters";
inline constexpr char16_t kProhibitIpSecValue[] = u"ProhibitIpSec";
// The same value as the forced L2TP preparation names it.
inline constexpr char16_t kProhibitIPSecValue[] = u"ProhibitIPSec";

enum class ProhibitIpSecState {
    KeyMissing,    // the parameters key cannot be opened
    ValueMissing,  // or of another kind than an integer
    Zero,
    One,
    Other,         // any other integer
};

ProhibitIpSecState ReadProhibitIpSec();
// Opens the key (creating it when missing) and writes the value 1 under the given name. A refusal
// raises the registry's error ("Failed to set data for ..."), which nothing of the client catches:
// the default error report shows it and the step that wrote ends there.
void SetProhibitIpSec(core::StringView name);

} // namespace client
