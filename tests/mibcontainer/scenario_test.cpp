/*
 * Checks the scenario loader against the shipped seed scenarios, against a folder of hand-written
 * YAML files, and against the JSON form of a Scenario. LoadScenariosDir reads the .yaml and .yml
 * files of one folder in byte order of their names. It takes the ID from the file name when the id
 * field is absent or blank, and leaves out files that fail to parse, while LoadScenario reports
 * such a file as an error. A missing folder yields an empty list, but any other failure to read
 * the folder is an error.
 */
#include "mibcontainer/scenario.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "yamlfiles_testutil.h"

using namespace mibcontainer;
using mibtest::TempDir;

TEST(ShippedScenarios, LoadInFileOrderWithTheirSteps) {
  auto all = LoadScenariosDir(mibtest::sourcePath("seeds/scenarios"));
  ASSERT_TRUE(all.ok()) << all.error().Message();
  ASSERT_EQ(all->size(), 3u);
  const struct {
    const char* id;
    size_t steps;
    int64_t totalSec;
  } want[] = {{"01-mains-fail-to-depleted", 6, 85}, {"02-all-alarms-one-by-one", 11, 155}, {"03-overload-and-bypass", 5, 59}};
  for (size_t i = 0; i < 3; ++i) {
    const Scenario& s = (*all)[i];
    SCOPED_TRACE(s.FileName);
    EXPECT_EQ(s.ID, want[i].id);
    EXPECT_EQ(s.FileName, std::string(want[i].id) + ".yaml");
    EXPECT_EQ(s.Steps.size(), want[i].steps);
    // Step totals are summed from DurationSec; for example, the first scenario's six steps add up
    // to 85 seconds.
    int64_t total = 0;
    for (const auto& st : s.Steps) total += st.DurationSec;
    EXPECT_EQ(total, want[i].totalSec);
    EXPECT_FALSE(s.Name.empty());
    EXPECT_FALSE(s.Description.empty());
  }
  // The escaped UTF-8 bytes in the name must come through unchanged.
  EXPECT_EQ((*all)[1].Name, "Sequential Commissioning Test \xE2\x80\x94 All Modes & 8 Alarms (1-by-1)");

  // Fractions stay fractions; alarms are raised and cleared in one step.
  const ScenarioStep& depleted = (*all)[0].Steps[4];
  EXPECT_EQ(depleted.PowerMode, "ON_BATTERY");
  EXPECT_DOUBLE_EQ(depleted.Telemetry.at("battery_voltage"), 42.5);
  EXPECT_EQ(depleted.SetAlarms, (std::map<std::string, bool>{{"BATTERY_DEPLETED", true}}));
  const ScenarioStep& fault = (*all)[1].Steps[3];
  EXPECT_EQ(fault.SetAlarms, (std::map<std::string, bool>{{"BATTERY_FAULT", true}, {"BATTERY_LOW", false}}));
  const ScenarioStep& lowStep = (*all)[1].Steps[2];
  // A step that names no power mode leaves PowerMode empty.
  EXPECT_TRUE(lowStep.PowerMode.empty());
  EXPECT_TRUE((*all)[0].Steps[0].ClearAllAlarms);
  // The third scenario never sets any of the battery telemetry keys.
  for (const auto& st : (*all)[2].Steps)
    for (const char* absent : {"battery_voltage", "battery_runtime_min", "seconds_on_battery"})
      EXPECT_EQ(st.Telemetry.count(absent), 0u) << st.Name;
}

TEST(ScenarioFiles, NamesExtensionsAndFailures) {
  TempDir dir;
  dir.write("demo.yaml", "name: Demo\nsteps:\n  - name: one\n    duration_sec: 5\n");
  dir.write("Z.YML", "id: '  kept  '\nsteps: []\n");
  dir.write("blank.yml", "id: '  '\n");
  dir.write("a.b.yaml", "steps:\n");
  dir.write("notes.txt", "id: notes\n");
  dir.write("nested.yaml/inner.yaml", "id: inner\n");
  dir.write("steps-map.yaml", "id: bad\nsteps:\n  first: {name: x}\n");
  dir.write("steps-scalar.yaml", "id: bad2\nsteps: 3\n");
  dir.write("broken.yaml", "steps: [\n");
  dir.write("types.yaml", "steps:\n  - duration_sec: soon\n");
  dir.write("dup.yaml", "id: demo\n");

  auto all = LoadScenariosDir(dir.path());
  ASSERT_TRUE(all.ok()) << all.error().Message();
  std::vector<std::string> got;
  for (const auto& s : *all) got.push_back(s.FileName + "=" + s.ID);
  // Byte order puts Z.YML first. A non-blank id keeps its spaces, while a blank or absent one
  // falls back to the name before the last extension, so a.b.yaml gives a.b. dup.yaml keeps the
  // repeated id demo, and notes.txt, the nested folder and the four broken files are absent.
  EXPECT_EQ(got, (std::vector<std::string>{"Z.YML=  kept  ", "a.b.yaml=a.b", "blank.yml=blank", "demo.yaml=demo",
                                           "dup.yaml=demo"}));

  auto demo = LoadScenario(dir.file("demo.yaml"));
  ASSERT_TRUE(demo.ok());
  ASSERT_EQ(demo->Steps.size(), 1u);
  EXPECT_EQ(demo->Steps[0].DurationSec, 5);
  // Fields the file leaves out stay empty: no power mode and no telemetry.
  EXPECT_TRUE(demo->Steps[0].PowerMode.empty());
  EXPECT_TRUE(demo->Steps[0].Telemetry.empty());

  // Each file that the folder load skipped is an error when loaded alone, and its message starts
  // with the quoted path.
  for (const char* name : {"steps-map.yaml", "steps-scalar.yaml", "broken.yaml", "types.yaml"}) {
    SCOPED_TRACE(name);
    auto bad = LoadScenario(dir.file(name));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().Message().rfind("parse scenario " + common::Quote(dir.file(name)) + ": ", 0), 0u)
        << bad.error().Message();
  }
  EXPECT_NE(LoadScenario(dir.file("steps-map.yaml")).error().Message().find("steps"), std::string::npos);

  auto missing = LoadScenario(dir.file("gone.yaml"));
  ASSERT_FALSE(missing.ok());
  // A missing file fails at reading, with the open error after the quoted path.
  EXPECT_EQ(missing.error().Message().rfind("read scenario " + common::Quote(dir.file("gone.yaml")) + ": open ", 0), 0u);
}

TEST(ScenarioFiles, MissingFolderIsEmptyOtherFailuresAreErrors) {
  TempDir dir;
  auto missing = LoadScenariosDir(dir.file("absent"));
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->empty());
  std::string file = dir.write("file", "x");
  // A regular file given as the folder is an error, unlike an absent folder.
  auto bad = LoadScenariosDir(file);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message().rfind("read scenarios dir " + common::Quote(file) + ": ", 0), 0u);
}

TEST(ScenarioJSON, OptionalStepFieldsAreLeftOutWhenEmpty) {
  Scenario s;
  s.ID = "x";
  s.FileName = "x.yaml";
  ScenarioStep bare;
  bare.Name = "bare";
  bare.DurationSec = 3;
  ScenarioStep full = bare;
  full.PowerMode = "BYPASS";
  full.Telemetry = {{"battery_voltage", 51.2}};
  full.ClearAllAlarms = true;
  full.SetAlarms = {{"OVERLOAD", false}};
  s.Steps = {bare, full};
  // Serializing omits empty optional fields, so the bare step holds only name and duration_sec
  // while the full step carries all four; an empty Scenario still writes steps as an array.
  nlohmann::json j = s;
  EXPECT_EQ(j["file_name"], "x.yaml");
  EXPECT_EQ(j["steps"][0], (nlohmann::json{{"name", "bare"}, {"duration_sec", 3}}));
  EXPECT_EQ(j["steps"][1]["power_mode"], "BYPASS");
  EXPECT_EQ(j["steps"][1]["telemetry"]["battery_voltage"], 51.2);
  EXPECT_EQ(j["steps"][1]["clear_all_alarms"], true);
  EXPECT_EQ(j["steps"][1]["set_alarms"]["OVERLOAD"], false);
  Scenario empty;
  nlohmann::json je = empty;
  EXPECT_TRUE(je["steps"].is_array());
}
