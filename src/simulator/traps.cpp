/*
 * Builds the traps a simulated UPS raises on a power-mode or alarm change and hands them to the
 * trap hook. The trap OID comes from the profile when it names a non-empty one, and otherwise from
 * fixed UPS-MIB trap OIDs. The varbinds are always read from the snapshot passed in, so the caller
 * decides which state a trap reports.
 */
#include "simulator/traps.h"

#include "simulator/mibknowledge.h"

namespace simulator {

namespace {

const oidtree::OID kUpsOutputSource{1, 3, 6, 1, 2, 1, 33, 1, 4, 1, 0};
const oidtree::OID kUpsEstimatedMinutesRemaining{1, 3, 6, 1, 2, 1, 33, 1, 2, 3, 0};
const oidtree::OID kUpsSecondsOnBattery{1, 3, 6, 1, 2, 1, 33, 1, 2, 2, 0};
const oidtree::OID kUpsAlarmDescr1{1, 3, 6, 1, 2, 1, 33, 1, 6, 2, 1, 2, 1};
const oidtree::OID kUpsAlarmsPresent{1, 3, 6, 1, 2, 1, 33, 1, 6, 1, 0};

constexpr const char* kTrapOnBattery = "1.3.6.1.2.1.33.2.1";
constexpr const char* kTrapAlarmEntryAdded = "1.3.6.1.2.1.33.2.3";
constexpr const char* kTrapAlarmEntryRemoved = "1.3.6.1.2.1.33.2.4";

oidtree::VarBind varBind(const oidtree::OID& oid, uint8_t type, common::Value value) {
  oidtree::VarBind vb;
  vb.Oid = oid;
  vb.Type = type;
  vb.Value = std::move(value);
  return vb;
}

}  // namespace

std::string modeTrapOID(const mibcontainer::Profile* profile, std::string_view mode) {
  if (profile != nullptr) {
    auto it = profile->ModeTraps.find(std::string(mode));
    // An empty profile entry counts as absent and falls through to the defaults, where BYPASS and
    // OUTPUT_OFF share the alarm-added trap.
    if (it != profile->ModeTraps.end() && !it->second.empty()) return it->second;
  }
  if (mode == PowerModeNormal) return kTrapAlarmEntryRemoved;
  if (mode == PowerModeOnBattery) return kTrapOnBattery;
  return kTrapAlarmEntryAdded;
}

std::string alarmTrapOID(const mibcontainer::Profile* profile, std::string_view key, bool active) {
  if (profile != nullptr) {
    auto it = profile->Alarms.find(std::string(key));
    if (it != profile->Alarms.end()) {
      const std::string& oid = active ? it->second.TrapOIDOn : it->second.TrapOIDOff;
      // The direction picks trap_oid_on or trap_oid_off. If that one is empty, the default for the
      // same direction is used even when the other one is set.
      if (!oid.empty()) return oid;
    }
  }
  return active ? kTrapAlarmEntryAdded : kTrapAlarmEntryRemoved;
}

std::vector<oidtree::VarBind> modeTrapVarBinds(std::string_view mode, const StateSnapshot& snap) {
  return {
      varBind(kUpsOutputSource, oidtree::ber::kInteger, powerModeCode(mode)),
      varBind(kUpsEstimatedMinutesRemaining, oidtree::ber::kInteger, snap.Telemetry.BatteryRuntimeMin),
      varBind(kUpsSecondsOnBattery, oidtree::ber::kInteger, snap.Telemetry.SecondsOnBattery),
  };
}

std::vector<oidtree::VarBind> alarmTrapVarBinds(std::string_view key, const StateSnapshot& snap) {
  std::string_view descr = alarmOIDFor(AlarmMIB::UPS, key);
  // A key with no UPS-MIB alarm OID is still described, by a fixed fallback OID, so the trap
  // always carries upsAlarmDescr.
  if (descr.empty()) descr = "1.3.6.1.2.1.33.1.6.3.1";
  // The description gets a leading dot. The alarm count is cut to 32 bits for the Gauge32, then
  // widened to the stored type.
  return {
      varBind(kUpsAlarmDescr1, oidtree::ber::kObjectIdentifier, "." + std::string(descr)),
      varBind(kUpsAlarmsPresent, oidtree::ber::kGauge32,
              static_cast<uint64_t>(static_cast<uint32_t>(snap.ActiveAlarms.size()))),
  };
}

queuedTrap buildModeTrap(const mibcontainer::Profile* profile, std::string_view mode, const StateSnapshot& snap) {
  return queuedTrap{modeTrapOID(profile, mode), modeTrapVarBinds(mode, snap)};
}

queuedTrap buildAlarmTrap(const mibcontainer::Profile* profile, std::string_view key, bool active,
                          const StateSnapshot& snap) {
  return queuedTrap{alarmTrapOID(profile, key, active), alarmTrapVarBinds(key, snap)};
}

void dispatchTraps(const TrapHook& hook, const std::vector<queuedTrap>& traps) {
  if (!hook) return;
  for (const queuedTrap& t : traps) {
    // A trap whose OID came out empty is skipped without stopping the rest; with no hook, nothing
    // is sent.
    if (t.OID.empty()) continue;
    hook(t.OID, t.VarBinds);
  }
}

}  // namespace simulator
