// The words that describe a simulated UPS. They are stored, compared and sent
// as text exactly as written here.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace simulator {

using PowerMode = std::string;
inline constexpr std::string_view PowerModeNormal = "NORMAL";
inline constexpr std::string_view PowerModeBypass = "BYPASS";
inline constexpr std::string_view PowerModeOnBattery = "ON_BATTERY";
inline constexpr std::string_view PowerModeOutputOff = "OUTPUT_OFF";
// What an output a manager switched off is doing, where a vendor's status
// object tells it apart from plain off; a profile's power-mode codes may name them.
inline constexpr std::string_view OutputOffSleeping = "SLEEPING";
inline constexpr std::string_view OutputOffRebooting = "REBOOTING";

// Why the unit last went on battery (kept after the return to mains, as real
// units report it); empty before the first transfer.
inline constexpr std::string_view TransferBlackout = "BLACKOUT";
inline constexpr std::string_view TransferBrownout = "BROWNOUT";
inline constexpr std::string_view TransferHighLineVoltage = "HIGH_LINE_VOLTAGE";

using OperatingMode = std::string;
inline constexpr std::string_view OperatingModeManual = "MANUAL";
inline constexpr std::string_view OperatingModeRandomPhysics = "RANDOM_PHYSICS";
inline constexpr std::string_view OperatingModePlaybook = "PLAYBOOK";

using BatteryCondition = std::string;
inline constexpr std::string_view BatteryNormal = "NORMAL";
inline constexpr std::string_view BatteryDischarging = "DISCHARGING";
inline constexpr std::string_view BatteryLow = "LOW";
inline constexpr std::string_view BatteryDepleted = "DEPLETED";
inline constexpr std::string_view BatteryFault = "FAULT";
inline constexpr std::string_view BatteryUnknown = "UNKNOWN";  // profiles may map it; never produced

using AlarmKey = std::string;
inline constexpr std::string_view AlarmBatteryLow = "BATTERY_LOW";
inline constexpr std::string_view AlarmBatteryDepleted = "BATTERY_DEPLETED";
inline constexpr std::string_view AlarmBatteryFault = "BATTERY_FAULT";
inline constexpr std::string_view AlarmOverload = "OVERLOAD";
inline constexpr std::string_view AlarmOvertemp = "OVERTEMP";
inline constexpr std::string_view AlarmChargerFailure = "CHARGER_FAILURE";
inline constexpr std::string_view AlarmBypassBad = "BYPASS_BAD";
inline constexpr std::string_view AlarmFanFailure = "FAN_FAILURE";
inline constexpr std::string_view AlarmEPOActive = "EPO_ACTIVE";

inline constexpr std::array<std::string_view, 9> kAllAlarmKeys = {
    AlarmBatteryLow, AlarmBatteryDepleted, AlarmBatteryFault, AlarmOverload,  AlarmOvertemp,
    AlarmChargerFailure, AlarmBypassBad, AlarmFanFailure, AlarmEPOActive,
};

// Conditions the controls raise while they act; they show among the active
// alarms (and in the alarm tables) but are not set from the page.
inline constexpr std::string_view ConditionOutputOffAsRequested = "OUTPUT_OFF_AS_REQUESTED";
inline constexpr std::string_view ConditionUpsOffAsRequested = "UPS_OFF_AS_REQUESTED";
inline constexpr std::string_view ConditionUpsOutputOff = "UPS_OUTPUT_OFF";
inline constexpr std::string_view ConditionUpsSystemOff = "UPS_SYSTEM_OFF";
inline constexpr std::string_view ConditionAwaitingPower = "AWAITING_POWER";
inline constexpr std::string_view ConditionShutdownPending = "SHUTDOWN_PENDING";
inline constexpr std::string_view ConditionShutdownImminent = "SHUTDOWN_IMMINENT";
inline constexpr std::string_view ConditionTestInProgress = "TEST_IN_PROGRESS";

inline constexpr std::array<std::string_view, 4> kAllPowerModes = {PowerModeNormal, PowerModeBypass,
                                                                    PowerModeOnBattery, PowerModeOutputOff};

using SliderKey = std::string;
inline constexpr std::string_view SliderInputVoltage = "input_voltage";
inline constexpr std::string_view SliderInputFrequency = "input_frequency";
inline constexpr std::string_view SliderOutputVoltage = "output_voltage";
inline constexpr std::string_view SliderOutputFrequency = "output_frequency";
inline constexpr std::string_view SliderOutputLoadPct = "output_load_pct";
inline constexpr std::string_view SliderBatteryCapacityPct = "battery_capacity_pct";
inline constexpr std::string_view SliderBatteryVoltage = "battery_voltage";
inline constexpr std::string_view SliderBatteryRuntimeMin = "battery_runtime_min";
inline constexpr std::string_view SliderTemperatureC = "temperature_c";

inline bool IsPowerMode(std::string_view s) {
  for (auto m : kAllPowerModes)
    if (m == s) return true;
  return false;
}

inline bool IsAlarmKey(std::string_view s) {
  for (auto k : kAllAlarmKeys)
    if (k == s) return true;
  return false;
}

}  // namespace simulator
