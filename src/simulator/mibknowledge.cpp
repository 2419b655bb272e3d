/*
 * Turns the simulator's power-mode and battery-status words into the numeric codes the MIB objects
 * report, and maps each alarm or condition key to the OID that names it in one of four alarm
 * tables. Both code functions compare against fixed vocabulary words. The alarm lookup scans a
 * static table whose views point at string literals, so returned views stay valid for the whole
 * program.
 */
#include "simulator/mibknowledge.h"

#include "simulator/vocab.h"

namespace simulator {

// Any word that is not one of the three checked, NORMAL included, falls through to 3.
int64_t powerModeCode(std::string_view mode) {
  if (mode == PowerModeBypass) return 4;
  if (mode == PowerModeOnBattery) return 5;
  if (mode == PowerModeOutputOff) return 2;
  return 3;
}

// FAULT and UNKNOWN both give 1; any other word, such as an ordinary healthy status, gives 2.
int64_t batteryStatusCode(std::string_view status) {
  if (status == BatteryLow) return 3;
  if (status == BatteryFault || status == BatteryUnknown) return 1;
  if (status == BatteryDepleted) return 4;
  return 2;
}

namespace {

// An empty column means that MIB has no row for the key.
struct AlarmRow {
  std::string_view key;
  std::string_view ups, xups, riello, socomec;
};

// Several keys share an OID in some columns, such as the EPO alarm and the imminent-shutdown
// condition. Lookup only goes from key to OID, so sharing is harmless here.
constexpr AlarmRow kAlarmRows[] = {
    {AlarmBatteryFault, "1.3.6.1.2.1.33.1.6.3.1", "1.3.6.1.4.1.534.1.7.23", "1.3.6.1.4.1.5491.10.1.6.3.1",
     "1.3.6.1.4.1.4555.1.1.7.1.6.3.19"},
    {AlarmBatteryLow, "1.3.6.1.2.1.33.1.6.3.3", "1.3.6.1.4.1.534.1.7.4", "1.3.6.1.4.1.5491.10.1.6.3.3",
     "1.3.6.1.4.1.4555.1.1.7.1.6.3.14"},
    {AlarmBatteryDepleted, "1.3.6.1.2.1.33.1.6.3.4", "1.3.6.1.4.1.534.1.7.9", "1.3.6.1.4.1.5491.10.1.6.3.4",
     "1.3.6.1.4.1.4555.1.1.7.1.6.3.13"},
    {AlarmOvertemp, "1.3.6.1.2.1.33.1.6.3.5", "1.3.6.1.4.1.534.1.7.31", "1.3.6.1.4.1.5491.10.1.6.3.5",
     "1.3.6.1.4.1.4555.1.1.7.1.6.3.3"},
    {AlarmOverload, "1.3.6.1.2.1.33.1.6.3.8", "1.3.6.1.4.1.534.1.7.7", "1.3.6.1.4.1.5491.10.1.6.3.8",
     "1.3.6.1.4.1.4555.1.1.7.1.6.3.2"},
    {AlarmBypassBad, "1.3.6.1.2.1.33.1.6.3.10", "1.3.6.1.4.1.534.1.7.12", "1.3.6.1.4.1.5491.10.1.6.3.10",
     "1.3.6.1.4.1.4555.1.1.7.1.6.3.5"},
    {AlarmChargerFailure, "1.3.6.1.2.1.33.1.6.3.13", "1.3.6.1.4.1.534.1.7.32", "1.3.6.1.4.1.5491.10.1.6.3.6",
     "1.3.6.1.4.1.4555.1.1.7.1.6.3.20"},
    {AlarmFanFailure, "1.3.6.1.2.1.33.1.6.3.16", "1.3.6.1.4.1.534.1.7.33", "1.3.6.1.4.1.5491.10.1.6.3.7",
     "1.3.6.1.4.1.4555.1.1.7.1.6.3.11"},
    {AlarmEPOActive, "1.3.6.1.2.1.33.1.6.3.23", "1.3.6.1.4.1.534.1.7.16", "",
     "1.3.6.1.4.1.4555.1.1.7.1.6.3.1"},
    // A manager's off command and the countdowns, where each MIB has a row for them.
    {ConditionOutputOffAsRequested, "1.3.6.1.2.1.33.1.6.3.11", "1.3.6.1.4.1.534.1.7.24", "", ""},
    {ConditionUpsOffAsRequested, "1.3.6.1.2.1.33.1.6.3.12", "1.3.6.1.4.1.534.1.7.24", "", ""},
    {ConditionUpsOutputOff, "1.3.6.1.2.1.33.1.6.3.14", "1.3.6.1.4.1.534.1.7.13", "", "1.3.6.1.4.1.4555.1.1.7.1.6.3.34"},
    {ConditionUpsSystemOff, "1.3.6.1.2.1.33.1.6.3.15", "1.3.6.1.4.1.534.1.7.13", "", "1.3.6.1.4.1.4555.1.1.7.1.6.3.34"},
    {ConditionAwaitingPower, "1.3.6.1.2.1.33.1.6.3.21", "1.3.6.1.4.1.534.1.7.43", "", ""},
    {ConditionShutdownPending, "1.3.6.1.2.1.33.1.6.3.22", "1.3.6.1.4.1.534.1.7.27", "", ""},
    {ConditionShutdownImminent, "1.3.6.1.2.1.33.1.6.3.23", "1.3.6.1.4.1.534.1.7.16", "1.3.6.1.4.1.5491.10.1.6.3.4",
     "1.3.6.1.4.1.4555.1.1.7.1.6.3.1"},
    {ConditionTestInProgress, "1.3.6.1.2.1.33.1.6.3.24", "1.3.6.1.4.1.534.1.7.28", "", ""},
};

}  // namespace

// Linear scan where the first row whose key matches decides the result. An empty column returns an
// empty view, just like an unknown key.
std::string_view alarmOIDFor(AlarmMIB mib, std::string_view key) {
  for (const AlarmRow& r : kAlarmRows) {
    if (r.key != key) continue;
    switch (mib) {
      case AlarmMIB::UPS: return r.ups;
      case AlarmMIB::XUPS: return r.xups;
      case AlarmMIB::Riello: return r.riello;
      case AlarmMIB::Socomec: return r.socomec;
    }
  }
  return {};
}

}  // namespace simulator
