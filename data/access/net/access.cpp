// The units of the database access layer, started in unit order and finished in reverse.
#include "data/access/net/access.h"

#include "data/access/components/dadataset.h"
#include "data/access/components/dasql.h"
#include "data/access/components/macros.h"
#include "data/access/monitor/monitorclient.h"
#include "data/access/provider/mtscall.h"
#include "data/access/net/netmanager.h"
#include "data/access/components/providers.h"
#include "data/access/components/sqlmonitor.h"
#include "data/storage/storage.h"
#include "data/storage/unitgroup.h"

namespace data {

namespace {

// The storage units come first: the lexer's word lists that the macros and commands parse with are
// theirs. The coordinator binding starts unbound; its end frees what a distributed transaction
// loaded. The macro unit sets the macro character. The monitor client is made on first use; its
// unit's end frees it. The SQL monitor's hooks and the SQL components' cursor hook start and end
// unset. The dataset unit turns the datasets' switches off and makes the provider-neutral SQL
// information. The network unit binds the service-control and network functions and makes the
// process's manager. The provider unit describes the database kinds; provider units of their own
// register against them.
constexpr TUnitSteps kUnits[] = {
    {InitStorageUnits, DoneStorageUnits},
    {nullptr, FreeDtcLibrary},
    {InitMacrosUnit, nullptr},
    {nullptr, FreeDBMonitor},
    {ClearSQLMonitorHooks, ClearSQLMonitorHooks},
    {ClearChangeCursorHook, ClearChangeCursorHook},
    {InitDADataSetUnit, DoneDADataSetUnit},
    {InitNetUnit, DoneNetUnit},
    {InitProvidersUnit, DoneProvidersUnit},
};

constinit TUnitGroup g_units(kUnits);

} // namespace

void InitAccessUnits() { g_units.Start(); }

void DoneAccessUnits() { g_units.Finish(); }

} // namespace data
