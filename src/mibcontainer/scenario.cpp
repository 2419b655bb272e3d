/*
 * Reads scenario YAML into Scenario and ScenarioStep values, loads them from one file or from a
 * whole folder, and writes them out as JSON. The readers pass a field path to every yamlfiles
 * helper, so a shape error names the exact spot, for example steps[2].telemetry.load.
 * ParseScenarioYAML turns shape errors, YAML errors and other std exceptions into an Error.
 * LoadScenario adds the file name and a fallback id. LoadScenariosDir skips files that fail to
 * load.
 */
#include "mibcontainer/scenario.h"

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "mibcontainer/yamlfiles.h"

namespace mibcontainer {

using common::Error;
using common::Quote;
namespace yf = yamlfiles;

namespace {

ScenarioStep readStep(const YAML::Node& node, size_t index) {
  // Index 3 gives steps[3], so a bad telemetry value under key load is reported as
  // steps[3].telemetry.load.
  const std::string field = "steps[" + std::to_string(index) + "]";
  ScenarioStep s;
  yf::ExpectMap(node, field);
  // A node that is not a map leaves every field of the step at its default.
  if (!yf::IsMap(node)) return s;
  s.Name = yf::ReadText(node["name"], field + ".name");
  s.DurationSec = yf::ReadInt(node["duration_sec"], field + ".duration_sec");
  s.PowerMode = yf::ReadText(node["power_mode"], field + ".power_mode");
  const YAML::Node tel = node["telemetry"];
  yf::ExpectMap(tel, field + ".telemetry");
  if (yf::IsMap(tel))
    for (const auto& kv : tel) {
      // The key text is read first so that the value's error path can include it.
      std::string key = yf::KeyText(kv.first, field + ".telemetry");
      // Map assignment means that a key seen twice during iteration keeps the last value.
      s.Telemetry[key] = yf::ReadFloat(kv.second, field + ".telemetry." + key);
    }
  s.ClearAllAlarms = yf::ReadBool(node["clear_all_alarms"], field + ".clear_all_alarms");
  const YAML::Node alarms = node["set_alarms"];
  yf::ExpectMap(alarms, field + ".set_alarms");
  if (yf::IsMap(alarms))
    for (const auto& kv : alarms) {
      std::string key = yf::KeyText(kv.first, field + ".set_alarms");
      s.SetAlarms[key] = yf::ReadBool(kv.second, field + ".set_alarms." + key);
    }
  return s;
}

Scenario readScenario(const YAML::Node& root) {
  Scenario sc;
  yf::ExpectMap(root, "scenario");
  if (!yf::IsMap(root)) return sc;
  sc.ID = yf::ReadText(root["id"], "id");
  sc.Name = yf::ReadText(root["name"], "name");
  sc.Description = yf::ReadText(root["description"], "description");
  const YAML::Node steps = root["steps"];
  yf::ExpectSeq(steps, "steps");
  if (yf::IsSeq(steps)) {
    size_t i = 0;
    // i is the position in the list, so each step's error path names its own index.
    for (const auto& item : steps) sc.Steps.push_back(readStep(item, i++));
  }
  return sc;
}

}  // namespace

common::Result<Scenario> ParseScenarioYAML(std::string_view text) {
  try {
    return readScenario(YAML::Load(std::string(text)));
  } catch (const yf::ShapeError& e) {
    // ShapeError carries its text in message, which is passed on unchanged.
    return Error(e.message);
  } catch (const YAML::Exception& e) {
    return Error(e.what());
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

common::Result<Scenario> LoadScenario(const std::string& path) {
  auto data = yf::ReadTextFile(path);
  // The cause is kept, and the message gets the quoted path in front.
  if (!data) return Error::WithCause("read scenario " + Quote(path) + ": " + data.error().Message(), data.error());
  auto sc = ParseScenarioYAML(*data);
  if (!sc) return Error::WithCause("parse scenario " + Quote(path) + ": " + sc.error().Message(), sc.error());
  sc->FileName = yf::BaseName(path);
  // A blank or whitespace-only id takes the file name minus its last extension: outage.test.yaml
  // becomes outage.test.
  if (common::TrimSpace(sc->ID).empty()) sc->ID = yf::StripLastExtension(sc->FileName);
  return sc;
}

common::Result<std::vector<Scenario>> LoadScenariosDir(const std::string& folder) {
  auto names = yf::ListYAMLFiles(folder, nullptr);
  if (!names)
    return Error::WithCause("read scenarios dir " + Quote(folder) + ": " + names.error().Message(), names.error());
  std::vector<Scenario> out;
  for (const auto& name : *names) {
    auto sc = LoadScenario(yf::JoinPath(folder, name));
    // A file that fails to load is dropped silently; only a listing failure fails the whole call.
    if (sc) out.push_back(std::move(sc).value());
  }
  return out;
}

void to_json(nlohmann::json& j, const ScenarioStep& s) {
  j = nlohmann::json::object();
  j["name"] = s.Name;
  j["duration_sec"] = s.DurationSec;
  // name and duration_sec are always written; the other step fields appear only when they differ
  // from their defaults.
  if (!s.PowerMode.empty()) j["power_mode"] = s.PowerMode;
  if (!s.Telemetry.empty()) j["telemetry"] = s.Telemetry;
  if (s.ClearAllAlarms) j["clear_all_alarms"] = true;
  if (!s.SetAlarms.empty()) j["set_alarms"] = s.SetAlarms;
}

void to_json(nlohmann::json& j, const Scenario& s) {
  j = nlohmann::json::object();
  j["id"] = s.ID;
  j["name"] = s.Name;
  j["description"] = s.Description;
  j["file_name"] = s.FileName;
  nlohmann::json steps = nlohmann::json::array();
  // Each step goes through the ScenarioStep to_json above, by nlohmann's conversion lookup.
  for (const auto& st : s.Steps) steps.push_back(st);
  j["steps"] = std::move(steps);
}

}  // namespace mibcontainer
