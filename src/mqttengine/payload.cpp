/*
 * Turns a simulator snapshot into the publisher's JSON bodies and one-line inspector summaries.
 * Both bodies start from the same identity fields and timestamp. Telemetry adds the numeric
 * readings, whose conversion throws on NaN or infinity; telemetryBody turns that into an empty
 * result so the caller can skip the publication. Serialization goes through one helper that keeps
 * key order and replaces invalid UTF-8.
 */
#include "mqttengine/payload.h"

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

namespace mqttengine {

using ojson = nlohmann::ordered_json;

namespace {

// Thrown by number() and caught only in telemetryBody, so one bad reading drops the whole body
// rather than emitting invalid JSON.
struct NotRepresentable {};

// Shortest decimal form: integral values without a fraction (230, not 230.0).
ojson number(double v) {
  if (!std::isfinite(v)) throw NotRepresentable{};
  // Whole values below 2^53 in magnitude convert to int64_t exactly and print without a fraction:
  // 230.0 becomes 230, while 49.95 or 1e20 stay doubles.
  if (v == std::trunc(v) && std::fabs(v) < 9007199254740992.0) return ojson(static_cast<int64_t>(v));
  return ojson(v);
}

ojson alarmArray(const std::vector<std::string>& alarms) {
  ojson a = ojson::array();
  for (const auto& k : alarms) a.push_back(k);
  return a;
}

ojson identity(const simulator::StateSnapshot& s, common::SystemTime now) {
  ojson j = ojson::object();
  j["device_id"] = s.InstanceID;
  j["device_name"] = s.InstanceName;
  j["mib_module"] = s.MIBModule;
  j["timestamp_utc"] = payloadTimestamp(s, now);
  return j;
}

std::optional<std::string> dump(const ojson& j) {
  try {
    // Replace invalid UTF-8 (a hand-edited name) instead of failing.
    return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
  } catch (const ojson::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string payloadTimestamp(const simulator::StateSnapshot& s, common::SystemTime now) {
  // A default-constructed time means the snapshot carries none; flooring then drops the fraction,
  // so 12:00:05.9 prints as 12:00:05.
  common::SystemTime t = s.TimestampUTC == common::SystemTime{} ? now : s.TimestampUTC;
  return common::FormatRFC3339Nano(std::chrono::floor<std::chrono::seconds>(t));
}

std::optional<std::string> telemetryBody(const simulator::StateSnapshot& s, common::SystemTime now) {
  try {
    const auto& t = s.Telemetry;
    ojson m = ojson::object();
    m["input_voltage_v"] = number(t.InputVoltageV);
    m["input_frequency_hz"] = number(t.InputFrequencyHz);
    m["output_voltage_v"] = number(t.OutputVoltageV);
    m["output_frequency_hz"] = number(t.OutputFrequencyHz);
    m["output_load_pct"] = number(t.OutputLoadPct);
    m["battery_capacity_pct"] = number(t.BatteryCapacityPct);
    m["battery_voltage_v"] = number(t.BatteryVoltageV);
    // These two go in as they are, without number()'s finiteness check.
    m["battery_runtime_min"] = t.BatteryRuntimeMin;
    m["seconds_on_battery"] = t.SecondsOnBattery;
    m["temperature_c"] = number(t.TemperatureC);

    ojson j = identity(s, now);
    j["power_mode"] = s.PowerMode;
    j["telemetry"] = std::move(m);
    j["active_alarms"] = alarmArray(s.ActiveAlarms);
    return dump(j);
  } catch (const NotRepresentable&) {
    return std::nullopt;
  }
}

std::optional<std::string> eventBody(const simulator::StateSnapshot& s, common::SystemTime now) {
  ojson j = identity(s, now);
  j["event_type"] = kEventTypeStateChange;
  j["power_mode"] = s.PowerMode;
  j["active_alarms"] = alarmArray(s.ActiveAlarms);
  return dump(j);
}

std::string alarmListText(const std::vector<std::string>& alarms) {
  std::string out = "[";
  for (size_t i = 0; i < alarms.size(); ++i) {
    if (i > 0) out += ' ';
    out += alarms[i];
  }
  return out + "]";
}

std::string telemetrySummary(const std::string& topic, const simulator::StateSnapshot& s) {
  const double cap = s.Telemetry.BatteryCapacityPct;
  // Only finite capacities are rounded and cast to an integer, since casting NaN or infinity to
  // long long is undefined; others are formatted as text by FormatFloat.
  std::string batt = std::isfinite(cap) ? std::to_string(static_cast<long long>(common::RoundHalfAway(cap)))
                                        : common::FormatFloat(cap);
  return "MQTTS PUBLISH " + topic + " (" + s.PowerMode + ", Batt " + batt + "%)";
}

std::string eventSummary(const std::string& topic, const simulator::StateSnapshot& s) {
  return "MQTTS EVENT " + topic + " (Mode=" + s.PowerMode + ", Alarms=" + alarmListText(s.ActiveAlarms) + ")";
}

}  // namespace mqttengine
