/*
 * Drives one simulator through a fixed script of mode changes, ticks, slider moves and alarm
 * toggles, and after every step checks that the trap hook got exactly the listed traps, in order.
 * script() pairs each action with the Want entries it must produce, and expectTrap compares one
 * recorded trap with one Want. It checks the trap OID against a per-variant map and the varbinds
 * against fixed names. The same script runs under four profile variants that differ only in which
 * trap OIDs are expected; the varbind layout never changes. rec.take() is called after every step
 * so that each step's traps are judged on their own.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "fixtures.h"
#include "simulator/simulator.h"

using namespace simulator;
using namespace simtest;

namespace {

// What one step of the script must send: an event ("mode:X", "on:KEY",
// "off:KEY") and, for mode traps, runtime and seconds on battery; for alarm
// traps, the alarm count.
struct Want {
  std::string event;
  int64_t a = 0;
  // Only mode events read b; alarm events leave it at 0.
  int64_t b = 0;
};

// One scripted action and the traps it must emit, in emission order; an empty traps list asserts
// that the action sends nothing.
struct Step {
  std::string what;
  std::function<void(Simulator&)> act;
  std::vector<Want> traps;
};

// Steps share one simulator and run in order, so values carry over. The second ON_BATTERY trap
// reports 2 seconds on battery because the two ticks came before OUTPUT_OFF, which does not reset
// that clock. Runtime reads 45 until the slider sets 12, and every later mode trap then reports
// 12.
std::vector<Step> script() {
  // A rejected value fails the step through ASSERT_TRUE inside the lambda; the captured const
  // char* points at a string literal, so it outlives the lambda.
  auto mode = [](const char* m) { return [m](Simulator& s) { ASSERT_TRUE(s.SetPowerMode(m).ok()); }; };
  auto alarm = [](const char* k, bool on) { return [k, on](Simulator& s) { ASSERT_TRUE(s.SetAlarm(k, on).ok()); }; };
  // Alarm counts follow the active set: OVERLOAD 1, OVERTEMP 2, re-raising OVERLOAD silent,
  // clearing it 1, FAN_FAILURE 2, EPO_ACTIVE 3. ResetAllAlarms then sends one mode:NORMAL trap and
  // no off: traps, and a second reset sends nothing.
  return {
      {"to battery", mode("ON_BATTERY"), {{"mode:ON_BATTERY", 45, 0}}},
      {"two ticks", [](Simulator& s) { s.StepTick(std::chrono::seconds(2)); }, {}},
      {"output off keeps the battery clock", mode("OUTPUT_OFF"), {{"mode:OUTPUT_OFF", 45, 2}}},
      {"back to battery", mode("ON_BATTERY"), {{"mode:ON_BATTERY", 45, 2}}},
      {"same mode again", mode("ON_BATTERY"), {}},
      {"runtime slider", [](Simulator& s) { ASSERT_TRUE(s.SetSlider("battery_runtime_min", 12).ok()); }, {}},
      {"overload raised", alarm("OVERLOAD", true), {{"on:OVERLOAD", 1}}},
      {"overtemp raised second", alarm("OVERTEMP", true), {{"on:OVERTEMP", 2}}},
      {"overload raised again", alarm("OVERLOAD", true), {}},
      {"bypass", mode("BYPASS"), {{"mode:BYPASS", 12, 0}}},
      {"overload cleared", alarm("OVERLOAD", false), {{"off:OVERLOAD", 1}}},
      {"fan cleared while inactive", alarm("FAN_FAILURE", false), {}},
      {"fan raised", alarm("FAN_FAILURE", true), {{"on:FAN_FAILURE", 2}}},
      {"emergency power off: alarm trap only", alarm("EPO_ACTIVE", true), {{"on:EPO_ACTIVE", 3}}},
      {"reset all alarms: one NORMAL trap", [](Simulator& s) { s.ResetAllAlarms(); }, {{"mode:NORMAL", 12, 0}}},
      {"reset all alarms again: nothing", [](Simulator& s) { s.ResetAllAlarms(); }, {}},
      {"last alarm cleared", [](Simulator& s) {
         // Raising and clearing in one step checks the order of two traps, with the count going to
         // 1 and back to 0.
         ASSERT_TRUE(s.SetAlarm("BATTERY_FAULT", true).ok());
         ASSERT_TRUE(s.SetAlarm("BATTERY_FAULT", false).ok());
       },
       {{"on:BATTERY_FAULT", 1}, {"off:BATTERY_FAULT", 0}}},
      {"output off", mode("OUTPUT_OFF"), {{"mode:OUTPUT_OFF", 12, 0}}},
      {"reset from output off without alarms", [](Simulator& s) { s.ResetAllAlarms(); }, {{"mode:NORMAL", 12, 0}}},
  };
}

// The OID each alarm must carry as the value of its first varbind, the same under every profile;
// fallbackOIDs builds its alarm keys from this map, so any alarm the script uses must appear here
// or oids.at throws.
const std::map<std::string, std::string> kUpsAlarmObject = {
    {"OVERLOAD", ".1.3.6.1.2.1.33.1.6.3.8"},   {"OVERTEMP", ".1.3.6.1.2.1.33.1.6.3.5"},
    {"FAN_FAILURE", ".1.3.6.1.2.1.33.1.6.3.16"}, {"EPO_ACTIVE", ".1.3.6.1.2.1.33.1.6.3.23"},
    {"BATTERY_FAULT", ".1.3.6.1.2.1.33.1.6.3.1"},
};
// Integer expected in the first mode varbind for each power mode, independent of the profile.
const std::map<std::string, int64_t> kModeCode = {{"NORMAL", 3}, {"BYPASS", 4}, {"ON_BATTERY", 5}, {"OUTPUT_OFF", 2}};

// Trap OIDs used when the profile gives none: ON_BATTERY uses kOnBattery, NORMAL and every alarm
// clear use kRemoved, and BYPASS, OUTPUT_OFF and every alarm raise use kAdded.
constexpr const char* kOnBattery = "1.3.6.1.2.1.33.2.1";
constexpr const char* kAdded = "1.3.6.1.2.1.33.2.3";
constexpr const char* kRemoved = "1.3.6.1.2.1.33.2.4";

// A vendor profile with its own notifications, an empty clear OID for
// OVERLOAD and no entry for FAN_FAILURE.
mibcontainer::ProfilePtr vendorProfile() {
  auto p = std::make_shared<mibcontainer::Profile>();
  p->ModuleName = "XUPS-MIB";
  const std::string n = "1.3.6.1.4.1.534.1.11.4.1.0.";
  p->ModeTraps = {{"ON_BATTERY", n + "3"}, {"NORMAL", n + "5"}, {"BYPASS", n + "11"}, {"OUTPUT_OFF", n + "13"}};
  // vendorOIDs expects the first string for on: and the second for off:, so OVERLOAD's empty
  // second string leaves off:OVERLOAD on the fallback.
  p->Alarms["OVERLOAD"] = {n + "7", "", ""};
  p->Alarms["OVERTEMP"] = {n + "29", n + "22", ""};
  // EPO_ACTIVE, OVERTEMP and BATTERY_FAULT share one clear OID; the expectations accept the same
  // off: trap OID for all three.
  p->Alarms["EPO_ACTIVE"] = {n + "16", n + "22", ""};
  p->Alarms["BATTERY_FAULT"] = {n + "23", n + "22", "1.3.6.1.4.1.534.1.2.7.0"};
  return p;
}

// A profile whose mode_traps leave BYPASS empty and omit the rest.
mibcontainer::ProfilePtr sparseProfile() {
  auto p = std::make_shared<mibcontainer::Profile>();
  p->ModuleName = "X";
  // BYPASS maps to an empty OID and the other key is "Normal", not "NORMAL", yet this variant
  // expects fallbackOIDs for every event, so neither entry may be used.
  p->ModeTraps = {{"BYPASS", ""}, {"Normal", "1.2.3"}};
  return p;
}

// Expected trap OID for every event the script can produce when the profile overrides nothing.
std::map<std::string, std::string> fallbackOIDs() {
  std::map<std::string, std::string> m = {{"mode:ON_BATTERY", kOnBattery},
                                          {"mode:NORMAL", kRemoved},
                                          {"mode:BYPASS", kAdded},
                                          {"mode:OUTPUT_OFF", kAdded}};
  for (const auto& [k, _] : kUpsAlarmObject) {
    m["on:" + k] = kAdded;
    m["off:" + k] = kRemoved;
  }
  return m;
}

// Starts from the fallback map and replaces only what vendorProfile defines, so both FAN_FAILURE
// events and off:OVERLOAD keep kAdded and kRemoved.
std::map<std::string, std::string> vendorOIDs() {
  const std::string n = "1.3.6.1.4.1.534.1.11.4.1.0.";
  auto m = fallbackOIDs();
  m["mode:ON_BATTERY"] = n + "3";
  m["mode:NORMAL"] = n + "5";
  m["mode:BYPASS"] = n + "11";
  m["mode:OUTPUT_OFF"] = n + "13";
  m["on:OVERLOAD"] = n + "7";  // clearing falls back
  m["on:OVERTEMP"] = n + "29";
  m["off:OVERTEMP"] = n + "22";
  m["on:EPO_ACTIVE"] = n + "16";
  m["off:EPO_ACTIVE"] = n + "22";
  m["on:BATTERY_FAULT"] = n + "23";
  m["off:BATTERY_FAULT"] = n + "22";
  return m;
}

// Mode traps must carry three INTEGER varbinds in a fixed order: mode code, runtime, seconds on
// battery. Alarm traps carry two: the alarm's object OID and a Gauge32 count. The varbind names do
// not depend on the profile.
void expectTrap(const RecordedTrap& got, const Want& want, const std::map<std::string, std::string>& oids,
                const std::string& ctx) {
  EXPECT_EQ(got.oid, oids.at(want.event)) << ctx;
  const auto& v = got.varbinds;
  // rfind with position 0 is a prefix test.
  if (want.event.rfind("mode:", 0) == 0) {
    // ASSERT in a helper returns only from the helper, so a size mismatch skips the index checks
    // below while the test loop goes on.
    ASSERT_EQ(v.size(), 3u) << ctx;
    EXPECT_EQ(v[0].Name(), ".1.3.6.1.2.1.33.1.4.1.0");
    EXPECT_EQ(v[1].Name(), ".1.3.6.1.2.1.33.1.2.3.0");
    EXPECT_EQ(v[2].Name(), ".1.3.6.1.2.1.33.1.2.2.0");
    for (const auto& vb : v) EXPECT_EQ(vb.Type, oidtree::ber::kInteger) << ctx;
    // substr(5) drops "mode:", e.g. "mode:BYPASS" gives BYPASS and code 4.
    EXPECT_EQ(v[0].Value, common::Value{kModeCode.at(want.event.substr(5))}) << ctx;
    EXPECT_EQ(v[1].Value, common::Value{want.a}) << ctx;
    EXPECT_EQ(v[2].Value, common::Value{want.b}) << ctx;
  } else {
    ASSERT_EQ(v.size(), 2u) << ctx;
    // Takes the alarm key after the colon, e.g. "off:OVERLOAD" gives OVERLOAD.
    const std::string key = want.event.substr(want.event.find(':') + 1);
    EXPECT_EQ(v[0].Name(), ".1.3.6.1.2.1.33.1.6.2.1.2.1");
    EXPECT_EQ(v[0].Type, oidtree::ber::kObjectIdentifier);
    EXPECT_EQ(v[0].Value, common::Value{kUpsAlarmObject.at(key)}) << ctx;
    EXPECT_EQ(v[1].Name(), ".1.3.6.1.2.1.33.1.6.1.0");
    EXPECT_EQ(v[1].Type, oidtree::ber::kGauge32);
    // The Gauge32 count is compared as a uint64_t value, unlike the int64_t INTEGER values of mode
    // traps.
    EXPECT_EQ(v[1].Value, common::Value{static_cast<uint64_t>(want.a)}) << ctx;
  }
}

}  // namespace

// Each variant gets a fresh recorder and simulator, so no state crosses variants.
TEST(Traps, EveryModeAndAlarmChangeSendsExactlyItsTraps) {
  const struct {
    const char* name;
    mibcontainer::ProfilePtr profile;
    std::map<std::string, std::string> oids;
  } variants[] = {
      {"UPS-MIB profile", upsMibProfile(), fallbackOIDs()},
      {"vendor profile", vendorProfile(), vendorOIDs()},
      {"no profile", nullptr, fallbackOIDs()},
      {"profile without usable mode traps", sparseProfile(), fallbackOIDs()},
  };
  for (const auto& variant : variants) {
    TrapRecorder rec;
    // Without a profile the module name falls back to UPS-MIB; every variant uses the same
    // one-phase UPS-MIB tree, so only the profile differs.
    auto sim = Simulator::New("ups-01", "UPS-01", variant.profile ? variant.profile->ModuleName : "UPS-MIB", 1,
                              treeOf(upsMibNodes(1)), variant.profile, rec.hook(), nullptr);
    for (const Step& step : script()) {
      const std::string ctx = std::string(variant.name) + ": " + step.what;
      step.act(*sim);
      const auto got = rec.take();
      // The count check ends the test at the first step with a wrong number of traps, before
      // step.traps could be indexed out of range.
      ASSERT_EQ(got.size(), step.traps.size()) << ctx;
      for (size_t i = 0; i < got.size(); ++i) expectTrap(got[i], step.traps[i], variant.oids, ctx);
    }
  }
}
