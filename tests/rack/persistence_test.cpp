// The rack file: its layout, protected credentials, a rack that comes back
// equal after a restart, the repairs of a loaded file, bad files, and saves
// killed at random moments.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "platform/secrets.h"
#include "rack/instance.h"
#include "rack_test_support.h"

namespace {

using nlohmann::json;
using racktest::StateDir;
using racktest::World;
namespace fs = std::filesystem;

// Walks the object's keys in stored order; ordered_json keeps insertion order, so comparing the
// result checks the field order of the file, not an alphabetical one.
std::vector<std::string> keysOf(const nlohmann::ordered_json& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Each test first calls World::Get(), so the shared test world exists before any test body builds
// a manager from it.
class RackFile : public testing::Test {
 protected:
  void SetUp() override { racktest::World::Get(); }
};

TEST_F(RackFile, DefaultRackLayoutAndProtectedCredentials) {
  // Each StateDir is its own folder; a manager started on a folder with no rack file writes the
  // default rack there, which is what gets read below.
  StateDir state;
  auto m = state.newManager();
  ASSERT_TRUE(m);
  const std::string text = state.read();
  ASSERT_FALSE(text.empty());
  // rfind with position 0 is a prefix test: the file must start with exactly these bytes, which
  // pins the two-space indentation, the key order and the default selection together; on failure
  // the first 120 characters are printed.
  EXPECT_EQ(text.rfind("{\n  \"version\": 1,\n  \"selectedInstance\": \"ups-01\",\n  \"instances\": [\n    {\n", 0), 0u)
      << text.substr(0, 120);
  EXPECT_EQ(text.back(), '}');  // no line break after the closing brace
  // A finished save leaves no temporary file next to rack.json.
  EXPECT_FALSE(fs::exists(state.rackFile() + ".tmp"));

  // Parsed as ordered_json so that keysOf sees the keys in the order they were written.
  const auto root = nlohmann::ordered_json::parse(text);
  ASSERT_EQ(root["instances"].size(), 1u);
  const auto& in = root["instances"][0];
  using V = std::vector<std::string>;
  // Key lists are compared whole, so a field added, dropped or moved by the writer fails here.
  EXPECT_EQ(keysOf(root), (V{"version", "selectedInstance", "instances"}));
  // No alarms: "activeAlarms" is left out.
  EXPECT_EQ(keysOf(in), (V{"id", "name", "mibModule", "phases", "autoStart", "snmp", "mqtt", "physics", "powerMode",
                           "baseTelemetry"}));
  // The snmp block repeats the record's id and name as instanceId and instanceName.
  EXPECT_EQ(keysOf(in["snmp"]), (V{"instanceId", "instanceName", "bindMode", "bindIp", "port", "versionMode",
                                   "readCommunity", "writeCommunity", "v3", "trapTargets", "faults"}));
  EXPECT_EQ(keysOf(in["snmp"]["v3"]), (V{"securityLevel", "username", "authProtocol", "authPassphrase", "privProtocol",
                                         "privPassphrase", "engineIdHex", "engineBoots", "writeAccess"}));
  EXPECT_EQ(keysOf(in["snmp"]["faults"]), (V{"commLost", "latencyMs", "packetDropPct"}));
  // Empty user name and password are left out.
  EXPECT_EQ(keysOf(in["mqtt"]), (V{"enabled", "brokerUrl", "clientId", "topicTemplate", "caCertPath", "clientCertPath",
                                   "clientKeyPath", "insecureSkipVerify", "publishIntervalSec"}));
  EXPECT_EQ(keysOf(in["physics"]), (V{"autoBatteryDischarge", "gridAndLoadJitter", "chaosMode", "inputVoltageJitterV",
                                      "loadFluctuationPct", "batteryDischargeRatePctPerMin", "chaosIntervalSec"}));
  EXPECT_EQ(keysOf(in["baseTelemetry"]),
            (V{"inputVoltageV", "inputFrequencyHz", "outputVoltageV", "outputFrequencyHz", "outputLoadPct",
               "batteryCapacityPct", "batteryVoltageV", "batteryRuntimeMin", "secondsOnBattery", "temperatureC",
               "phases"}));
  EXPECT_EQ(keysOf(in["baseTelemetry"]["phases"][0]),
            (V{"phaseIndex", "inputVoltageV", "outputVoltageV", "outputLoadPct", "bypassVoltageV"}));

  // The default instance.
  EXPECT_EQ(in["id"], "ups-01");
  EXPECT_EQ(in["name"], "UPS-01");
  EXPECT_EQ(in["mibModule"], "UPS-MIB");
  EXPECT_EQ(in["phases"], 1);
  EXPECT_EQ(in["autoStart"], true);
  EXPECT_EQ(in["snmp"]["bindMode"], "ipv4_any");
  EXPECT_EQ(in["snmp"]["port"], 1161);
  EXPECT_EQ(in["snmp"]["versionMode"], "all");
  // With no trap targets the field is written as null, not as an empty list.
  EXPECT_TRUE(in["snmp"]["trapTargets"].is_null());
  EXPECT_EQ(in["mqtt"]["clientId"], "tindelups-ups-01");
  EXPECT_EQ(in["mqtt"]["enabled"], false);
  EXPECT_EQ(in["powerMode"], "NORMAL");
  // Whole numbers without a fraction, as the file has always shown them.
  EXPECT_NE(text.find("\"inputVoltageV\": 230,"), std::string::npos);
  EXPECT_NE(text.find("\"batteryVoltageV\": 54.5,"), std::string::npos);
  // Pins the six-space indent of the nested snmp object and that instanceId is its first key.
  EXPECT_NE(text.find("\n      \"snmp\": {\n        \"instanceId\": \"ups-01\","), std::string::npos);

  // Passphrases never in clear; the protected form reads back.
  const auto& v3 = in["snmp"]["v3"];
  // Each stored passphrase must be in protected form, checked with the same platform helper the
  // loader uses.
  for (const char* key : {"authPassphrase", "privPassphrase"}) {
    const std::string stored = v3[key];
    EXPECT_TRUE(platform::IsProtected(stored)) << key;
  }
  // Neither default passphrase may appear anywhere in the text, in any field.
  EXPECT_EQ(text.find("GlimTorq60817?"), std::string::npos);
  EXPECT_EQ(text.find("VendKops39052%"), std::string::npos);
  // Unprotecting the stored value gives the clear passphrase back, and the manager holds the clear
  // form in memory.
  EXPECT_EQ(*platform::UnprotectSecret(v3["authPassphrase"]), "GlimTorq60817?");
  EXPECT_EQ(m->GetRackState().Instances[0].SNMPConfig.V3.AuthPassphrase, "GlimTorq60817?");
}

// A rack changed through the operations, then read by a new rack from the
// same folder, is the same rack.
TEST_F(RackFile, RackComesBackEqualAfterRestart) {
  StateDir state;
  std::string savedA;
  rack::RackState before;
  {
    // The manager lives only inside this block; its destruction ends the first run, so the next
    // manager reads the folder as after a restart.
    auto m = state.newManager();
    ASSERT_TRUE(m);
    const std::string first = m->GetRackState().Instances[0].ID;
    ASSERT_TRUE(m->RenameInstance(first, "Server Room A").ok());
    // The third instance is added with empty text fields and a nonzero fourth member, so the
    // restart must also reproduce whatever the manager filled in for them.
    auto xups = m->AddInstance({"Pump Room", "XUPS-MIB", 3, 0});
    ASSERT_TRUE(xups.ok()) << xups.error().Message();
    auto third = m->AddInstance({"", "", 1, 23456});
    ASSERT_TRUE(third.ok());
    // IDs are kept because the indexes into Instances shift once the first instance is deleted.
    const std::string p = xups->ID, t = third->ID;

    // Unbalanced phases; on battery the input phases read 0 but keep their differences.
    ASSERT_TRUE(m->SetPhaseTelemetry(p, 2, "input_voltage", 212).ok());
    ASSERT_TRUE(m->SetPhaseTelemetry(p, 3, "output_load_pct", 70).ok());
    // Going on battery after the phase edit means the saved live input reads 0 while the per-phase
    // differences must still be kept.
    ASSERT_TRUE(m->SetPowerMode(p, "ON_BATTERY").ok());
    ASSERT_TRUE(m->SetTelemetrySlider(p, "battery_capacity_pct", 63).ok());
    ASSERT_TRUE(m->SetTelemetrySlider(p, "temperature_c", 41).ok());
    ASSERT_TRUE(m->SetTelemetrySlider(p, "battery_voltage", 49.3).ok());
    ASSERT_TRUE(m->SetAlarm(p, "OVERTEMP", true).ok());
    ASSERT_TRUE(m->SetAlarm(p, "FAN_FAILURE", true).ok());
    // Starts from default physics settings and changes three of them, so non-default values have
    // to survive.
    simulator::PhysicsConfig phys;
    phys.GridAndLoadJitter = true;
    phys.InputVoltageJitterV = 7.5;
    phys.ChaosIntervalSec = 45;
    ASSERT_TRUE(m->SetPhysicsConfig(p, phys).ok());
    ASSERT_TRUE(m->SetFaultConfig(p, {false, 120, 10}).ok());

    // Instances[1] is the Pump Room instance here (0 is the default, 2 the third), used as the
    // base for the new network settings.
    snmpengine::Config net = m->GetRackState().Instances[1].SNMPConfig;
    net.BindMode = snmpengine::kBindSpecificIPv4;
    net.BindIP = "127.0.0.9";
    net.Port = 24001;
    net.VersionMode = "v3";
    net.ReadCommunity = "s3cret-community";
    net.V3.SecurityLevel = "authPriv";
    net.V3.Username = "ops";
    net.V3.AuthProtocol = "SHA";
    net.V3.AuthPassphrase = "auth-pass-phrase-1";
    net.V3.PrivProtocol = "DES";
    net.V3.PrivPassphrase = "priv-pass-phrase-2";
    // One IPv4 and one bracketed IPv6 target, so both address forms go through the file.
    net.TrapTargets = {"127.0.0.1:16299", "[::1]:16300"};
    // UpdateNetworkConfig returns a structure whose Err member carries the outcome.
    auto upd = m->UpdateNetworkConfig(p, net);
    ASSERT_TRUE(upd.Err.ok()) << upd.Err.error().Message();

    mqttengine::Config mq = m->GetRackState().Instances[1].MQTTConfig;
    mq.BrokerURL = "mqtts://127.0.0.1:18999";
    mq.Username = "rack-user";
    mq.Password = "mqtt-password-3";
    mq.TopicTemplate = "site/{ups_id}";
    mq.PublishIntervalSec = 12;
    ASSERT_TRUE(m->UpdateMQTTConfig(p, mq).Err.ok());  // disabled: nothing to connect
    ASSERT_TRUE(m->StopInstance(t).ok());              // autoStart off
    ASSERT_TRUE(m->DeleteInstance(first).ok());        // selection moves to the first remaining
    // Added after the deletion, so it ends up last in the list.
    ASSERT_TRUE(m->AddInstance({"Last", "CPS-MIB", 1, 0}).ok());

    // Captured while the first manager still lives, as the reference for the comparison after the
    // restart.
    before = m->GetRackState();
    savedA = state.read();
  }
  // None of the three new secrets may be stored in clear.
  for (const char* secret : {"auth-pass-phrase-1", "priv-pass-phrase-2", "mqtt-password-3"}) {
    EXPECT_EQ(savedA.find(secret), std::string::npos) << secret;
  }

  auto m = state.newManager();
  ASSERT_TRUE(m);
  const auto after = m->GetRackState();
  // Instances are compared by index, so their order must survive the restart as well as their
  // content.
  ASSERT_EQ(after.Instances.size(), before.Instances.size());
  EXPECT_EQ(after.SelectedInstance, before.SelectedInstance);
  for (size_t i = 0; i < after.Instances.size(); ++i) {
    const auto& a = before.Instances[i];
    const auto& b = after.Instances[i];
    SCOPED_TRACE(a.Name);
    EXPECT_EQ(b.ID, a.ID);
    EXPECT_EQ(b.Name, a.Name);
    EXPECT_EQ(b.MIBModule, a.MIBModule);
    EXPECT_EQ(b.Phases, a.Phases);
    // OIDCount is not in the file's key list above, so it has to come back the same from the
    // reloaded module and phase count.
    EXPECT_EQ(b.OIDCount, a.OIDCount);
    EXPECT_EQ(b.SNMPConfig, a.SNMPConfig);
    EXPECT_EQ(b.MQTTConfig, a.MQTTConfig);
    EXPECT_EQ(b.PhysicsConfig, a.PhysicsConfig);
    EXPECT_EQ(b.Snapshot.PowerMode, a.Snapshot.PowerMode);
    EXPECT_EQ(b.Snapshot.ActiveAlarms, a.Snapshot.ActiveAlarms);
    EXPECT_EQ(b.Snapshot.Telemetry, a.Snapshot.Telemetry);
    EXPECT_EQ(b.Snapshot.BatteryStatus, a.Snapshot.BatteryStatus);
  }
  // Saved again by the new rack, the file holds the same records (autoStart included).
  ASSERT_TRUE(m->persistRack().ok());
  // Both texts are decoded and compared as records, so the check is on content rather than on the
  // exact bytes.
  auto a = rack::decodeRackFile(savedA);
  auto b = rack::decodeRackFile(state.read());
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->SelectedInstance, b->SelectedInstance);
  ASSERT_EQ(a->Instances.size(), b->Instances.size());
  for (size_t i = 0; i < a->Instances.size(); ++i) EXPECT_TRUE(a->Instances[i] == b->Instances[i]) << i;
  // After the deletion Instances[1] is the third instance, stopped before saving, so its autoStart
  // false must be kept.
  EXPECT_FALSE(a->Instances[1].AutoStart);
  // Decoding also unprotects: the decoded records hold the passphrases in clear.
  EXPECT_EQ(a->Instances[0].SNMP.V3.PrivPassphrase, "priv-pass-phrase-2");
  EXPECT_EQ(a->Instances[0].MQTT.Password, "mqtt-password-3");

  // The phases kept their differences: back on mains L2's input is still
  // 18 V below L1 and L3. (The rack keeps the live input, 0 on battery, so the
  // overall value comes back at its nominal 230 V, as for a single phase.)
  const auto& pump = after.Instances[0];
  // The default instance was deleted, so Pump Room is now first.
  ASSERT_EQ(pump.Name, "Pump Room");
  EXPECT_EQ(pump.Snapshot.Telemetry.Phases.at(2).OutputLoadPct, 70);
  auto mains = m->SetPowerMode(pump.ID, "NORMAL");
  ASSERT_TRUE(mains.ok());
  const auto& phases = mains->Snapshot.Telemetry.Phases;
  ASSERT_EQ(phases.size(), 3u);
  // Back on mains L1 reads the nominal 230 and L2 reads 212, a difference of exactly 18.
  EXPECT_EQ(phases[0].InputVoltageV - phases[1].InputVoltageV, 18);
  // Only L3's output load was changed, so its input matches L1.
  EXPECT_EQ(phases[2].InputVoltageV, phases[0].InputVoltageV);
}

// ---- hand-written files ----

json record(const std::string& id, const std::string& name, const std::string& module = "UPS-MIB") {
  // A minimal hand-written record: no mqtt, physics or telemetry blocks, so the loader has to fill
  // in defaults for everything else.
  return {{"id", id},
          {"name", name},
          {"mibModule", module},
          {"phases", 1},
          {"autoStart", false},
          {"snmp",
           {{"instanceId", id},
            {"bindMode", "ipv4_any"},
            {"port", 21000},
            {"versionMode", "v2c"},
            {"readCommunity", "public"},
            {"v3", {{"securityLevel", "noAuthNoPriv"}}}}},
          {"powerMode", "NORMAL"}};
}

// selectedInstance defaults to empty; dump(2) gives the same two-space indentation as the rack's
// own writer.
std::string rackText(const std::vector<json>& instances, const std::string& selected = "") {
  return json{{"version", 1}, {"selectedInstance", selected}, {"instances", instances}}.dump(2);
}

std::vector<std::string> names(const rack::RackState& s) {
  std::vector<std::string> out;
  for (const auto& v : s.Instances) out.push_back(v.Name);
  return out;
}

// Lists the copies the loader keeps, recognised by the rack.json.bak- name prefix in the state
// folder.
std::vector<std::string> backups(const StateDir& state) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(state.dir())) {
    const std::string n = e.path().filename().string();
    if (n.rfind("rack.json.bak-", 0) == 0) out.push_back(e.path().string());
  }
  return out;
}

// Substring search over the summaries of the manager's inspector events.
bool hasEvent(rack::Manager& m, const std::string& needle) {
  for (const auto& e : m.GetInspectorEvents()) {
    if (e.Summary.find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST_F(RackFile, RepairsAtLoad) {
  // Takes the record by value and returns the changed copy, so the base record stays as built.
  auto withModule = [](json r, const char* module) {
    r["mibModule"] = module;
    return r;
  };
  json zeroTelemetry = record("ups-z", "Zero");
  // Zero readings that the loader replaces by the default single-phase telemetry.
  zeroTelemetry["baseTelemetry"] = {{"inputVoltageV", 0}, {"outputVoltageV", 0}, {"batteryCapacityPct", 0}};
  json plainSecret = record("ups-p", "Plain");
  // A passphrase stored in clear, which the loader must still accept.
  plainSecret["snmp"]["v3"] = {{"securityLevel", "authNoPriv"}, {"username", "u"},
                               {"authProtocol", "MD5"},         {"authPassphrase", "plain-text-pass"}};

  // savedAtLoad says whether the loader rewrote the file during start-up; the other fields give
  // the expected names and selection after repair.
  const struct {
    const char* what;
    std::string file;
    std::vector<std::string> names;
    std::string selected;
    bool savedAtLoad;
  } cases[] = {
      {"empty and duplicate names",
       rackText({record("a1", "UPS-01"), record("a2", "ups-01"), record("a3", "")}, "a2"),
       {"UPS-01", "UPS-02", "UPS-03"}, "a2", true},
      {"same name twice", rackText({record("b1", "UPS-07"), record("b2", "UPS-07")}, "b1"), {"UPS-07", "UPS-08"}, "b1",
       true},
      {"unknown selection", rackText({record("c1", "Left"), record("c2", "Right")}, "gone"), {"Left", "Right"}, "c1",
       false},
      {"removed module", rackText({withModule(record("d1", "Old"), "GONE-MIB")}, "d1"), {"Old"}, "d1", false},
      {"zero telemetry", rackText({zeroTelemetry}, "ups-z"), {"Zero"}, "ups-z", false},
      {"plain-text passphrase", rackText({plainSecret}, "ups-p"), {"Plain"}, "ups-p", false},
      {"no instances", rackText({}, "x"), {"UPS-01"}, "ups-01", true},
      {"null file", "null", {"UPS-01"}, "ups-01", true},
  };
  // In the cases, names are compared without regard to case, so "ups-01" clashes with "UPS-01" and
  // becomes UPS-02 while the empty name takes UPS-03; two UPS-07 give UPS-08. An unknown selection
  // falls to the first instance without rewriting the file, and an empty list or a "null" file
  // yields the default rack, which is saved.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StateDir state;
    state.write(c.file);
    auto m = state.newManager();
    ASSERT_TRUE(m);
    // Besides names and selection, each repaired name must also be copied into the instance's SNMP
    // configuration.
    const auto rs = m->GetRackState();
    EXPECT_EQ(names(rs), c.names);
    EXPECT_EQ(rs.SelectedInstance, c.selected);
    // The text differs from what was written only when the loader saved during start-up.
    EXPECT_EQ(state.read() != c.file, c.savedAtLoad);
    // Repaired names reach the agent configuration too.
    for (const auto& v : rs.Instances) EXPECT_EQ(v.SNMPConfig.InstanceName, v.Name);
  }

  {
    // Both repairs in one rack, so the second record must not pick up the first one's
    // missing-module marker.
    SCOPED_TRACE("removed module and zero telemetry");
    StateDir state;
    state.write(rackText({withModule(record("d1", "Old"), "GONE-MIB"), zeroTelemetry}));
    auto m = state.newManager();
    ASSERT_TRUE(m);
    auto rs = m->GetRackState();
    // Served as UPS-MIB meanwhile, said so, and the user's module kept.
    EXPECT_EQ(rs.Instances[0].MIBModule, "UPS-MIB");
    EXPECT_EQ(rs.Instances[0].MissingMIBModule, "GONE-MIB");
    EXPECT_EQ(rs.Instances[1].MissingMIBModule, "");
    EXPECT_TRUE(hasEvent(*m, "Old: module \"GONE-MIB\" is not in the MIB catalogue; serving UPS-MIB"));
    EXPECT_EQ(rs.Instances[1].Snapshot.Telemetry, simulator::DefaultTelemetrySnapshot(1));
    EXPECT_EQ(rs.Instances[1].Snapshot.PowerMode, "NORMAL");
    // A save writes back the user's module, not the one being served, and a clone carries the
    // marker too.
    ASSERT_TRUE(m->persistRack().ok());
    EXPECT_EQ(json::parse(state.read())["instances"][0]["mibModule"], "GONE-MIB");
    EXPECT_EQ(m->CloneInstance("d1")->MissingMIBModule, "GONE-MIB");
    // Choosing a module is the user's change: from then on it is what is kept.
    ASSERT_TRUE(m->SetInstanceMIB("d1", "UPS-MIB", 1).ok());
    EXPECT_EQ(m->GetRackState().Instances[0].MissingMIBModule, "");
    ASSERT_TRUE(m->persistRack().ok());
    EXPECT_EQ(json::parse(state.read())["instances"][0]["mibModule"], "UPS-MIB");
  }
  {
    // A clear passphrase is used as is in memory and only the next save stores it in protected
    // form.
    SCOPED_TRACE("plain text is protected at the next save");
    StateDir state;
    state.write(rackText({plainSecret}));
    auto m = state.newManager();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GetRackState().Instances[0].SNMPConfig.V3.AuthPassphrase, "plain-text-pass");
    ASSERT_TRUE(m->persistRack().ok());
    const std::string text = state.read();
    EXPECT_EQ(text.find("plain-text-pass"), std::string::npos);
    EXPECT_TRUE(platform::IsProtected(json::parse(text)["instances"][0]["snmp"]["v3"]["authPassphrase"]));
  }
}

// A module that failed to load (or was moved away) and comes back: the rack
// served UPS-MIB meanwhile and goes back to the user's module at the refresh
// that finds it.
TEST_F(RackFile, MissingModuleComesBackAtARefresh) {
  // A catalogue over a separate, empty mibs folder, so XUPS-MIB is absent when the manager starts.
  StateDir state;
  const std::string mibs = state.dir() + "/mibs";
  fs::create_directories(mibs);
  tindel::Paths paths = state.paths();
  paths.MIBsDir = mibs;
  mibcontainer::ScanOptions options;
  // The scan worker binary is found in the build folder given by CORVANE_BINARY_DIR.
  options.WorkerPath = std::string(CORVANE_BINARY_DIR) + "/corvane-mibscan";
  mibcontainer::Container catalogue(
      mibcontainer::ContainerPaths{paths.MIBsBaseDir, paths.MIBsDir, paths.ProfilesDir, paths.ScenariosDir}, options);
  ASSERT_TRUE(catalogue.RefreshContainer().ok());

  state.write(rackText({record("x1", "Eaton", "XUPS-MIB")}, "x1"));
  // The manager is built over this catalogue instead of the shared world's.
  auto made = rack::NewManager(catalogue, {}, paths);
  ASSERT_TRUE(made.ok()) << made.error().Message();
  auto& m = **made;
  EXPECT_EQ(m.GetRackState().Instances[0].MIBModule, "UPS-MIB");

  // A refresh that still lacks it changes nothing.
  ASSERT_TRUE(catalogue.RefreshContainer().ok());
  m.RefreshActiveProfiles();
  EXPECT_EQ(m.GetRackState().Instances[0].MissingMIBModule, "XUPS-MIB");

  // The module file is taken from the shared world's MIB folder.
  fs::copy_file(World::Get().paths().MIBsDir + "/XUPS-MIB.mib", mibs + "/XUPS-MIB.mib");
  // The catalogue is refreshed first; RefreshActiveProfiles then finds the module and switches the
  // instance, its snapshot and the saved file back to it.
  ASSERT_TRUE(catalogue.RefreshContainer().ok());
  m.RefreshActiveProfiles();
  const auto v = m.GetRackState().Instances[0];
  EXPECT_EQ(v.MIBModule, "XUPS-MIB");
  EXPECT_EQ(v.MissingMIBModule, "");
  EXPECT_EQ(v.Snapshot.MIBModule, "XUPS-MIB");
  EXPECT_TRUE(hasEvent(m, "Eaton: module \"XUPS-MIB\" is back in the MIB catalogue"));
  ASSERT_TRUE(m.persistRack().ok());
  EXPECT_EQ(json::parse(state.read())["instances"][0]["mibModule"], "XUPS-MIB");
}

// Forty records with ids ups-1001 to ups-1040; only the first 32 are loaded, so the last kept name
// is "Unit 32".
TEST_F(RackFile, FortyInstancesKeepThirtyTwoAndTheOriginal) {
  StateDir state;
  std::vector<json> list;
  for (int i = 1; i <= 40; ++i) list.push_back(record("ups-" + std::to_string(1000 + i), "Unit " + std::to_string(i)));
  const std::string original = rackText(list, "ups-1001");
  state.write(original);
  auto m = state.newManager();
  ASSERT_TRUE(m);
  const auto rs = m->GetRackState();
  ASSERT_EQ(rs.Instances.size(), 32u);
  EXPECT_EQ(rs.Instances.back().Name, "Unit 32");
  // The file is left as written at load, and exactly one backup holds the same bytes.
  EXPECT_EQ(state.read(), original);  // not saved at load
  const auto copies = backups(state);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(StateDir::readFile(copies[0]), original);
  EXPECT_TRUE(hasEvent(*m, "only the first 32 were restored"));
  EXPECT_TRUE(hasEvent(*m, "the original file was kept as " + copies[0]));
  // The next save writes the 32 loaded instances, and at 32 another instance cannot be added.
  ASSERT_TRUE(m->persistRack().ok());
  EXPECT_EQ(json::parse(state.read())["instances"].size(), 32u);
  EXPECT_FALSE(m->AddInstance({}).ok());
}

TEST_F(RackFile, BadFiles) {
  json badV3 = record("ups-v3", "Bad Security");
  // Parses fine but cannot start: authPriv with a short passphrase fails when the USM parameters
  // are compiled.
  badV3["snmp"]["v3"] = {{"securityLevel", "authPriv"}, {"username", "u"}, {"authPassphrase", "short"}};
  json wrongPhases = record("w", "W");
  wrongPhases["phases"] = "3";
  json wrongPort = record("w", "W");
  wrongPort["snmp"]["port"] = "161";
  json wrongAlarm = record("w", "W");
  wrongAlarm["activeAlarms"] = json::array({1});
  json hugePort = record("w", "W");
  // The largest unsigned 64-bit value as a port.
  hugePort["snmp"]["port"] = 18446744073709551615ull;
  json shortPhases = record("w", "W");
  // Two offsets where three phases are expected.
  shortPhases["phaseOffsets"] = {{"inputVoltageV", {10, -20}}};
  json textPhase = record("w", "W");
  textPhase["phaseOffsets"] = {{"outputLoadPct", {0, "5", 0}}};
  json hugeBoots = record("w", "W");
  // 2147483648 is one past 2147483647, the largest value engineBoots accepts.
  hugeBoots["snmp"]["v3"]["engineBoots"] = 2147483648ull;

  // Start-up fails and the user's file stays exactly as it was.
  const struct {
    const char* what;
    std::string file;
    std::string error;
  } failing[] = {
      {"not JSON", "{\"version\": 1, \"instances\": [", "parse rack.json: "},
      {"empty file", "", "parse rack.json: "},
      {"a list", "[]", "parse rack.json: rack: expected an object, got array"},
      {"instances is an object", R"({"instances": {"id": "x"}})", "parse rack.json: rack.instances: expected a list"},
      {"phases as text", rackText({wrongPhases}), "parse rack.json: instances[0].phases: expected an integer, got string"},
      {"port as text", rackText({wrongPort}), "parse rack.json: instances[0].snmp: decode snmp configuration: "},
      {"port beyond 64 bits", rackText({hugePort}), "parse rack.json: instances[0].snmp: "},
      {"engine boots beyond 2147483647", rackText({hugeBoots}),
       "parse rack.json: instances[0].snmp: decode snmp configuration: "},
      {"two phase offsets", rackText({shortPhases}),
       "parse rack.json: instances[0].phaseOffsets.inputVoltageV: expected 3 numbers (L1, L2, L3), got 2"},
      {"a phase offset as text", rackText({textPhase}),
       "parse rack.json: instances[0].phaseOffsets.outputLoadPct[1]: expected a number, got string"},
      {"alarm as number", rackText({wrongAlarm}), "parse rack.json: instances[0].activeAlarms[0]: expected a string"},
      {"only a record with invalid SNMPv3 settings", rackText({badV3}),
       "failed to initialize any virtual UPS instance from rack.json"},
  };
  // For each bad file start-up fails, the error begins with the listed prefix, the file stays byte
  // for byte, and no backup is made.
  for (const auto& c : failing) {
    SCOPED_TRACE(c.what);
    StateDir state;
    state.write(c.file);
    auto m = state.tryNewManager();
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().Message().rfind(c.error, 0), 0u) << m.error().Message();
    EXPECT_EQ(state.read(), c.file);
    EXPECT_TRUE(backups(state).empty());
  }

  {
    // A folder at the rack file's path fails while reading, before any parsing.
    SCOPED_TRACE("a folder where the file should be");
    StateDir state;
    fs::create_directories(state.rackFile());
    auto m = state.tryNewManager();
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().Message().rfind("read rack.json: ", 0), 0u) << m.error().Message();
  }
  {
    // The invalid record is dropped, the selection moves to the good one, and the file as written
    // is kept as one backup.
    SCOPED_TRACE("invalid SNMPv3 settings beside a good record");
    StateDir state;
    const std::string original = rackText({badV3, record("ok", "Good")}, "ups-v3");
    state.write(original);
    auto m = state.newManager();
    ASSERT_TRUE(m);
    EXPECT_EQ(names(m->GetRackState()), std::vector<std::string>{"Good"});
    EXPECT_EQ(m->GetRackState().SelectedInstance, "ok");
    EXPECT_TRUE(hasEvent(*m, "could not be restored: compile SNMPv3 USM parameters: SNMPv3 authentication passphrase"));
    const auto copies = backups(state);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(StateDir::readFile(copies[0]), original);
    // Started again with the record still unwired: the same copy, no new one.
    m.reset();
    auto again = state.newManager();
    ASSERT_TRUE(again);
    EXPECT_EQ(backups(state), copies);
    EXPECT_TRUE(hasEvent(*again, "the original file was kept as " + copies[0]));
  }
  {
    // Ports 70000 and -5 load without error and only fail when the agent starts, with the port
    // error as message and state.
    SCOPED_TRACE("impossible ports load and show as the agent's port error");
    StateDir state;
    json r1 = record("p1", "Too High"), r2 = record("p2", "Negative");
    r1["snmp"]["port"] = 70000;
    r2["snmp"]["port"] = -5;
    state.write(rackText({r1, r2}));
    auto m = state.newManager();
    ASSERT_TRUE(m);
    auto started = m->StartInstance("p1");
    ASSERT_FALSE(started.Err.ok());
    EXPECT_EQ(started.Err.error().Message(), "Port Error on udp :70000: invalid UDP port");
    EXPECT_EQ(started.View.SNMPState, "Port Error");
    EXPECT_FALSE(m->StartInstance("p2").Err.ok());
    m->StopAllInstances();
  }
  {
    // A value in protected form that this user's key cannot open is kept verbatim in memory and
    // written back unchanged, with an event saying so.
    SCOPED_TRACE("a credential of another user's key is kept as stored");
    StateDir state;
    json r = record("k", "Foreign");
    const std::string foreign = "enc:v1:" + std::string(60, 'A');
    r["mqtt"] = {{"enabled", false}, {"username", "x"}, {"password", foreign}};
    state.write(rackText({r}));
    auto m = state.newManager();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->GetRackState().Instances[0].MQTTConfig.Password, foreign);
    EXPECT_TRUE(hasEvent(*m, "cannot be decrypted with this user's key"));
    ASSERT_TRUE(m->persistRack().ok());
    EXPECT_EQ(json::parse(state.read())["instances"][0]["mqtt"]["password"], foreign);
  }
}

// A process killed at any moment of a stream of saves leaves a complete file.
TEST_F(RackFile, SavesKilledAtRandomLeaveACompleteFile) {
  StateDir state;
  {
    // Seven additions give eight instances; the block ends the manager so that only the child
    // processes write the file below.
    auto m = state.newManager();
    ASSERT_TRUE(m);
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(m->AddInstance({}).ok());
  }
  // Loading gives a result holding an optional; both must be set for the records to be used.
  auto loaded = rack::loadRackFile(state.rackFile());
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  // Plain records: the save protects their credentials with the key the
  // manager already made, as every save does.
  const std::vector<rack::PersistedInstance> records = (*loaded)->Instances;

  // A fixed seed makes the kill delays repeat from run to run.
  std::mt19937 rng(12345);
  for (int round = 0; round < 25; ++round) {
    // The child saves in an endless loop and only ends when the parent kills it.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Alternate between racks of 1 to 8 instances, with a long name, so
      // that a torn write would show.
      for (uint64_t n = 0;; ++n) {
        // The list size cycles as 1 + n % 8: n = 0 gives 1 instance, n = 7 gives 8, n = 8 gives 1
        // again; the name length runs from 2000 to 2999, so consecutive saves differ in size.
        std::vector<rack::PersistedInstance> list(records.begin(), records.begin() + 1 + n % records.size());
        list[0].Name = std::string(2000 + n % 1000, 'x');
        (void)rack::saveRackFileAtomic(state.rackFile(), 1, list[0].ID, list);
      }
    }
    // Kills the child after 200 µs to 30 ms, at a random point in its stream of saves.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(200, 30000)(rng)));
    ::kill(pid, SIGKILL);
    // waitpid reaps the child, so nothing is still writing when the file is read.
    int status = 0;
    ::waitpid(pid, &status, 0);

    // Every round the file must load completely, never as a partial write.
    auto r = rack::loadRackFile(state.rackFile());
    ASSERT_TRUE(r.ok()) << "round " << round << ": " << r.error().Message();
    ASSERT_TRUE(r->has_value());
    const auto& rackFile = **r;
    ASSERT_GE(rackFile.Instances.size(), 1u);
    ASSERT_LE(rackFile.Instances.size(), records.size());
    // Index 0 is skipped because its name changes each save; the other records must match the ones
    // loaded before the loop.
    for (size_t i = 1; i < rackFile.Instances.size(); ++i) EXPECT_TRUE(rackFile.Instances[i] == (*loaded)->Instances[i]);
  }
  // The survivor loads as a rack; a stale temporary file is simply replaced.
  auto m = state.newManager();
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->persistRack().ok());
  EXPECT_FALSE(fs::exists(state.rackFile() + ".tmp"));
}

// Every caller carries on after a failed save, so the failure must reach the
// user as a system event: once per reason, and once when saving works again.
TEST_F(RackFile, FailedSavesRaiseOneEventPerReasonAndOneOnRecovery) {
  StateDir state;
  auto m = state.newManager();
  ASSERT_TRUE(m);
  const std::string id = m->GetRackState().Instances[0].ID;
  // Collects only the RACK/SAVE events, the ones a save failure or recovery raises.
  auto saveEvents = [&] {
    std::vector<std::string> out;
    for (const auto& e : m->GetInspectorEvents()) {
      if (e.Category == "RACK" && e.Operation == "SAVE") out.push_back(e.Summary);
    }
    return out;
  };

  // A folder where the temporary file goes makes every save fail.
  fs::create_directories(state.rackFile() + ".tmp");
  // Three changes each try to save and fail for the same reason, yet only one event is raised.
  ASSERT_TRUE(m->SetPowerMode(id, "ON_BATTERY").ok());
  ASSERT_TRUE(m->SetPowerMode(id, "NORMAL").ok());
  ASSERT_TRUE(m->SetAlarm(id, "OVERLOAD", true).ok());
  const std::string reason =
      "write temp rack.json: open " + state.rackFile() + ".tmp: is a directory";
  EXPECT_EQ(saveEvents(), std::vector<std::string>{"rack.json could not be saved: " + reason});
  // Called directly, persistRack returns the bare reason, without the event's prefix.
  auto direct = m->persistRack();
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error().Message(), reason);

  // With the folder gone saving works again: one recovery event follows, and the second success
  // adds none.
  fs::remove(state.rackFile() + ".tmp");
  ASSERT_TRUE(m->SetPowerMode(id, "BYPASS").ok());
  ASSERT_TRUE(m->SetPowerMode(id, "NORMAL").ok());
  EXPECT_EQ(saveEvents(), (std::vector<std::string>{"rack.json could not be saved: " + reason,
                                                    "rack.json is saved again"}));
  // The alarm set while saves failed reaches the file once saving works again.
  EXPECT_EQ(json::parse(state.read())["instances"][0]["activeAlarms"], json::array({"OVERLOAD"}));
}

}  // namespace
