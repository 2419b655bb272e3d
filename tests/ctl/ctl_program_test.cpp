// `corvane-sim ctl` against the real program in temporary data folders:
// every verb's main path, wait, the followed event stream, export and
// import, the bridge document, and the folders it must never mix up.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "../app/program_harness.h"
#include "common/text.h"

using namespace program_harness;

namespace {

// code stays -1 when Run gives up before the program exits; out and err are then empty.
struct Outcome {
  int code = -1;
  std::string out, err;
};

// Runs `corvane-sim ctl ARGS --data-dir DATA` to its end; every output is
// also kept in `seen`, where the token must never appear.
class CtlRunner {
 public:
  explicit CtlRunner(fs::path scratch) : scratch_(std::move(scratch)) {}

  // The data folder goes last, after the verb's own arguments, and each run gets a new numbered
  // path from Next().
  Outcome Run(const fs::path& data, std::vector<std::string> args) {
    args.insert(args.begin(), "ctl");
    args.push_back("--data-dir");
    args.push_back(data.string());
    Program p(kExe, Next(), args, {});
    Outcome o;
    // A run that has not exited within 120 s returns the default Outcome and adds nothing to seen.
    if (!p.WaitExit(120s)) return o;
    o.code = p.exitCode;
    o.out = slurp(p.out);
    o.err = slurp(p.err);
    // Both streams are gathered here so that the suite teardown can check that the bridge token
    // never appeared in any output.
    seen += o.out + o.err;
    return o;
  }
  // A ctl run left going (events --follow, wait), stopped by the caller.
  std::unique_ptr<Program> Start(const fs::path& data, std::vector<std::string> args) {
    args.insert(args.begin(), "ctl");
    args.push_back("--data-dir");
    args.push_back(data.string());
    return std::make_unique<Program>(kExe, Next(), args, std::vector<std::string>{});
  }
  // The counter goes up before use, so the first path is ctl-1 and no two runs of one runner share
  // a path.
  fs::path Next() { return scratch_ / ("ctl-" + std::to_string(++n_)); }

  std::string seen;

 private:
  fs::path scratch_;
  int n_ = 0;
};

std::string describe(const Outcome& o) {
  return "exit " + std::to_string(o.code) + "\nstdout: " + o.out + "\nstderr: " + o.err;
}

// Returns the first view whose name matches exactly, or a null json when none does.
json instanceNamed(const json& views, const std::string& name) {
  for (const auto& v : views)
    if (v["name"] == name) return v;
  return json();
}

// Stderr is merged into the result, so a failing snmpget returns its error text rather than
// nothing; if popen fails the result is empty.
std::string shell(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen((cmd + " 2>&1").c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, f)) out += buf;
    pclose(f);
  }
  return out;
}

// Waits until `pred` holds on the file's text; false after `limit`.
bool waitForText(const fs::path& file, const std::function<bool(const std::string&)>& pred,
                 std::chrono::seconds limit = 60s) {
  // A steady clock keeps the deadline unaffected by changes to the wall clock.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // The whole file is read again on every poll, every 100 ms, so pred sees everything written so
    // far.
    if (pred(slurp(file))) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// One running program shared by the suite (its start scans the MIB catalogue).
class CtlTest : public ::testing::Test {
 protected:
  // The objects are created on the heap and kept in statics so that they last across every test of
  // the suite; the bridge must answer before any ctl run is made.
  static void SetUpTestSuite() {
    tmp_ = new TempDir;
    data_ = tmp_->path / "a";
    program_ = new Program(data_);
    bridge_ = new Bridge;
    // On failure the program's stderr is printed to show why it did not come up.
    ASSERT_TRUE(waitBridge(data_, *program_, *bridge_)) << slurp(program_->err);
    runner_ = new CtlRunner(tmp_->path);
    // UPS-01 moves off the default port to one of its own.
    port_ = freeUDPPort();
    // The port is kept in port_ because the later tests send snmpget to UPS-01 there and check
    // that later snmp changes leave it in place.
    const Outcome moved = runner_->Run(data_, {"snmp", "UPS-01", "--port", std::to_string(port_)});
    ASSERT_EQ(moved.code, 0) << describe(moved);
  }
  // The token check runs only if setup got as far as creating the bridge and the runner, since
  // both hold what it compares.
  static void TearDownTestSuite() {
    if (bridge_ && runner_) {
      EXPECT_EQ(runner_->seen.find(bridge_->token), std::string::npos) << "the token was shown";
    }
    // The temporary folder is deleted last, after the program that works in it has been stopped.
    delete runner_;
    delete bridge_;
    delete program_;  // stopped by its process ID
    delete tmp_;
  }
  // Every ctl call made through the fixture targets the suite's own data folder "a".
  Outcome ctl(std::vector<std::string> args) { return runner_->Run(data_, std::move(args)); }
  // Parsing with exceptions turned off yields a discarded value instead of throwing on bad output,
  // so a failure shows in the callers' checks.
  json rack() {
    const Outcome o = ctl({"status", "--json"});
    EXPECT_EQ(o.code, 0) << describe(o);
    return json::parse(o.out, nullptr, false);
  }

  static TempDir* tmp_;
  static fs::path data_;
  static Program* program_;
  static Bridge* bridge_;
  static CtlRunner* runner_;
  static int port_;
};

TempDir* CtlTest::tmp_ = nullptr;
fs::path CtlTest::data_;
Program* CtlTest::program_ = nullptr;
Bridge* CtlTest::bridge_ = nullptr;
CtlRunner* CtlTest::runner_ = nullptr;
int CtlTest::port_ = 0;

}  // namespace

// The cases run in order against shared state: each verb works on what the earlier ones left, such
// as renaming "lab" (matched without case) after adding "Lab".
TEST_F(CtlTest, EveryVerbDrivesTheRunningCopy) {
  const std::string kCharge = "1.3.6.1.2.1.33.1.2.4.0";  // upsEstimatedChargeRemaining
  // A free port for the added instance keeps it from colliding with UPS-01 or the default port.
  const std::string labPort = std::to_string(freeUDPPort());
  const fs::path walk = tmp_->path / "lab.snmpwalk";
  // The walk file holds a single line; the snmpget further down reads that OID back to show the
  // import reached the agent.
  std::ofstream(walk) << ".1.3.6.1.2.1.1.6.0 = STRING: \"rack row 4\"\n";
  // The first scenario the bridge lists serves as the playbook selected later.
  const json scenarios = bridge_->Call("GetScenarios", json::array());
  ASSERT_FALSE(scenarios.empty());
  const std::string playbook = scenarios[0]["name"];

  // Each verb, its exit status, and a text its output (stdout, then stderr) holds.
  const struct {
    std::vector<std::string> args;
    int code;
    // An empty shows string is found in any output, so those cases check only the exit status.
    std::string shows;
  } cases[] = {
      {{"status"}, 0, "UPS-01"},
      {{"add", "--name", "Lab", "--mib", "XUPS-MIB", "--phases", "3", "--port", labPort}, 0, "XUPS-MIB/3P"},
      {{"rename", "lab", "Lab2"}, 0, "Lab2"},
      {{"clone", "Lab2"}, 0, "Lab2 (Clone)"},
      {{"remove", "Lab2 (Clone)"}, 0, "Lab2"},
      {{"module", "Lab2", "UPS-MIB"}, 0, "UPS-MIB/3P"},
      {{"module", "Lab2", "UPS-MIB", "1"}, 0, "UPS-MIB/1P"},
      {{"stop", "Lab2"}, 0, "Stopped"},
      {{"start", "Lab2"}, 0, "Running"},
      {{"stop-all"}, 0, "Stopped"},
      {{"start-all"}, 0, "Running"},
      {{"mode", "UPS-01", "bypass"}, 0, "BYPASS"},
      {{"mode", "UPS-01", "NORMAL"}, 0, "NORMAL"},
      {{"set", "UPS-01", "battery-capacity", "55"}, 0, "55%"},
      {{"set", "UPS-01", "battery_runtime_min", "33"}, 0, "33 min"},
      {{"reset", "UPS-01", "battery-capacity"}, 0, "100%"},
      {{"reset", "UPS-01"}, 0, "UPS-01"},
      {{"alarm", "UPS-01", "overload", "on"}, 0, "OVERLOAD"},
      {{"alarms-reset", "UPS-01"}, 0, "UPS-01"},
      {{"physics", "UPS-01", "chaos-interval-sec=45", "gridAndLoadJitter=off"}, 0, "UPS-01"},
      {{"override", "UPS-01", "1.3.6.1.2.1.1.5.0", "pinned-name"}, 0, ""},
      {{"override", "UPS-01", kCharge, "42"}, 0, ""},
      {{"playbook", "UPS-01", "select", playbook, "--json"}, 0, playbook},
      {{"playbook", "UPS-01", "start", "--json"}, 0, "\"playing\": true"},
      {{"playbook", "UPS-01", "pause", "--json"}, 0, "\"playing\": false"},
      {{"playbook", "UPS-01", "stop", "--json"}, 0, "\"stepIndex\": 0"},
      {{"faults", "UPS-01", "latency-ms=5"}, 0, "UPS-01"},  // after the playbook, whose steps set faults
      {{"snmp", "UPS-01", "--trap-targets", "127.0.0.1:" + std::to_string(freeUDPPort())}, 0, "UPS-01"},
      {{"trap", "UPS-01", "test"}, 0, "sent 1 test trap"},
      {{"walk-import", "UPS-01", walk.string()}, 0, "1"},
      {{"call", "GetBranding"}, 0, "Corvane SNMP Simulator"},
      // What the program refuses (1) and command lines that are wrong (2).
      {{"mode", "UPS-01", "SIDEWAYS"}, 1, "invalid PowerMode \"SIDEWAYS\""},
      {{"mode", "NoSuch", "NORMAL"}, 1, "no instance named \"NoSuch\""},
      {{"remove", "Lab2"}, 0, "UPS-01"},
      {{"remove", "UPS-01"}, 1, "at least 1 virtual UPS must remain"},
      {{"call", "SetPowerMode", "[\"ups-01\"]"}, 1, "SetPowerMode expects 2 arguments, got 1"},
      {{"set", "UPS-01", "charge", "5"}, 2, "unknown slider \"charge\""},
      {{"alarm", "UPS-01", "OVERLOAD", "maybe"}, 2, "on or off"},
      {{"physics", "UPS-01", "warp=9"}, 2, "unknown key \"warp\""},
      {{"override", "UPS-01", "1.3.6.1.2.1.1.5.0"}, 2, "a VALUE or --clear"},
      {{"call", "GetBranding", "{}"}, 2, "JSON array"},
      {{"wait", "UPS-01", "charge<5"}, 2, "unknown condition subject"},
      {{"add", "--phases", "2"}, 2, "--phases"},
      {{"frobnicate"}, 2, "subcommand"},
  };
  // Exit status 0 is success, 1 is a request the program refuses, and 2 is a wrong command line,
  // as the comments in the table group them.
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Outcome o = ctl(c.args);
    EXPECT_EQ(o.code, c.code) << describe(o);
    // Streams are concatenated, so the expected text may be in either stdout or stderr.
    EXPECT_NE((o.out + o.err).find(c.shows), std::string::npos) << describe(o);
  }

  // What the verbs changed is what the agent and the views show.
  const json ups = instanceNamed(rack(), "UPS-01");
  // 45 and 5 come from the physics and faults cases; an empty alarm list shows that alarms-reset
  // cleared OVERLOAD.
  EXPECT_EQ(ups["physicsConfig"]["chaosIntervalSec"], 45);
  EXPECT_EQ(ups["snmpConfig"]["faults"]["latencyMs"], 5);
  EXPECT_EQ(ups["snmpConfig"]["port"], port_);  // kept by the later snmp change
  EXPECT_EQ(ups["snapshot"]["activeAlarms"], json::array());
  // -Oqv makes snmpget print the bare value, which lets the charge check compare against "42\n"
  // exactly.
  const std::string get = "snmpget -v2c -c qorvix -t 2 -r 2 -Oqv 127.0.0.1:" + std::to_string(port_);
  EXPECT_NE(shell(get + " 1.3.6.1.2.1.1.5.0").find("pinned-name"), std::string::npos);
  EXPECT_NE(shell(get + " 1.3.6.1.2.1.1.6.0").find("rack row 4"), std::string::npos);
  EXPECT_EQ(shell(get + " " + kCharge), "42\n");
  // Clearing the override must hand the OID back to the simulation, whose value is still an
  // integer but no longer 42.
  ASSERT_EQ(ctl({"override", "UPS-01", kCharge, "--clear"}).code, 0);
  const std::string released = shell(get + " " + kCharge);  // the simulation's value again
  EXPECT_NE(released, "42\n");
  EXPECT_TRUE(common::ParseInt64(std::string(common::TrimSpace(released))).ok()) << released;

  // --json gives the full views; --help answers at every level.
  EXPECT_TRUE(rack().is_array());
  // Help is asked for at the top level and for two verbs; each must exit 0 and print a Usage text.
  for (std::vector<std::string> help : {std::vector<std::string>{"--help"}, {"wait", "--help"}, {"snmp", "--help"}}) {
    const Outcome o = ctl(help);
    EXPECT_EQ(o.code, 0) << describe(o);
    EXPECT_NE(o.out.find("Usage"), std::string::npos) << describe(o);
  }
}

TEST_F(CtlTest, WaitMeetsItsConditionOrTimesOut) {
  // The mode is set first so that this wait is met at once and exits 0.
  ASSERT_EQ(ctl({"mode", "UPS-01", "ON_BATTERY"}).code, 0);
  const Outcome met = ctl({"wait", "UPS-01", "mode=ON_BATTERY", "--timeout", "30"});
  EXPECT_EQ(met.code, 0) << describe(met);
  // The lower-case id ups-01 also names the instance.
  EXPECT_EQ(ctl({"wait", "ups-01", "state=Running", "--timeout", "30"}).code, 0);

  // A wait that blocks until a later change meets it.
  ASSERT_EQ(ctl({"set", "UPS-01", "battery-capacity", "90"}).code, 0);
  // Capacity is 90 here, so this wait cannot be met until the set to 15 below.
  auto waiting = runner_->Start(data_, {"wait", "UPS-01", "battery-capacity<=20", "--timeout", "60"});
  std::this_thread::sleep_for(500ms);
  // WaitExit(0s) only polls; after half a second the waiter must still be running.
  EXPECT_FALSE(waiting->WaitExit(0s));
  ASSERT_EQ(ctl({"set", "UPS-01", "battery-capacity", "15"}).code, 0);
  ASSERT_TRUE(waiting->WaitExit(60s));
  EXPECT_EQ(waiting->exitCode, 0) << slurp(waiting->err);

  // Exit status 4 marks a timeout, and stderr reports the last value the condition read, here off
  // for an alarm that never came on.
  const Outcome late = ctl({"wait", "UPS-01", "alarm.FAN_FAILURE=on", "--timeout", "1"});
  EXPECT_EQ(late.code, 4) << describe(late);
  EXPECT_NE(late.err.find("last value: off"), std::string::npos) << describe(late);
  // A fractional timeout is accepted; the last value is 15, left by the earlier set.
  const Outcome low = ctl({"wait", "UPS-01", "battery-capacity>50", "--timeout", "0.5"});
  EXPECT_EQ(low.code, 4) << describe(low);
  EXPECT_NE(low.err.find("last value: 15"), std::string::npos) << describe(low);
  // Mode and sliders are restored because the later tests share this running program.
  ASSERT_EQ(ctl({"mode", "UPS-01", "NORMAL"}).code, 0);
  ASSERT_EQ(ctl({"reset", "UPS-01"}).code, 0);
}

TEST_F(CtlTest, EventsFollowTheInspector) {
  // The follower stays running in the background and is stopped with SIGTERM further down.
  auto follow = runner_->Start(data_, {"events", "--follow", "--json", "--instance", "UPS-01"});
  const auto end = std::chrono::steady_clock::now() + 60s;
  // Polls until the bridge reports an open event stream, the deadline passes, or the follower has
  // already exited.
  while (bridge_->Call("GetShellInfo", json::array()).value("eventStreams", 0) == 0 &&
         std::chrono::steady_clock::now() < end && !follow->WaitExit(0s))
    std::this_thread::sleep_for(100ms);
  ASSERT_GT(bridge_->Call("GetShellInfo", json::array()).value("eventStreams", 0), 0) << slurp(follow->err);
  const std::string get = "snmpget -v2c -c qorvix -t 2 -r 2 -Oqv 127.0.0.1:" + std::to_string(port_);
  // A get against UPS-01 gives the follower an SNMP event to report; the value read back must
  // contain a colon.
  EXPECT_NE(shell(get + " 1.3.6.1.2.1.1.3.0").find(":"), std::string::npos);
  EXPECT_TRUE(waitForText(follow->out, [](const std::string& t) { return t.find("1.3.6.1.2.1.1.3.0") != std::string::npos; }))
      << slurp(follow->out);
  // Nothing of the token on the client's command line or in its environment.
  EXPECT_EQ(slurp("/proc/" + std::to_string(follow->pid) + "/cmdline").find(bridge_->token), std::string::npos);
  EXPECT_EQ(slurp("/proc/" + std::to_string(follow->pid) + "/environ").find(bridge_->token), std::string::npos);
  // The follower is stopped before its output is read for parsing.
  follow->Stop(SIGTERM);
  const std::string lines = slurp(follow->out);
  // The follower's output is added to seen so that the teardown token check covers it too.
  runner_->seen += lines + slurp(follow->err);
  // One JSON object per line, each of UPS-01.
  size_t start = 0, count = 0;
  // Only lines ended by a newline are parsed and counted; a trailing partial line is ignored.
  for (size_t nl; (nl = lines.find('\n', start)) != std::string::npos; start = nl + 1, ++count) {
    const json e = json::parse(lines.substr(start, nl - start), nullptr, false);
    ASSERT_TRUE(e.is_object()) << lines.substr(start, nl - start);
    // Events carry the lower-case id ups-01, not the display name UPS-01.
    EXPECT_EQ(e["instanceId"], "ups-01");
  }
  EXPECT_GT(count, 0u);

  const Outcome text = ctl({"events"});
  EXPECT_EQ(text.code, 0);
  // The text form of events is checked for the instance name and the SNMP source separated by two
  // spaces.
  EXPECT_NE(text.out.find("UPS-01  SNMP"), std::string::npos) << text.out.substr(0, 2000);
}

TEST_F(CtlTest, ExportThenImportGivesTheSameRack) {
  const std::string labPort = std::to_string(freeUDPPort());
  // Edge gets its own free port so that it can run on the second copy after the import.
  ASSERT_EQ(ctl({"add", "--name", "Edge", "--mib", "XUPS-MIB", "--port", labPort}).code, 0);
  const Outcome v3 = ctl({"snmp", "Edge", "--versions", "all", "--v3-user", "ops", "--v3-level", "authPriv",
                          "--v3-auth-protocol", "SHA", "--v3-auth-pass", "auth-secret-1", "--v3-priv-protocol", "AES",
                          "--v3-priv-pass", "priv-secret-2"});
  ASSERT_EQ(v3.code, 0) << describe(v3);
  const fs::path kept = tmp_->path / "rack-kept.json";
  const fs::path plain = tmp_->path / "rack-plain.json";
  // The default export keeps secrets encrypted behind an enc:v1: prefix in a file readable and
  // writable only by its owner; --plain-secrets writes them in clear.
  ASSERT_EQ(ctl({"export", kept.string()}).code, 0);
  ASSERT_EQ(ctl({"export", plain.string(), "--plain-secrets"}).code, 0);
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(slurp(kept).find("auth-secret-1"), std::string::npos);
  EXPECT_NE(slurp(kept).find("enc:v1:"), std::string::npos);
  EXPECT_NE(slurp(plain).find("auth-secret-1"), std::string::npos);
  // The rack is captured before the first copy stops anything, as the reference for the import.
  const json before = rack();

  // A fresh data folder whose copy imports the rack in place of its own
  // (the first copy lets go of the ports first).
  const fs::path other = tmp_->path / "b";
  Program second(other);
  Bridge b;
  ASSERT_TRUE(waitBridge(other, second, b)) << slurp(second.err);
  // Both copies stop all instances so that the imported instances can take the same ports on the
  // second copy.
  ASSERT_EQ(runner_->Run(other, {"stop-all"}).code, 0);
  ASSERT_EQ(ctl({"stop-all"}).code, 0);
  // Importing the plain export with --replace puts its instances in place of the second copy's
  // own.
  const Outcome imported = runner_->Run(other, {"import", plain.string(), "--replace", "--json"});
  ASSERT_EQ(imported.code, 0) << describe(imported);
  const json after = json::parse(runner_->Run(other, {"status", "--json"}).out, nullptr, false);
  ASSERT_EQ(after.size(), before.size()) << after.dump();
  for (const auto& v : before) {
    SCOPED_TRACE(v["name"].dump());
    // Instances are matched by name because the two racks may list them in another order.
    const json w = instanceNamed(after, v["name"]);
    ASSERT_TRUE(w.is_object());
    EXPECT_EQ(w["mibModule"], v["mibModule"]);
    EXPECT_EQ(w["phases"], v["phases"]);
    EXPECT_EQ(w["snmpConfig"]["port"], v["snmpConfig"]["port"]);
    json v3 = w["snmpConfig"]["v3"], was = v["snmpConfig"]["v3"];
    v3.erase("engineBoots");  // counts the agent's starts
    was.erase("engineBoots");
    EXPECT_EQ(v3, was);
  }
  // The credentials work: SNMPv3 with privacy against the imported copy.
  ASSERT_EQ(runner_->Run(other, {"start", "Edge"}).code, 0);
  // Builds an SNMPv3 authPriv get with the given auth passphrase and the fixed privacy passphrase.
  auto v3get = [&](const std::string& authPass) {
    return shell("snmpget -v3 -l authPriv -u ops -a SHA -A " + authPass +
                 " -x AES -X priv-secret-2 -t 2 -r 1 -Oqv 127.0.0.1:" + labPort + " 1.3.6.1.2.1.1.5.0");
  };
  // The v2c read of the same OID is the reference: v3 with the right passphrase must print the
  // same text, and a wrong one must not.
  const std::string v2get = shell("snmpget -v2c -c qorvix -t 2 -r 1 -Oqv 127.0.0.1:" + labPort + " 1.3.6.1.2.1.1.5.0");
  EXPECT_FALSE(v2get.empty());
  EXPECT_EQ(v3get("auth-secret-1"), v2get);
  EXPECT_NE(v3get("wrong-secret-9"), v2get);
  // The imported copy stores them protected.
  EXPECT_EQ(slurp(other / "state" / "rack.json").find("auth-secret-1"), std::string::npos);

  // A broken file changes nothing and names the field.
  json doc = json::parse(slurp(plain));
  // Setting phases to 2 breaks one field of an otherwise valid document; the other file is cut
  // short to give broken JSON.
  doc["instances"][0]["phases"] = 2;
  const fs::path badPhases = tmp_->path / "bad-phases.json";
  std::ofstream(badPhases) << doc.dump();
  const fs::path badJSON = tmp_->path / "bad.json";
  std::ofstream(badJSON) << "{\"instances\": [";
  // The state file is captured so that it can be compared after the failed imports.
  const std::string rackFile = slurp(other / "state" / "rack.json");
  const struct {
    std::vector<std::string> args;
    std::string error;
  } broken[] = {
      {{"import", badPhases.string(), "--replace"}, "instances[0].phases: must be 1 or 3, got 2"},
      {{"import", badJSON.string(), "--replace"}, "import rack: "},
      {{"import", plain.string()}, "is already in the rack"},
      {{"import", (tmp_->path / "missing.json").string()}, "read "},
  };
  // Each broken import must fail with status 1 and name its cause; importing without --replace is
  // refused because its instances already exist.
  for (const auto& c : broken) {
    SCOPED_TRACE(c.args[1]);
    const Outcome o = runner_->Run(other, c.args);
    EXPECT_EQ(o.code, 1) << describe(o);
    EXPECT_NE(o.err.find(c.error), std::string::npos) << describe(o);
  }
  // The file is unchanged byte for byte and the instance count still matches, so no failed import
  // applied part of its input.
  EXPECT_EQ(slurp(other / "state" / "rack.json"), rackFile);
  EXPECT_EQ(json::parse(runner_->Run(other, {"status", "--json"}).out, nullptr, false).size(), before.size());
  // Cleanup: the second copy stops its instances and is ended, Edge is removed from the first
  // rack, and the first copy's instances, stopped before the import, are started again.
  ASSERT_EQ(runner_->Run(other, {"stop-all"}).code, 0);
  second.Stop(SIGTERM);
  ASSERT_EQ(ctl({"remove", "Edge"}).code, 0);
  ASSERT_EQ(ctl({"start-all"}).code, 0);
}

TEST_F(CtlTest, OnlyTheDataFolderOwnCopyIsReached) {
  // No running copy: exit 3 naming the folder looked in and how to start one.
  const fs::path empty = tmp_->path / "empty";
  fs::create_directories(empty);
  // Exit status 3 means no running copy was reached; stderr names the folder looked in and the
  // command that would start one.
  Outcome none = runner_->Run(empty, {"status"});
  EXPECT_EQ(none.code, 3) << describe(none);
  EXPECT_NE(none.err.find(empty.string()), std::string::npos) << describe(none);
  EXPECT_NE(none.err.find("corvane-sim --headless --data-dir " + empty.string()), std::string::npos) << describe(none);

  // A bridge.json left behind (a copy that crashed) whose address now belongs
  // to this suite's copy: that copy does not know the stale token, so ctl
  // stops with 3 and the copy is untouched.
  const fs::path stale = tmp_->path / "stale";
  fs::create_directories(stale / "state");
  // The suite rack's size is recorded so that it can show afterwards that no Stray instance was
  // added.
  const size_t count = rack().size();
  // The three files point at the suite's own bridge with a token it does not know, at port 1 on
  // loopback, and at another address; each must end in status 3.
  for (const json& file : {json{{"url", bridge_->url}, {"token", "0123456789abcdef"}},
                           json{{"url", "http://127.0.0.1:1"}, {"token", "t"}},
                           json{{"url", "http://192.0.2.10:8161"}, {"token", "t"}}}) {
    SCOPED_TRACE(file.dump());
    // The file is overwritten for every case, so each run sees exactly one stale bridge.json.
    std::ofstream(stale / "state" / "bridge.json", std::ios::trunc) << file.dump();
    const Outcome o = runner_->Run(stale, {"add", "--name", "Stray"});
    EXPECT_EQ(o.code, 3) << describe(o);
    EXPECT_NE(o.err.find(stale.string()), std::string::npos) << describe(o);
  }
  EXPECT_EQ(rack().size(), count);
}

TEST_F(CtlTest, CallListIsTheBridgeDocument) {
  const Outcome o = ctl({"call", "--list", "--json"});
  ASSERT_EQ(o.code, 0) << describe(o);
  std::map<std::string, std::vector<std::string>> program;
  for (const auto& op : json::parse(o.out)) program[op["name"]] = op["args"].get<std::vector<std::string>>();
  // More than 40 operations guards against a list that parsed as empty or nearly so.
  ASSERT_GT(program.size(), 40u);

  // docs/bridge-api.md: a "## `Operation`" heading per operation, then an
  // "Arguments:" line naming its arguments in backticks (or "none").
  std::map<std::string, std::vector<std::string>> document;
  std::ifstream doc(std::string(CORVANE_SOURCE_DIR) + "/docs/bridge-api.md");
  ASSERT_TRUE(doc) << "docs/bridge-api.md is missing";
  // heading captures the operation name of a "## `Name`" line; name captures each backticked word
  // of an Arguments line.
  const std::regex heading("^## `([A-Za-z0-9]+)`\\s*$"), name("`([A-Za-z0-9]+)`");
  std::string line, current;
  for (std::smatch m; std::getline(doc, line);) {
    if (std::regex_match(line, m, heading)) {
      current = m[1];
      // Registering the section with no arguments here lets an "Arguments: none" line, which has
      // no backticks, match an operation without arguments.
      document[current];
    } else if (!current.empty() && line.rfind("Arguments:", 0) == 0) {
      for (std::sregex_iterator it(line.begin(), line.end(), name), end; it != end; ++it) document[current].push_back((*it)[1]);
      current.clear();
    }
  }
  // The comparison runs both ways: each program operation needs a section with the same arguments
  // in order, and each section needs an operation.
  for (const auto& [op, args] : program) {
    auto it = document.find(op);
    if (it == document.end()) {
      ADD_FAILURE() << "operation " << op << " has no section \"## `" << op << "`\" in docs/bridge-api.md";
      continue;
    }
    EXPECT_EQ(it->second, args) << "docs/bridge-api.md gives other arguments for " << op;
  }
  for (const auto& [op, _] : document)
    EXPECT_TRUE(program.count(op)) << "docs/bridge-api.md has a section for " << op << ", which the program does not have";

  // The text form lists the same, one operation a line with its arguments.
  const Outcome text = ctl({"call", "--list"});
  // The text list shows one line per operation with its argument names separated by spaces.
  EXPECT_NE(text.out.find("SetTelemetrySlider id key value\n"), std::string::npos) << text.out;
}
