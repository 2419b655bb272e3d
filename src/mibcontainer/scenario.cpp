#include "mibcontainer/scenario.h"

#include <nlohmann/json.hpp>

namespace mibcontainer {
common::Result<Scenario> LoadScenario(const std::string& path) { return common::Error("not implemented"); }
common::Result<std::vector<Scenario>> LoadScenariosDir(const std::string& folder) { return std::vector<Scenario>{}; }
common::Result<Scenario> ParseScenarioYAML(std::string_view text) { return common::Error("not implemented"); }
void to_json(nlohmann::json& j, const ScenarioStep& s) { j = nlohmann::json::object(); }
void to_json(nlohmann::json& j, const Scenario& s) { j = nlohmann::json::object(); }
}  // namespace mibcontainer
