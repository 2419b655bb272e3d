// The application object in this process, over a small data folder of its
// own: the set of bound operations, argument checking, and the catalogue
// refresh as the page drives it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "tindel/paths.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The operations the page may call, written out here rather than read from
// the dispatch table, so that a missing or renamed one is noticed.
const std::set<std::string> kDocumentedOperations = {
    "AddInstance",          "BindLoopbackFleetPort161", "ClearInspectorEvents", "CloneInstance",
    "ControlPlaybook",      "DeleteInstance",           "GetBranding",          "GetInspectorEvents",
    "GetMIBSnapshot",       "GetOIDTable",              "GetRackState",         "GetScenarios",
    "GetTindelPaths",       "ImportSNMPWalkFileDialog", "ImportSNMPWalkText",   "ListLocalAddresses",
    "OpenCorvaneCloud",     "OpenMIBsFolder",           "RefreshMIBContainer",  "RenameInstance",
    "ResetAllAlarms",       "ResetAllTelemetry",        "ResetTelemetrySlider", "SaveProfile",
    "SelectPlaybook",       "SendTestTrap",             "SetAlarm",             "SetFaultConfig",
    "SetInstanceMIB",       "SetManualOIDOverride",     "SetPhysicsConfig",     "SetPowerMode",
    "SetTelemetrySlider",   "StartAllInstances",        "StartInstance",        "StopAllInstances",
    "StopInstance",         "UpdateMQTTConfig",         "UpdateNetworkConfig",
};
// What this program adds for its own page: the window's two, the small
// catalogue the page loads at start, and the walk text read from a picked file;
// and for scripts, the rack as a file; the controls the page drives beside SET;
// clearing saved pins and walks; a free port for the Add dialog; one phase
// of a 3-phase instance.
const std::set<std::string> kShellOperations = {"GetShellInfo",           "PresentWindow", "GetMIBCatalogue",
                                                "RefreshMIBCatalogue",    "ImportSNMPWalkFileText",
                                                "ExportRack",             "ImportRack",    "CancelCountdown", "AbortSelfTest", "AbortCalibration",
                                                "SetUtilityPresent",      "SetFailNextTest",
                                                "ClearManualOverrides",   "ClearImportedWalk", "SuggestPort",
                                                "SetPhaseTelemetry"};

// A data folder whose mibs/ holds only UPS-MIB (so the vendor modules are not
// extracted and the scans stay short), with the credential key beside it.
class FacadeTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-facade-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    fs::create_directories(root_ / "data" / "mibs");
    fs::copy_file(source("seeds/mibs_vendors/UPS-MIB.mib"), root_ / "data" / "mibs" / "UPS-MIB.mib");
    auto mgr = tindel::NewManager((root_ / "data").string());
    ASSERT_TRUE(mgr.ok()) << mgr.error().Message();
    ASSERT_TRUE(mgr->Bootstrap().ok());
    auto made = app::App::NewApp(*mgr);
    ASSERT_TRUE(made.ok()) << made.error().Message();
    app_ = std::move(*made);
    id_ = call("GetRackState", json::array())["instances"][0]["id"];
  }
  void TearDown() override {
    app_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  static fs::path source(const std::string& rel) { return fs::path(CORVANE_SOURCE_DIR) / rel; }

  json call(const std::string& op, const json& args) {
    auto r = app_->Call(op, args);
    EXPECT_TRUE(r.ok()) << op << ": " << r.error().Message();
    return r.ok() ? *r : json();
  }
  std::string callError(const std::string& op, const json& args) {
    auto r = app_->Call(op, args);
    return r.ok() ? "no error" : r.error().Message();
  }
  // The value the instance's tree holds at `oid`, as the OID table shows it.
  json oidValue(const std::string& oid) {
    const json page = call("GetOIDTable", json::array({id_, oid, 0, 0}));
    for (const auto& n : page["nodes"]) {
      if (n["oid"] == oid) return n["value"];
    }
    return json();
  }

  fs::path root_;
  std::unique_ptr<app::App> app_;
  std::string id_;
};

}  // namespace

TEST(Facade, OperationSetIsTheDocumentedOne) {
  ASSERT_EQ(kDocumentedOperations.size(), 39u);
  const auto ops = app::App::Operations();
  const std::set<std::string> bound(ops.begin(), ops.end());
  for (const auto& op : kDocumentedOperations) EXPECT_TRUE(bound.count(op)) << "not bound: " << op;
  for (const auto& op : bound) {
    EXPECT_TRUE(kDocumentedOperations.count(op) || kShellOperations.count(op)) << "not documented: " << op;
  }
}

// Numbers arrive from the page as doubles: anything that is not a whole
// number within range is refused before it is converted.
TEST_F(FacadeTest, NumericArgumentsAreCheckedBeforeConversion) {
  const struct {
    json value;
    const char* error;
  } cases[] = {
      {1e300, "argument 3 of SetInstanceMIB is out of range"},
      {-1e300, "argument 3 of SetInstanceMIB is out of range"},
      {9223372036854775808.0, "argument 3 of SetInstanceMIB is out of range"},
      {json(uint64_t{18446744073709551615ull}), "argument 3 of SetInstanceMIB is out of range"},
      {1.5, "argument 3 of SetInstanceMIB must be an integer"},
      {"3", "argument 3 of SetInstanceMIB must be an integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(callError("SetInstanceMIB", json::array({id_, "UPS-MIB", c.value})), c.error);
  }
  EXPECT_EQ(callError("GetOIDTable", json::array({id_, "", 1e19, 10})), "argument 3 of GetOIDTable is out of range");
  EXPECT_EQ(call("SetInstanceMIB", json::array({id_, "UPS-MIB", 3.0}))["phases"], 3);
  EXPECT_EQ(call("GetOIDTable", json::array({id_, "", -9223372036854775808.0, 1.0}))["nodes"].size(), 1u);
}

// A refresh reports the files in an event, hands the instances their module's
// new profile without rebuilding their trees, and a saved profile reaches an
// instance only through such a refresh. (The instance is not started: its
// agent would need UDP port 1161; the profile hand-over does not depend on it.)
TEST_F(FacadeTest, RefreshMIBContainerEndToEnd) {
  const std::string inputVoltage = "1.3.6.1.2.1.33.1.3.3.1.3.1";
  const std::string imported = "1.3.6.1.4.1.99999.1.0";
  ASSERT_EQ(call("ImportSNMPWalkText", json::array({id_, "." + imported + " = INTEGER: 7"}))["importedCount"], 1);
  ASSERT_EQ(oidValue(inputVoltage), 230);

  json profile = call("GetMIBSnapshot", json::array())["profiles"]["UPS-MIB"];
  profile["telemetry"]["input_voltage"][0]["scale"] = 10;
  const json saved = call("SaveProfile", json::array({profile}));
  const std::string path = saved["path"];
  EXPECT_EQ(fs::path(path), root_ / "data" / "profiles" / "UPS-MIB.yaml");
  EXPECT_FALSE(saved.contains("warning")) << saved.dump();  // the shipped file was patched
  {
    // A file the patcher cannot work on is written whole, and the answer says
    // what was lost.
    const std::string flow = "{module_name: UPS-MIB, display_name: mine}  # by hand\n";
    std::ofstream(path) << flow;
    const json whole = call("SaveProfile", json::array({profile}));
    EXPECT_EQ(whole.value("warning", ""), "Saved; the file's comments could not be kept");
  }
  EXPECT_EQ(call("GetMIBSnapshot", json::array())["profiles"]["UPS-MIB"]["telemetry"]["input_voltage"][0]["scale"], 10);
  EXPECT_EQ(oidValue(inputVoltage), 230);  // the instance keeps its profile until a refresh

  fs::copy_file(source("seeds/mibs_vendors/XUPS-MIB.mib"), root_ / "data" / "mibs" / "XUPS-MIB.mib");
  fs::copy_file(source("tests/mibcontainer/fixtures/bad-syntax.mib"), root_ / "data" / "mibs" / "broken.mib");
  json snap = call("RefreshMIBContainer", json::array());
  std::vector<std::string> files;
  for (const auto& f : snap["files"]) files.push_back(f["fileName"].get<std::string>() + " " + f["status"].get<std::string>());
  EXPECT_EQ(files, (std::vector<std::string>{"UPS-MIB.mib OK", "XUPS-MIB.mib OK", "broken.mib Error"}));
  EXPECT_TRUE(snap["modules"].contains("XUPS-MIB"));

  std::vector<std::string> refreshes;
  const json events = call("GetInspectorEvents", json::array());
  for (const auto& e : events) {
    if (e["category"] == "MIB" && e["operation"] == "REFRESH") refreshes.push_back(e["summary"]);
  }
  EXPECT_EQ(refreshes, std::vector<std::string>{"Refreshed MIB container (2/3 MIB files OK)"});
  EXPECT_EQ(oidValue(inputVoltage), 2300);  // the new profile, written into the same tree
  EXPECT_EQ(oidValue(imported), 7);
}
