// The playbook player: a loaded scenario stepped through by hand or by the tick.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <utility>

#include "common/text.h"
#include "mibcontainer/scenario.h"
#include "simulator/simulator.h"

namespace simulator {

namespace {

// Fallback step length, in seconds, for a step that gives no positive duration.
constexpr int64_t kDefaultStepSec = 10;

// A duration below 1 falls back to kDefaultStepSec. For example, DurationSec 0 or -5 yields 10,
// while DurationSec 3 yields 3. The step timer counts down from this value.
int64_t effectiveDuration(const mibcontainer::ScenarioStep& step) {
  return step.DurationSec < 1 ? kDefaultStepSec : step.DurationSec;
}

// Each char is cast to unsigned char before std::toupper, because passing a negative char value is
// undefined behaviour.
std::string toUpper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

// Builds one-based progress text for log messages; for example, index 0 of 4 steps gives "1/4".
std::string stepText(int idx, size_t total) {
  return std::to_string(idx + 1) + "/" + std::to_string(total);
}

}  // namespace

// Caller holds mu_. With no scenario loaded this returns a default-constructed state.
// CurrentStepName is filled only when the index lies inside the step list.
PlaybookState Simulator::playbookStateLocked() const {
  PlaybookState st;
  if (!playbookScenario_) return st;
  const auto& steps = playbookScenario_->Steps;
  st.ScenarioID = playbookScenario_->ID;
  st.ScenarioName = playbookScenario_->Name;
  st.StepIndex = playbookStepIdx_;
  st.TotalSteps = static_cast<int>(steps.size());
  if (playbookStepIdx_ >= 0 && static_cast<size_t>(playbookStepIdx_) < steps.size())
    st.CurrentStepName = steps[static_cast<size_t>(playbookStepIdx_)].Name;
  st.StepRemainingSec = playbookRemSec_;
  st.Playing = playbookPlaying_;
  st.Completed = playbookCompleted_;
  return st;
}

// Makes step i current: it restarts the countdown, then applies the power mode, alarm clearing,
// telemetry and alarm changes. It publishes once and queues traps into out. Caller holds mu_
// exclusively and must pass an index inside Steps, because nothing here checks bounds.
void Simulator::applyPlaybookStepLocked(int i, Outbox& out) {
  // The scenario is held here too: nothing below may replace it, but the step
  // reference must not depend on that.
  const auto scenario = playbookScenario_;
  const mibcontainer::ScenarioStep& step = scenario->Steps[static_cast<size_t>(i)];
  playbookStepIdx_ = i;
  // The countdown restarts at the step's full duration every time a step is applied, whether on
  // load, by hand or by the timer.
  playbookRemSec_ = effectiveDuration(step);
  // Kept so that a mode trap goes out only when the step really changes the power mode.
  const std::string modeBefore = powerMode_;

  // The mode text is trimmed and uppercased. An empty or unrecognised value leaves the current
  // power mode as it is.
  const std::string mode = toUpper(common::TrimSpace(step.PowerMode));
  if (IsPowerMode(mode)) applyPowerModeLocked(mode);

  // Clearing runs before SetAlarms, so a step can wipe every alarm and then raise a fresh set.
  if (step.ClearAllAlarms) alarms_.clear();

  // seconds_on_battery is not a slider: it is rounded to the nearest integer and written to both
  // base and live telemetry. Other keys apply only if they name a known slider; unknown keys are
  // ignored without error.
  for (const auto& [key, value] : step.Telemetry) {
    if (key == "seconds_on_battery") {
      const auto secs = static_cast<int64_t>(std::llround(value));
      liveTelemetry_.SecondsOnBattery = baseTelemetry_.SecondsOnBattery = secs;
    } else if (FindSlider(key) != nullptr) {
      setSliderLocked(key, value);
    }
  }
  // Rebuilt after all telemetry writes, so the per-phase values reflect the step's final slider
  // values.
  rebuildLivePhasesLocked();

  std::vector<alarmDelta> deltas;
  // Alarm keys are normalised the same way as the mode, and unknown keys are skipped. A delta is
  // recorded only when the set really changes, so raising an alarm that is already active, or
  // clearing one that is absent, produces no trap.
  for (const auto& [rawKey, active] : step.SetAlarms) {
    const std::string key = toUpper(common::TrimSpace(rawKey));
    if (!IsAlarmKey(key)) continue;
    bool changed = false;
    if (active) {
      changed = alarms_.emplace(key).second;
    } else if (auto it = alarms_.find(key); it != alarms_.end()) {
      alarms_.erase(it);
      changed = true;
    }
    if (changed) deltas.push_back({key, active});
  }

  // One publish covers the whole step. Every trap is built from that final snapshot: the mode trap
  // first, then the alarm traps in the step's order.
  const StateSnapshot snap = syncAndPublishLocked();
  if (powerMode_ != modeBefore) out.traps.push_back(buildModeTrapLocked(powerMode_, snap));
  for (const alarmDelta& d : deltas) out.traps.push_back(buildAlarmTrapLocked(d.Key, d.Active, snap));
}

// Rejects an empty scenario before paying for the shared copy.
common::Result<PlaybookState> Simulator::LoadPlaybook(const mibcontainer::Scenario& scenario) {
  if (scenario.Steps.empty()) return common::Error("scenario has no steps");
  return LoadPlaybook(std::make_shared<const mibcontainer::Scenario>(scenario));
}

// Installs the simulator's own copy of the scenario, independent of the caller's pointer, then
// applies step 1 in a paused state and switches the operating mode to playbook. A null pointer or
// an empty step list is rejected.
common::Result<PlaybookState> Simulator::LoadPlaybook(std::shared_ptr<const mibcontainer::Scenario> scenario) {
  if (!scenario || scenario->Steps.empty()) return common::Error("scenario has no steps");
  Outbox out;
  PlaybookState st;
  // The replaced scenario is held here until the function returns, so it is released outside the
  // lock.
  std::shared_ptr<const mibcontainer::Scenario> previous;
  {
    std::unique_lock lock(mu_);
    previous = std::exchange(playbookScenario_, std::make_shared<const mibcontainer::Scenario>(*scenario));
    playbookStepIdx_ = 0;
    playbookPlaying_ = false;
    playbookCompleted_ = false;
    operatingMode_ = std::string(OperatingModePlaybook);
    applyPlaybookStepLocked(0, out);
    st = playbookStateLocked();
  }
  // The log line and traps are delivered after the lock is dropped, because hooks run outside mu_.
  out.log = std::make_pair(std::string("LOAD"), "Loaded playbook " + common::Quote(scenario->Name) + " (" +
                                                    std::to_string(scenario->Steps.size()) + " steps)");
  deliver(out);
  return st;
}

// Commands are case- and whitespace-insensitive: play, pause, next, prev and reset. Step changes
// queue traps through applyPlaybookStepLocked.
common::Result<PlaybookState> Simulator::ControlPlaybook(std::string_view command) {
  const std::string cmd = common::ToLower(common::TrimSpace(command));
  Outbox out;
  PlaybookState st;
  {
    std::unique_lock lock(mu_);
    if (!playbookScenario_ || playbookScenario_->Steps.empty())
      return common::Error("no playbook scenario selected");
    const auto scenario = playbookScenario_;
    const auto& steps = scenario->Steps;
    const int last = static_cast<int>(steps.size()) - 1;
    std::string message;
    // Every command except pause clears the completed flag, so a finished playbook can be played
    // or stepped again.
    if (cmd != "pause") playbookCompleted_ = false;
    if (cmd == "play") {
      playbookPlaying_ = true;
      operatingMode_ = std::string(OperatingModePlaybook);
      // If the countdown has run out, play restarts the current step's full duration; otherwise it
      // resumes the remaining time.
      if (playbookRemSec_ <= 0) playbookRemSec_ = effectiveDuration(steps[static_cast<size_t>(playbookStepIdx_)]);
      message = "Started timed playbook " + common::Quote(scenario->ID) + " at step " +
                stepText(playbookStepIdx_, steps.size());
    } else if (cmd == "pause") {
      playbookPlaying_ = false;
      message = "Paused playbook " + common::Quote(scenario->ID) + " at step " +
                stepText(playbookStepIdx_, steps.size());
    } else if (cmd == "next" || cmd == "prev") {
      // Moving next past the last step stays on the last step and stops timed play; moving prev
      // before the first step clamps to step 1. For example, with 3 steps at index 2, next gives
      // target 3, which becomes 2, and playing becomes false. The step is re-applied even when the
      // index did not move.
      int target = playbookStepIdx_ + (cmd == "next" ? 1 : -1);
      if (target > last) {
        playbookPlaying_ = false;
        target = last;
      }
      target = std::max(target, 0);
      applyPlaybookStepLocked(target, out);
      message = "Playbook step " + stepText(target, steps.size()) + ": " + steps[static_cast<size_t>(target)].Name;
    } else if (cmd == "reset") {
      playbookPlaying_ = false;
      applyPlaybookStepLocked(0, out);
      message = "Reset playbook " + common::Quote(scenario->ID) + " to step 1";
    } else {
      return common::Error("unsupported playbook command " + common::Quote(command));
    }
    // Publishes again so that flag and operating-mode changes from play and pause also reach the
    // snapshot and the OID tree.
    syncAndPublishLocked();
    st = playbookStateLocked();
    // The log category is the uppercased command, for example NEXT.
    out.log = std::make_pair(toUpper(cmd), std::move(message));
  }
  deliver(out);
  return st;
}

// The step timer. A playing playbook changes the published state every tick
// (its remaining time counts down).
bool Simulator::playbookTimerLocked(double dt, Outbox& out) {
  // StepTick calls this only while a scenario is loaded and playing. The local copy keeps the
  // steps alive while applyPlaybookStepLocked runs.
  const auto scenario = playbookScenario_;
  const auto& steps = scenario->Steps;
  if (steps.empty()) {
    playbookPlaying_ = false;
    return true;
  }
  // Each tick removes at least one second, rounding fractional dt. For example, dt 0.3 still costs
  // 1 and dt 2.6 costs 3. The count may go below zero, but at most one step advances per tick.
  playbookRemSec_ -= std::max<int64_t>(1, std::llround(dt));
  if (playbookRemSec_ > 0) return true;
  // On expiry the next step is applied, which also restarts the countdown. Expiry of the last step
  // ends timed play instead.
  const int next = playbookStepIdx_ + 1;
  if (next < static_cast<int>(steps.size())) {
    applyPlaybookStepLocked(next, out);
    out.log = std::make_pair(std::string("AUTO"), "Auto-advanced playbook to step " + stepText(next, steps.size()) +
                                                      ": " + steps[static_cast<size_t>(next)].Name);
  } else {
    // Played through: the engine goes back to what the physics settings make it.
    playbookPlaying_ = false;
    playbookCompleted_ = true;
    // The operating mode falls back to random physics or manual, depending on the current physics
    // settings.
    operatingMode_ = idleOperatingModeLocked();
    out.log = std::make_pair(std::string("AUTO"), "Completed playbook " + common::Quote(scenario->Name));
  }
  return true;
}

}  // namespace simulator
