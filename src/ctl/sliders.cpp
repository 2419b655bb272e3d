/*
 * Holds the fixed table of telemetry sliders, each with its command-line name, bridge key and view
 * field. FindSlider scans it linearly and matches the name or the key, never the field. The
 * string_views point at literals, so returned copies stay valid.
 */
#include "ctl/sliders.h"

namespace ctl {

const std::vector<Slider>& Sliders() {
  static const std::vector<Slider> kSliders = {
      {"input-voltage", "input_voltage", "inputVoltageV"},
      {"input-frequency", "input_frequency", "inputFrequencyHz"},
      {"output-voltage", "output_voltage", "outputVoltageV"},
      {"output-frequency", "output_frequency", "outputFrequencyHz"},
      {"output-load", "output_load_pct", "outputLoadPct"},
      {"battery-capacity", "battery_capacity_pct", "batteryCapacityPct"},
      {"battery-voltage", "battery_voltage", "batteryVoltageV"},
      {"battery-runtime", "battery_runtime_min", "batteryRuntimeMin"},
      {"temperature", "temperature_c", "temperatureC"},
  };
  return kSliders;
}

std::optional<Slider> FindSlider(std::string_view nameOrKey) {
  for (const auto& s : Sliders())
    if (s.name == nameOrKey || s.key == nameOrKey) return s;
  return std::nullopt;
}

}  // namespace ctl
