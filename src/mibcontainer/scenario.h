// A scenario ("playbook") file: a timed sequence of UPS states that the
// simulator's playbook player steps through.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"

namespace mibcontainer {

struct ScenarioStep {
  std::string Name;                           // `name`
  int64_t DurationSec = 0;                    // `duration_sec`
  std::string PowerMode;                      // `power_mode`; empty keeps the current mode
  std::map<std::string, double> Telemetry;    // `telemetry`: telemetry key -> value
  bool ClearAllAlarms = false;                // `clear_all_alarms`
  std::map<std::string, bool> SetAlarms;      // `set_alarms`: alarm key -> raise/clear
  bool operator==(const ScenarioStep&) const = default;
};

struct Scenario {
  std::string ID;           // `id`; blank -> file name without its last extension
  std::string Name;         // `name`
  std::string Description;  // `description`
  std::string FileName;     // set on load (base name), JSON `file_name`
  std::vector<ScenarioStep> Steps;  // `steps`
  bool operator==(const Scenario&) const = default;
};

// Errors: "read scenario %q: %w", "parse scenario %q: %w".
common::Result<Scenario> LoadScenario(const std::string& path);

// Every *.yaml / *.yml file of the folder (case-insensitive extension), in
// name order; failing files are left out. A missing folder gives an empty list.
common::Result<std::vector<Scenario>> LoadScenariosDir(const std::string& folder);

// YAML text -> Scenario (no file name, id left as written).
common::Result<Scenario> ParseScenarioYAML(std::string_view text);

// The page's JSON form: snake_case keys, optional step fields left out when empty.
void to_json(nlohmann::json& j, const ScenarioStep& s);
void to_json(nlohmann::json& j, const Scenario& s);

}  // namespace mibcontainer
