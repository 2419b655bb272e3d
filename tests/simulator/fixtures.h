// Shared helpers of the simulator tests: a settable clock, recorders for the
// trap and log hooks, and small hand-built trees and profiles.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mibcontainer/profile.h"
#include "oidtree/tree.h"
#include "simulator/hooks.h"

namespace simtest {

// Parses a dotted OID for test data; the string must be a valid OID, since the parse result is
// dereferenced without a check.
inline oidtree::OID O(const std::string& s) { return *oidtree::ParseOID(s); }

struct FakeClock {
  // The counter sits behind a shared pointer so that clock functions handed out by fn() keep
  // reading it after the FakeClock is copied or destroyed, and see every later advance.
  std::shared_ptr<std::atomic<int64_t>> ms = std::make_shared<std::atomic<int64_t>>(0);
  std::function<common::SystemTime()> fn() const {
    auto m = ms;
    // Each call returns a fixed base instant plus the current offset; advance(1500) moves every
    // such function 1.5 seconds forward.
    return [m] { return common::SystemTime(std::chrono::seconds(1767225600) + std::chrono::milliseconds(m->load())); };
  }
  void advance(int64_t millis) { *ms += millis; }
};

struct RecordedTrap {
  std::string oid;
  std::vector<oidtree::VarBind> varbinds;
};

class TrapRecorder {
 public:
  // The hook captures this, so the recorder must outlive every holder of the hook; the mutex
  // serialises traps that arrive from other threads.
  simulator::TrapHook hook() {
    return [this](const std::string& oid, const std::vector<oidtree::VarBind>& vbs) {
      std::lock_guard lock(mu_);
      traps_.push_back({oid, vbs});
    };
  }
  std::vector<RecordedTrap> take() {
    std::lock_guard lock(mu_);
    // Swaps in an empty vector under the lock, so each recorded trap is returned by exactly one
    // take() call.
    return std::exchange(traps_, {});
  }

 private:
  std::mutex mu_;
  std::vector<RecordedTrap> traps_;
};

struct LogLine {
  std::string category, operation, message;
};

// Builds a read-only node whose object OID is the instance OID minus its last arc, e.g.
// 1.3.6.1.2.1.33.1.2.1.0 gets object 1.3.6.1.2.1.33.1.2.1.
inline oidtree::Node node(const std::string& oid, const char* type, common::Value v, const std::string& name,
                          std::vector<oidtree::EnumOption> enums = {}) {
  oidtree::Node n;
  n.Oid = O(oid);
  n.ObjectOID = n.Oid.Parent();
  n.ASNType = type;
  n.Value = std::move(v);
  n.Name = name;
  n.Access = "read-only";
  n.Enums = std::move(enums);
  return n;
}

// The UPS-MIB objects the simulator writes, with `phases` rows in every table
// (as instance tree building makes them).
inline std::vector<oidtree::Node> upsMibNodes(int phases) {
  const std::string u = "1.3.6.1.2.1.33.1.";
  std::vector<oidtree::Node> v = {
      node(u + "2.1.0", "Integer", int64_t{2}, "upsBatteryStatus.0"),
      node(u + "2.2.0", "Integer", int64_t{0}, "upsSecondsOnBattery.0"),
      node(u + "2.3.0", "Integer", int64_t{0}, "upsEstimatedMinutesRemaining.0"),
      node(u + "2.4.0", "Integer", int64_t{0}, "upsEstimatedChargeRemaining.0"),
      node(u + "2.5.0", "Integer", int64_t{0}, "upsBatteryVoltage.0"),
      node(u + "2.7.0", "Integer", int64_t{0}, "upsBatteryTemperature.0"),
      node(u + "4.1.0", "Integer", int64_t{3}, "upsOutputSource.0"),
      node(u + "4.2.0", "Integer", int64_t{0}, "upsOutputFrequency.0"),
      node(u + "5.1.0", "Integer", int64_t{0}, "upsBypassFrequency.0"),
      node(u + "6.1.0", "Gauge32", uint32_t{0}, "upsAlarmsPresent.0"),
  };
  // Rows are numbered 1 to phases; a phase count of 0 or less yields only the scalars.
  for (int j = 1; j <= phases; ++j) {
    const std::string r = "." + std::to_string(j);
    // Columns 2 to 5 of the input and output tables are named only by their row suffix, e.g.
    // "in.2" for row 2.
    for (int c : {2, 3, 4, 5}) v.push_back(node(u + "3.3.1." + std::to_string(c) + r, "Integer", int64_t{0}, "in" + r));
    for (int c : {2, 3, 4, 5})
      v.push_back(node(u + "4.4.1." + std::to_string(c) + r, "Integer", int64_t{0}, "out" + r));
    v.push_back(node(u + "5.3.1.2" + r, "Integer", int64_t{0}, "upsBypassVoltage" + r));
    // The alarm id cell holds its row number, so a three-phase tree starts with three placeholder
    // alarm rows.
    v.push_back(node(u + "6.2.1.1" + r, "Integer", int64_t{j}, "upsAlarmId" + r));
    v.push_back(node(u + "6.2.1.2" + r, "ObjectIdentifier", std::string("0.0"), "upsAlarmDescr" + r));
    v.push_back(node(u + "6.2.1.3" + r, "TimeTicks", uint32_t{0}, "upsAlarmTime" + r));
  }
  return v;
}

inline std::shared_ptr<oidtree::Tree> treeOf(std::vector<oidtree::Node> nodes) {
  auto t = std::make_shared<oidtree::Tree>();
  t->ReplaceAll(std::move(nodes));
  return t;
}

// A profile in the shape of the shipped UPS-MIB one.
inline mibcontainer::ProfilePtr upsMibProfile() {
  auto p = std::make_shared<mibcontainer::Profile>();
  p->ModuleName = "UPS-MIB";
  p->IncludeRFC1628 = true;
  p->States.PowerMode.OIDs = {"1.3.6.1.2.1.33.1.4.1.0"};
  p->States.PowerMode.Values = {{"OUTPUT_OFF", 2}, {"NORMAL", 3}, {"BYPASS", 4}, {"ON_BATTERY", 5}};
  // DISCHARGING shares code 2 with NORMAL and FAULT shares code 1 with UNKNOWN, so those pairs
  // cannot be told apart in this object.
  p->States.BatteryStatus = {{"1.3.6.1.2.1.33.1.2.1.0",
                              {{"UNKNOWN", 1}, {"NORMAL", 2}, {"LOW", 3}, {"DEPLETED", 4}, {"DISCHARGING", 2},
                               {"FAULT", 1}}}};
  // Every listed alarm gets the same two trap OIDs and an empty third field.
  for (const char* k : {"BATTERY_LOW", "BATTERY_FAULT", "OVERLOAD", "OVERTEMP", "CHARGER_FAILURE", "BYPASS_BAD",
                        "FAN_FAILURE", "EPO_ACTIVE", "BATTERY_DEPLETED"})
    p->Alarms[k] = {"1.3.6.1.2.1.33.2.3", "1.3.6.1.2.1.33.2.4", ""};
  p->ModeTraps = {{"ON_BATTERY", "1.3.6.1.2.1.33.2.1"},
                  {"NORMAL", "1.3.6.1.2.1.33.2.4"},
                  {"BYPASS", "1.3.6.1.2.1.33.2.3"},
                  {"OUTPUT_OFF", "1.3.6.1.2.1.33.2.3"}};
  return p;
}

}  // namespace simtest
