// What `ctl wait` waits for: one comparison on an instance's view, such as
// "mode=ON_BATTERY", "state=Running", "battery-capacity<=20" or
// "alarm.BATTERY_LOW=on".
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace ctl {

struct Condition {
  enum class Subject { Mode, State, Alarm, Slider };
  enum class Op { Eq, Lt, Le, Gt, Ge };
  Subject subject = Subject::Mode;
  std::string name;  // the alarm key, or the slider's view field
  Op op = Op::Eq;
  std::string text;   // mode, state, "on"/"off"
  double number = 0;  // a slider's value
};

// Errors name what is wrong with the text.
common::Result<Condition> ParseCondition(const std::string& text);

struct Observation {
  bool holds = false;
  std::string seen;  // the value the condition looked at, as text
};

// The condition on one instance view (the JSON the bridge sends).
Observation Observe(const Condition& c, const nlohmann::json& view);

}  // namespace ctl
