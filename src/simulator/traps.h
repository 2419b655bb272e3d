// The traps a simulated UPS sends when its power mode or an alarm changes.
// Only the trap OID depends on the profile; the varbinds are the UPS-MIB's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mibcontainer/profile.h"
#include "simulator/hooks.h"
#include "simulator/snapshot.h"

namespace simulator {

// The profile's `mode_traps` entry, else upsTrapAlarmEntryRemoved for
// NORMAL, upsTrapOnBattery for ON_BATTERY, upsTrapAlarmEntryAdded otherwise.
std::string modeTrapOID(const mibcontainer::Profile* profile, std::string_view mode);
// The profile's `trap_oid_on`/`trap_oid_off`, else upsTrapAlarmEntryAdded
// (raised) or upsTrapAlarmEntryRemoved (cleared).
std::string alarmTrapOID(const mibcontainer::Profile* profile, std::string_view key, bool active);

// upsOutputSource.0, upsEstimatedMinutesRemaining.0, upsSecondsOnBattery.0.
std::vector<oidtree::VarBind> modeTrapVarBinds(std::string_view mode, const StateSnapshot& snap);
// upsAlarmDescr.1 naming the alarm, upsAlarmsPresent.0.
std::vector<oidtree::VarBind> alarmTrapVarBinds(std::string_view key, const StateSnapshot& snap);

queuedTrap buildModeTrap(const mibcontainer::Profile* profile, std::string_view mode, const StateSnapshot& snap);
queuedTrap buildAlarmTrap(const mibcontainer::Profile* profile, std::string_view key, bool active,
                          const StateSnapshot& snap);

// Hands each trap with a non-empty OID to the hook, in order.
void dispatchTraps(const TrapHook& hook, const std::vector<queuedTrap>& traps);

}  // namespace simulator
