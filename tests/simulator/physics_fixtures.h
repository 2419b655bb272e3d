// Helpers of the physics and playbook tests: a scripted random source, a
// profile whose trap OIDs tell every mode and alarm apart, and a harness that
// turns the traps it receives back into readable labels ("mode:ON_BATTERY",
// "+OVERLOAD", "-BATTERY_LOW").
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fixtures.h"
#include "simulator/simulator.h"

namespace simtest {

// Hands out the queued draws in order; once a queue is empty it repeats a
// neutral draw (0.5 / 0) and counts the extra calls.
class ScriptedRandom : public simulator::RandomSource {
 public:
  struct Script {
    std::deque<double> floats;
    std::deque<int> ints;
    int extraFloats = 0;
    int extraInts = 0;
  };
  explicit ScriptedRandom(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  double Float64() override {
    if (s_->floats.empty()) {
      ++s_->extraFloats;
      return 0.5;
    }
    double v = s_->floats.front();
    s_->floats.pop_front();
    return v;
  }
  int Intn(int n) override {
    if (s_->ints.empty()) {
      ++s_->extraInts;
      return 0;
    }
    int v = s_->ints.front();
    s_->ints.pop_front();
    return v % n;
  }

 private:
  std::shared_ptr<Script> s_;
};

inline mibcontainer::ProfilePtr labelledProfile() {
  auto p = std::make_shared<mibcontainer::Profile>(*upsMibProfile());
  const std::string base = "1.3.6.1.4.1.99999.";
  int i = 1;
  for (auto m : simulator::kAllPowerModes) p->ModeTraps[std::string(m)] = base + "1." + std::to_string(i++);
  i = 1;
  for (auto k : simulator::kAllAlarmKeys) {
    p->Alarms[std::string(k)] = {base + "2." + std::to_string(i), base + "3." + std::to_string(i), ""};
    ++i;
  }
  return p;
}

inline std::string trapLabel(const std::string& oid) {
  const std::string base = "1.3.6.1.4.1.99999.";
  if (oid.rfind(base, 0) != 0) return "?" + oid;
  const std::string rest = oid.substr(base.size());
  const int kind = rest[0] - '0';
  const size_t idx = static_cast<size_t>(std::stoi(rest.substr(2))) - 1;
  if (kind == 1) return "mode:" + std::string(simulator::kAllPowerModes.at(idx));
  return (kind == 2 ? "+" : "-") + std::string(simulator::kAllAlarmKeys.at(idx));
}

struct LabelHarness {
  FakeClock clock;
  std::mutex mu;
  std::vector<std::string> traps;
  std::vector<LogLine> logs;
  std::shared_ptr<ScriptedRandom::Script> script = std::make_shared<ScriptedRandom::Script>();
  std::shared_ptr<simulator::Simulator> sim;

  // `seed` < 0 uses the scripted source.
  explicit LabelHarness(int64_t seed = -1) {
    simulator::Options o;
    o.Now = clock.fn();
    if (seed < 0) o.Random = std::make_unique<ScriptedRandom>(script);
    else o.Random = simulator::NewRandomSource(static_cast<uint64_t>(seed));
    sim = simulator::Simulator::New(
        "ups-01", "UPS-01", "UPS-MIB", 1, treeOf(upsMibNodes(1)), labelledProfile(),
        [this](const std::string& oid, const std::vector<oidtree::VarBind>&) {
          std::lock_guard lock(mu);
          traps.push_back(trapLabel(oid));
        },
        [this](const std::string& c, const std::string& op, const std::string& m) {
          std::lock_guard lock(mu);
          logs.push_back({c, op, m});
        },
        std::move(o));
  }
  std::vector<std::string> takeTraps() {
    std::lock_guard lock(mu);
    return std::exchange(traps, {});
  }
  std::vector<LogLine> takeLogs() {
    std::lock_guard lock(mu);
    return std::exchange(logs, {});
  }
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) sim->StepTick(std::chrono::seconds(1));
  }
  simulator::StateSnapshot snap() const { return sim->GetSnapshot(); }
};

}  // namespace simtest
