// The telemetry sliders as the command line names them ("battery-capacity"),
// with the bridge's keys ("battery_capacity_pct") and the field of the view's
// telemetry that shows them ("batteryCapacityPct").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ctl {

struct Slider {
  std::string_view name, key, field;
};

const std::vector<Slider>& Sliders();
// By either name; nothing for an unknown one.
std::optional<Slider> FindSlider(std::string_view nameOrKey);

}  // namespace ctl
