// The controls that act: countdowns to output off and on, the output switched
// off and on at a manager's request, the utility the unit waits for, and the
// self-test. Each goes through the power modes like any other change, and
// reads back through the control objects of the module's MIB.
#include <climits>
#include <cmath>
#include <mutex>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "oidtree/node_meta.h"
#include "oidtree/value.h"
#include "simulator/builtin_controls.h"
#include "simulator/simulator.h"
#include "simulator/traps.h"

namespace simulator {

namespace {

// A countdown's remaining time as a manager reads it: whole seconds, rounded up.
int64_t wholeSeconds(double s) { return s <= 0 ? 0 : static_cast<int64_t>(std::ceil(s - 1e-9)); }

// The last 5 s of a shutdown countdown.
constexpr double kImminentSec = 5;
// Fallback durations in seconds, used by durationLocked when neither the setting nor the entry
// gives a time.
constexpr double kSelfTestSec = 10;
constexpr double kRebootSec = 8;
constexpr double kSleepSec = 60;
constexpr double kPowerFailSec = 10;
// A runtime calibration starts from a full battery and ends at a quarter.
constexpr double kFullCharge = 100;
// The calibration completes once the float charge is at or below this percentage.
constexpr double kCalibratedCharge = 25;

// upsTestResultsSummary (RFC 1628).
constexpr int64_t kTestPassed = 1;
constexpr int64_t kTestError = 3;
constexpr int64_t kTestAborted = 4;
constexpr int64_t kTestInProgress = 5;


// The RFC 1628 test group's objects, numbered under the group.
enum TestObject : uint32_t { kTestId = 1, kSpinLock, kSummary, kDetail, kStartTime, kElapsed };

// Example: group "1.3.6.1.2.1.33.1.7" and kSummary (3) give "1.3.6.1.2.1.33.1.7.3.0". A group that
// does not parse, the empty one included, gives an empty OID. Every caller checks Found before
// writing.
oidtree::OID testObject(const std::string& group, TestObject o) {
  auto g = oidtree::ParseOID(group);
  return g ? g->Append({o, 0}) : oidtree::OID{};
}

}  // namespace

// RFC 1628's countdown objects: N s, 0 at once, -1 cancels; each reads back
// its timer's remaining seconds, -1 when idle.
struct CountdownObject {
  std::string_view Action;
  std::string_view Kind;
  // A pointer to member choosing the Off or On timer. Several objects share one slot and are told
  // apart by Kind.
  std::optional<ControlState::Timer> ControlState::*Slot;
  bool OffFirst;  // the output goes off at once and the timer brings it back
  int64_t Idle = -1;  // what the object reads while its timer is not running
};

namespace {

// RFC 1628 objects, with Idle left at its default of -1. Only reboot turns the output off first.
constexpr CountdownObject kCountdownObjects[] = {
    {action::ShutdownAfterDelay, "shutdown", &ControlState::Off, false},
    {action::StartupAfterDelay, "startup", &ControlState::On, false},
    {action::RebootWithDuration, "reboot", &ControlState::On, true},
};

// Vendor delay objects: written through their own actions, read back here
// like the ones above, but 0 while idle.
constexpr CountdownObject kDelayObjects[] = {
    {action::OffAfterDelay, "shutdown", &ControlState::Off, false, 0},
    {action::ShedLoadAfterDelay, "load shed", &ControlState::Off, false, 0},
    {action::OnAfterDelay, "startup", &ControlState::On, false, 0},
    {action::BypassAfterDelay, "bypass", &ControlState::On, false, 0},
};

// Linear search by action; nullptr when no row has it.
template <size_t N>
const CountdownObject* findObject(const CountdownObject (&table)[N], std::string_view a) {
  for (const auto& c : table)
    if (c.Action == a) return &c;
  return nullptr;
}

const CountdownObject* countdownObject(std::string_view a) { return findObject(kCountdownObjects, a); }
const CountdownObject* delayObject(std::string_view a) { return findObject(kDelayObjects, a); }

}  // namespace

// Absent parts become explicit JSON nulls rather than missing keys.
void to_json(nlohmann::json& j, const ControlsView& v) {
  j = nlohmann::json::object();
  j["countdown"] = v.Countdown ? nlohmann::json{{"kind", v.Countdown->Kind}, {"remaining", v.Countdown->Remaining}}
                               : nlohmann::json(nullptr);
  j["selfTest"] = v.SelfTest ? nlohmann::json{{"state", v.SelfTest->State}, {"remaining", v.SelfTest->Remaining}}
                             : nlohmann::json(nullptr);
  j["calibration"] = v.Calibration ? nlohmann::json{{"charge", v.Calibration->Charge}} : nlohmann::json(nullptr);
  j["utilityPresent"] = v.UtilityPresent;
  j["failNextTest"] = v.FailNextTest;
}

// Builds a fresh copy on every call. With no profile, only the built-in entries are returned.
std::vector<mibcontainer::ControlDef> Simulator::controlDefsLocked() const {
  // The profile's own entries first: they win over the built-in ones.
  std::vector<mibcontainer::ControlDef> defs;
  if (profile_) defs = profile_->Controls;
  const auto& builtin = BuiltinControls();
  defs.insert(defs.end(), builtin.begin(), builtin.end());
  return defs;
}

// Whether a flag setting (system shutdown, auto restart) is on: its object
// holds one of the values the entry names.
bool Simulator::controlFlagLocked(std::string_view a) const {
  // With no tree, every flag reads off.
  if (!tree_) return false;
  for (const auto& d : controlDefsLocked()) {
    if (d.Action != a) continue;
    auto oid = oidtree::ParseOID(d.OID);
    if (!oid) continue;
    const auto got = tree_->Get(*oid);
    if (!got.Found()) continue;
    const std::string now = common::TextForm(got.Node->Value);
    // An entry with no values can never read on.
    for (const auto& v : d.Values)
      if (v == now) return true;
  }
  return false;
}

void Simulator::appendControlAlarmsLocked(std::vector<AlarmKey>& alarms) const {
  const ControlState& c = controls_;
  // The off-by-request alarms hold only while the mode is still OutputOff. Awaiting-power is added
  // only when the output waits for a utility that is absent.
  if (c.OffByRequest && powerMode_ == PowerModeOutputOff) {
    alarms.emplace_back(c.SystemOff ? ConditionUpsOffAsRequested : ConditionOutputOffAsRequested);
    alarms.emplace_back(c.SystemOff ? ConditionUpsSystemOff : ConditionUpsOutputOff);
    if (c.ReturnOnPower && !c.UtilityPresent) alarms.emplace_back(ConditionAwaitingPower);
  }
  if (c.Off) {
    alarms.emplace_back(ConditionShutdownPending);
    // Imminent is added beside pending in the last kImminentSec seconds, for example at 4.2 s
    // left.
    if (c.Off->Remaining <= kImminentSec) alarms.emplace_back(ConditionShutdownImminent);
  }
  if (c.Running) alarms.emplace_back(ConditionTestInProgress);
}

// The countdown objects read their remaining seconds, -1 when idle; a running
// test's elapsed time moves on.
void Simulator::writeControlsLocked() {
  if (!tree_) return;
  std::vector<oidtree::ValueUpdate> updates;
  for (const auto& d : controlDefsLocked()) {
    const CountdownObject* c = countdownObject(d.Action);
    if (c == nullptr) c = delayObject(d.Action);
    if (c == nullptr) continue;
    auto oid = oidtree::ParseOID(d.OID);
    if (!oid || !tree_->Get(*oid).Found()) continue;
    const auto& timer = controls_.*c->Slot;
    // Only the timer of this object's Kind shows. With an On timer of kind "reboot" and 7.2 s
    // left, the reboot object reads 8, the startup object reads -1 and the vendor startup delay
    // reads 0.
    const int64_t v = timer && timer->Kind == c->Kind ? wholeSeconds(timer->Remaining) : c->Idle;
    updates.push_back({std::move(*oid), oidtree::kInteger, v, std::nullopt});
  }
  if (controls_.Running) {
    const oidtree::OID elapsed = testObject(controls_.Running->Group, kElapsed);
    // The elapsed time is written in hundredths: 3.456 s is written as 346.
    if (tree_->Get(elapsed).Found())
      updates.push_back({elapsed, oidtree::kInteger, static_cast<int64_t>(std::llround(controls_.Running->Elapsed * 100)),
                         std::nullopt});
  }
  // One batch for all objects, skipped when none exist in this tree.
  if (!updates.empty()) (void)tree_->BatchUpdate(updates, true);
}

void Simulator::applyControlLocked(const mibcontainer::ControlDef& def, const oidtree::OID& oid,
                                   const common::Value& value, const std::string& why, Outbox& out) {
  const std::string_view a = def.Action;
  const int64_t* np = std::get_if<int64_t>(&value);
  // A non-integer value is treated as 0 by the branches that read n.
  const int64_t n = np != nullptr ? *np : 0;
  auto note = [&](const char* op, const std::string& what) { out.controlLog.emplace_back(op, what + " (" + why + ")"); };
  // The spin lock advances by one and wraps to 0 at INT32_MAX, so 2147483647 becomes 0.
  if (a == action::TestAndIncr) {
    (void)tree_->SetValue(oid, n >= INT32_MAX ? int64_t{0} : n + 1, "", true);
  } else if (const CountdownObject* c = countdownObject(a)) {
    countdownObjectLocked(*c, n, why, out);
  } else if (a == action::SelfTest || a == action::Diagnostics) {
    startSelfTestLocked(def, value, why, out);
  } else if (a == action::AbortTest) {
    endSelfTestLocked(TestOutcome::Aborted, "self-test aborted (" + why + ")", out);
  } else if (a == action::RuntimeCalibration) {
    startCalibrationLocked(def, why, out);
  } else if (a == action::AbortCalibration) {
    endCalibrationLocked("aborted", "runtime calibration aborted (" + why + ")", out);
  } else if (a == action::OutputOff) {
    // Vendor off commands differ in whether the output returns with the utility (ret) and in the
    // on-timer that follows (-1: none).
    countdownToOffLocked(def, "shutdown", false, -1, why, out);
  } else if (a == action::ConserveBattery) {
    countdownToOffLocked(def, "shutdown", true, -1, why, out);
  } else if (a == action::Sleep) {
    countdownToOffLocked(def, "sleep", true, durationLocked(def, kSleepSec), why, out);
  } else if (a == action::Reboot) {
    countdownToOffLocked(def, "reboot", false, durationLocked(def, kRebootSec), why, out);
  } else if (a == action::OutputOn) {
    controls_.On.reset();
    // Any pending On timer is dropped; the output is switched on only if it is off.
    if (powerMode_ == PowerModeOutputOff) outputOnLocked(why, out);
  } else if (a == action::SimulatePowerFail) {
    // A simulated power failure starts only from mains or bypass; otherwise the command does
    // nothing and logs nothing.
    if (powerMode_ != PowerModeNormal && powerMode_ != PowerModeBypass) return;
    applyPowerModeLocked(PowerModeOnBattery);
    controls_.UtilityPresent = true;  // only the unit believes the utility failed
    controls_.PowerFailRemaining = durationLocked(def, kPowerFailSec);
    out.traps.push_back(buildModeTrapLocked(PowerModeOnBattery, syncAndPublishLocked()));
    note("POWER_FAIL", "simulated power failure");
  } else if (a == action::Announce) {
    if (!def.TrapOID.empty()) out.traps.push_back({def.TrapOID, {}});
    note("COMMAND", "command accepted");
  } else {
    // Any action not matched above goes to delayControlLocked.
    delayControlLocked(def, n, why, out);
  }
}

// n < 0 cancels, n > 0 arms the slot's timer, and n == 0 acts at once.
void Simulator::countdownObjectLocked(const CountdownObject& c, int64_t n, const std::string& why, Outbox& out) {
  auto& timer = controls_.*c.Slot;
  const bool toOff = c.Slot == &ControlState::Off;
  if (n < 0) {
    // A pending shutdown is cancelled whichever command started it.
    if (!timer || (!toOff && timer->Kind != c.Kind)) return;
    timer.reset();
    out.controlLog.emplace_back("COUNTDOWN", std::string(c.Kind) + " countdown cancelled (" + why + ")");
    return;
  }
  // A reboot switches the output off whatever n is. With n == 0 the branch below then switches it
  // straight back on, since the On slot is not toOff.
  if (c.OffFirst) outputOffLocked(controlFlagLocked(action::SystemShutdown), false, why, out, nullptr, c.Kind);
  if (n > 0) {
    // This replaces any timer already in the slot, whoever started it.
    timer = ControlState::Timer{.Kind = std::string(c.Kind), .Remaining = static_cast<double>(n)};
    // The output-off event already tells a reboot.
    if (!c.OffFirst)
      out.controlLog.emplace_back("COUNTDOWN",
                                  std::string(c.Kind) + " in " + std::to_string(n) + " s (" + why + ")");
    return;
  }
  timer.reset();
  // Return on power is set only when auto restart is on and the utility is absent at that moment.
  if (toOff)
    outputOffLocked(controlFlagLocked(action::SystemShutdown),
                    controlFlagLocked(action::AutoRestart) && !controls_.UtilityPresent, why, out);
  else
    outputOnLocked(why, out);
}

// The time a delay or duration setting holds, in seconds (0: none).
double Simulator::secondsInLocked(const std::string& oidText) const {
  // Gives 0 for an empty, unparsable, missing, non-integer or non-positive setting.
  if (oidText.empty()) return 0;
  auto oid = oidtree::ParseOID(oidText);
  if (!oid) return 0;
  const auto got = tree_->Get(*oid);
  if (!got.Found()) return 0;
  const auto n = oidtree::toInt64(got.Node->Value);
  // Example: TimeTicks 6000 gives 60 s, while an Integer 60 gives 60 s.
  if (!n || *n <= 0) return 0;
  // TimeTicks count hundredths; other delays count seconds.
  return got.Node->ASNType == oidtree::kTimeTicks ? static_cast<double>(*n) / 100 : static_cast<double>(*n);
}

// How long a command's sleep, reboot, test or power failure lasts: the
// setting it names, else its entry's fixed time, else the unit's default.
double Simulator::durationLocked(const mibcontainer::ControlDef& def, double fallback) const {
  // The setting wins when positive; an entry's fixed Seconds of 30 is used only when the setting
  // is 0; with neither, the fallback is used.
  if (const double s = secondsInLocked(def.SecondsOID); s > 0) return s;
  return def.Seconds > 0 ? static_cast<double>(def.Seconds) : fallback;
}

// A vendor's off command: at once, or after its delay object's time.
void Simulator::countdownToOffLocked(const mibcontainer::ControlDef& def, std::string kind, std::optional<bool> ret,
                                     double thenOnAfter, const std::string& why, Outbox& out) {
  // With a delay, the Off timer keeps the command's entry, so its traps and return rule apply when
  // the count ends in controlsStepLocked.
  const double delay = secondsInLocked(def.DelayOID);
  if (delay > 0) {
    out.controlLog.emplace_back("COUNTDOWN", kind + " in " + std::to_string(wholeSeconds(delay)) + " s (" + why + ")");
    controls_.Off = ControlState::Timer{.Kind = std::move(kind), .Remaining = delay, .Return = ret, .ThenOnAfter = thenOnAfter, .By = def};
    return;
  }
  // Acting at once also drops any pending off countdown. A vendor command never switches the whole
  // system off.
  controls_.Off.reset();
  outputOffLocked(false, ret.value_or(false), why, out, &def, kind);
  // The follow-up on-timer of a sleep shows as "startup", while a reboot keeps "reboot".
  if (thenOnAfter >= 0) controls_.On = ControlState::Timer{.Kind = kind == "sleep" ? "startup" : kind, .Remaining = thenOnAfter};
}

void Simulator::outputOffLocked(bool system, bool returnOnPower, const std::string& why, Outbox& out,
                                const mibcontainer::ControlDef* by, std::string_view kind) {
  // Mode and command traps go out only on a real transition; the log entry is written every time.
  const bool changed = powerMode_ != PowerModeOutputOff;
  applyPowerModeLocked(PowerModeOutputOff);
  controls_.OffByRequest = true;
  controls_.SystemOff = system;
  controls_.ReturnOnPower = returnOnPower;
  controls_.OffAs = kind == "sleep" ? OutputOffSleeping : kind == "reboot" ? OutputOffRebooting : std::string_view{};
  // Kept for outputOnLocked, which sends it when the output comes back.
  controls_.BackTrapOID = by != nullptr ? by->TrapOIDEnd : "";
  const StateSnapshot snap = syncAndPublishLocked();
  if (changed) {
    out.traps.push_back(buildModeTrapLocked(PowerModeOutputOff, snap));
    if (by != nullptr) pushControlTrapLocked(by->TrapOID, PowerModeOutputOff, snap, out);
  }
  out.controlLog.emplace_back("OUTPUT_OFF", std::string(system ? "system off" : "output off") + " (" + why + ")");
}

// A vendor command's own trap, beside the power mode's: with the mode trap's
// bindings, and not twice where the profile sends the same trap for the mode.
void Simulator::pushControlTrapLocked(const std::string& trapOID, std::string_view mode, const StateSnapshot& snap,
                                      Outbox& out) const {
  // Skipped when empty or when it equals the mode trap, which already went out.
  if (trapOID.empty() || trapOID == modeTrapOID(profile_.get(), mode)) return;
  out.traps.push_back(queuedTrap{trapOID, modeTrapVarBinds(mode, snap)});
}

void Simulator::outputOnLocked(const std::string& why, Outbox& out) {
  if (powerMode_ != PowerModeOutputOff) return;
  // Through mains first, so the load comes back with the output.
  const std::string backTrap = std::move(controls_.BackTrapOID);
  applyPowerModeLocked(PowerModeNormal);
  const bool utility = controls_.UtilityPresent;
  // Passes through Normal and drops to battery if no utility. Only one mode trap is sent, for the
  // final mode.
  if (!utility) applyPowerModeLocked(PowerModeOnBattery);
  const std::string_view mode = utility ? PowerModeNormal : PowerModeOnBattery;
  const StateSnapshot snap = syncAndPublishLocked();
  out.traps.push_back(buildModeTrapLocked(mode, snap));
  pushControlTrapLocked(backTrap, mode, snap, out);
  out.controlLog.emplace_back("OUTPUT_ON", "output on (" + why + ")");
}

// A command's outcome ("passed", "in_progress" ...) in its result object, as
// the entry's `results` codes it.
void Simulator::writeResultLocked(const mibcontainer::ControlDef& def, std::string_view outcome) {
  // The result is written only if its OID parses, Results has a code for this outcome and the
  // object exists.
  const auto result = oidtree::ParseOID(def.ResultOID);
  const auto code = def.Results.find(std::string(outcome));
  if (result && code != def.Results.end() && tree_->Get(*result).Found())
    (void)tree_->SetValue(*result, code->second, "", true);
  const auto date = oidtree::ParseOID(def.DateOID);
  // The date is stamped only for "passed" or "failed", never for "in_progress", "refused" or
  // "aborted".
  if (date && (outcome == "passed" || outcome == "failed") && tree_->Get(*date).Found())
    (void)tree_->SetValue(*date, common::FormatMonthDayYear(now_()), "", true);
}

void Simulator::startCalibrationLocked(const mibcontainer::ControlDef& def, const std::string& why, Outbox& out) {
  // The unit measures its runtime from a full battery on a healthy mains.
  if (powerMode_ != PowerModeNormal || !controls_.UtilityPresent) {
    writeResultLocked(def, "refused");
    out.controlLog.emplace_back("CALIBRATION", "runtime calibration refused: not on mains (" + why + ")");
    return;
  }
  if (battCapFloat_ < kFullCharge) {
    writeResultLocked(def, "invalid");
    out.controlLog.emplace_back("CALIBRATION", "runtime calibration refused: the battery is not full (" + why + ")");
    return;
  }
  controls_.Calibrating = def;
  applyPowerModeLocked(PowerModeOnBattery);
  controls_.UtilityPresent = true;  // the unit chose the battery; the utility stays
  writeResultLocked(def, "in_progress");
  const StateSnapshot snap = syncAndPublishLocked();
  out.traps.push_back(buildModeTrapLocked(PowerModeOnBattery, snap));
  pushControlTrapLocked(def.TrapOID, PowerModeOnBattery, snap, out);
  out.controlLog.emplace_back("CALIBRATION", "runtime calibration started (" + why + ")");
}

// Ends a calibration with its outcome; a unit still on battery by its own
// choice goes back to mains.
void Simulator::endCalibrationLocked(std::string_view outcome, const std::string& event, Outbox& out) {
  if (!controls_.Calibrating) return;
  const mibcontainer::ControlDef def = std::move(*controls_.Calibrating);
  controls_.Calibrating.reset();
  writeResultLocked(def, outcome);
  // It returns to mains only if it is still on battery with the utility present; a unit that went
  // off or lost the utility stays where it is.
  const bool back = powerMode_ == PowerModeOnBattery && controls_.UtilityPresent;
  if (back) applyPowerModeLocked(PowerModeNormal);
  const std::string_view mode = powerMode_;
  const StateSnapshot snap = syncAndPublishLocked();
  if (back) out.traps.push_back(buildModeTrapLocked(mode, snap));
  // A vendor may have a trap of its own for a calibration that did not complete.
  const bool completed = outcome == "passed";
  // The failed trap is used for any outcome but "passed", when the entry has one; otherwise the
  // end trap is used, and an empty one is skipped.
  pushControlTrapLocked(!completed && !def.TrapOIDFailed.empty() ? def.TrapOIDFailed : def.TrapOIDEnd, mode, snap, out);
  out.controlLog.emplace_back("CALIBRATION", event);
}

void Simulator::startSelfTestLocked(const mibcontainer::ControlDef& def, const common::Value& test,
                                    const std::string& why, Outbox& out) {
  std::string group;
  // The group is the test OID minus its last two arcs: "1.3.6.1.2.1.33.1.7.1.0" gives
  // "1.3.6.1.2.1.33.1.7". Diagnostics has no group and reports only through its result object.
  if (def.Action == action::SelfTest) {
    auto id = oidtree::ParseOID(def.OID);
    // An OID too short to hold a group starts no test and logs nothing.
    if (!id || id->size() < 2) return;
    group = oidtree::OID(id->ids().data(), id->size() - 2).String();
  }
  // Elapsed starts at 0; Remaining comes from durationLocked, 10 s by default.
  controls_.Running = ControlState::Test{group, def, durationLocked(def, kSelfTestSec), 0};
  std::vector<oidtree::ValueUpdate> start;
  if (!group.empty()) {
    start = {
        {testObject(group, kTestId), oidtree::kObjectIdentifier, test, std::nullopt},
        {testObject(group, kSummary), oidtree::kInteger, kTestInProgress, std::nullopt},
        {testObject(group, kDetail), oidtree::kOctetString, std::string("In progress"), std::nullopt},
        {testObject(group, kStartTime), oidtree::kTimeTicks, static_cast<uint64_t>(uptimeHundredthsLocked()),
         std::nullopt},
        {testObject(group, kElapsed), oidtree::kInteger, int64_t{0}, std::nullopt},
    };
  }
  // Only objects this tree has are written. Start time is uptime in hundredths.
  for (const auto& u : start)
    if (tree_->Get(u.Oid).Found()) (void)tree_->SetValue(u.Oid, u.Value, "", true);
  writeResultLocked(def, "in_progress");
  out.controlLog.emplace_back("SELF_TEST", "self-test started (" + why + ")");
}

void Simulator::endSelfTestLocked(TestOutcome outcome, const std::string& event, Outbox& out) {
  if (!controls_.Running) return;
  const ControlState::Test t = std::move(*controls_.Running);
  controls_.Running.reset();
  // The outcome word is also the key into the entry's Results codes.
  const char* word = outcome == TestOutcome::Passed ? "passed" : outcome == TestOutcome::Failed ? "failed" : "aborted";
  std::vector<oidtree::ValueUpdate> end;
  if (!t.Group.empty()) {
    const int64_t summary = outcome == TestOutcome::Passed ? kTestPassed
                            : outcome == TestOutcome::Failed ? kTestError
                                                             : kTestAborted;
    const std::string detail = outcome == TestOutcome::Passed   ? "Passed"
                               : outcome == TestOutcome::Failed ? "Battery failed the test"
                                                                : "Aborted";
    end = {
        {testObject(t.Group, kSummary), oidtree::kInteger, summary, std::nullopt},
        {testObject(t.Group, kDetail), oidtree::kOctetString, detail, std::nullopt},
        {testObject(t.Group, kElapsed), oidtree::kInteger, static_cast<int64_t>(std::llround(t.Elapsed * 100)),
         std::nullopt},
    };
  }
  for (const auto& u : end)
    if (tree_->Get(u.Oid).Found()) (void)tree_->SetValue(u.Oid, u.Value, "", true);
  writeResultLocked(t.Def, word);
  const auto result = oidtree::ParseOID(t.Def.ResultOID);
  out.controlLog.emplace_back("SELF_TEST", event);
  // With no trap for the outcome, the test ends without one.
  const std::string& trapOID =
      outcome == TestOutcome::Failed && !t.Def.TrapOIDFailed.empty() ? t.Def.TrapOIDFailed : t.Def.TrapOID;
  if (trapOID.empty()) return;
  // upsTrapTestCompleted carries the whole test group; a vendor's trap its result.
  queuedTrap trap{trapOID, {}};
  std::vector<oidtree::OID> carried;
  if (!t.Group.empty()) {
    // All six group objects in group order, each with its current value and BER tag; objects this
    // tree lacks are left out.
    for (TestObject o : {kTestId, kSpinLock, kSummary, kDetail, kStartTime, kElapsed}) carried.push_back(testObject(t.Group, o));
  } else if (result) {
    carried.push_back(*result);
  }
  for (const oidtree::OID& oid : carried) {
    const auto got = tree_->Get(oid);
    if (!got.Found()) continue;
    oidtree::VarBind vb;
    vb.Oid = oid;
    oidtree::FillVarBindTagged(oidtree::BERTagOf(got.Node->ASNType), got.Node->Value, vb);
    trap.VarBinds.push_back(std::move(vb));
  }
  out.traps.push_back(std::move(trap));
}

// Returns false without acting when nothing runs, else true. Steps run in order: off warning, Off,
// On, test, calibration and simulated power failure.
bool Simulator::controlsStepLocked(double dt, Outbox& out) {
  ControlState& c = controls_;
  if (!c.Off && !c.On && !c.Running && !c.Calibrating && c.PowerFailRemaining <= 0) return false;
  // The warning fires only on the step that crosses WarnAt: with WarnAt 30, Remaining 31 and dt 2,
  // it fires at 29. Later steps start at or below 30 and send nothing.
  if (c.Off && c.Off->WarnAt > 0 && c.Off->Remaining > c.Off->WarnAt && c.Off->Remaining - dt <= c.Off->WarnAt)
    out.traps.push_back({c.Off->WarnTrap, {}});
  if (c.Off && (c.Off->Remaining -= dt) <= 0) {
    const ControlState::Timer t = std::move(*c.Off);
    c.Off.reset();
    // RFC 1628's shutdown follows upsShutdownType and upsAutoRestart; a
    // vendor's command says itself whether the output comes back.
    const bool rfc = !t.Return.has_value();
    // An RFC timer (Return unset) reads the system-shutdown and auto-restart flags at expiry; a
    // vendor timer never switches the system off and uses its own Return.
    outputOffLocked(rfc && controlFlagLocked(action::SystemShutdown),
                    rfc ? controlFlagLocked(action::AutoRestart) && !c.UtilityPresent : *t.Return,
                    t.Kind + " countdown ended", out, t.By.Action.empty() ? nullptr : &t.By, t.Kind);
    if (t.ThenOnAfter >= 0) c.On = ControlState::Timer{.Kind = t.Kind == "reboot" ? t.Kind : "startup", .Remaining = t.ThenOnAfter};
  }
  if (c.On && (c.On->Remaining -= dt) <= 0) {
    const std::string kind = c.On->Kind;
    c.On.reset();
    // A bypass timer puts the load on bypass instead of switching the output on.
    if (kind == "bypass") {
      bypassLocked(kind + " countdown ended", out);
    } else {
      outputOnLocked(kind + " countdown ended", out);
    }
  }
  if (c.Running) {
    c.Running->Elapsed += dt;
    if ((c.Running->Remaining -= dt) <= 0) {
      // The test fails when a failure was requested or a battery fault alarm is active. The
      // request is used up by this one test.
      const bool fail = c.FailNextTest || alarms_.contains(AlarmBatteryFault);
      c.FailNextTest = false;
      endSelfTestLocked(fail ? TestOutcome::Failed : TestOutcome::Passed, fail ? "self-test failed" : "self-test passed",
                        out);
    }
  }
  if (c.Calibrating) {
    // The battery drains by the physics, whether or not they run on their own.
    if (powerMode_ != PowerModeOnBattery || !c.UtilityPresent) {
      endCalibrationLocked("aborted", "runtime calibration aborted: the unit left its battery run", out);
    } else {
      // When the physics do not discharge on their own, they are stepped here so the charge still
      // falls toward 25 %.
      if (!physics_.AutoBatteryDischarge) batteryPhysicsStepLocked(dt, out);
      if (battCapFloat_ <= kCalibratedCharge) endCalibrationLocked("passed", "runtime calibration completed", out);
    }
  }
  if (c.PowerFailRemaining > 0 && (c.PowerFailRemaining -= dt) <= 0) {
    c.PowerFailRemaining = 0;
    // If the mode has changed or the utility was lost meanwhile, the failure just ends, with no
    // return to mains.
    if (powerMode_ == PowerModeOnBattery && c.UtilityPresent) {
      applyPowerModeLocked(PowerModeNormal);
      out.traps.push_back(buildModeTrapLocked(PowerModeNormal, syncAndPublishLocked()));
      out.controlLog.emplace_back("POWER_FAIL", "simulated power failure ended");
    }
  }
  return true;
}

ControlsView Simulator::Controls() const {
  std::shared_lock lock(mu_);
  ControlsView v;
  const ControlState& c = controls_;
  // A pending Off countdown is shown in preference to an On one.
  if (const auto& t = c.Off ? c.Off : c.On) v.Countdown = CountdownView{t->Kind, wholeSeconds(t->Remaining)};
  if (c.Running) v.SelfTest = SelfTestView{"running", wholeSeconds(c.Running->Remaining)};
  // Charge is rounded half away from zero: 37.5 shows as 38.
  if (c.Calibrating) v.Calibration = CalibrationView{std::llround(battCapFloat_)};
  v.UtilityPresent = c.UtilityPresent;
  v.FailNextTest = c.FailNextTest;
  return v;
}

void Simulator::CancelCountdown() {
  Outbox out;
  {
    std::unique_lock lock(mu_);
    if (!controls_.Off && !controls_.On) return;
    // The logged kind is Off's when both timers exist.
    const std::string kind = (controls_.Off ? controls_.Off : controls_.On)->Kind;
    controls_.Off.reset();
    controls_.On.reset();
    syncAndPublishLocked();
    out.controlLog.emplace_back("COUNTDOWN", kind + " countdown cancelled");
  }
  deliver(out);
}

void Simulator::AbortSelfTest() {
  Outbox out;
  {
    std::unique_lock lock(mu_);
    if (!controls_.Running) return;
    endSelfTestLocked(TestOutcome::Aborted, "self-test aborted", out);
    // endSelfTestLocked does not publish, so the change is published here.
    syncAndPublishLocked();
  }
  deliver(out);
}

void Simulator::AbortCalibration() {
  Outbox out;
  {
    std::unique_lock lock(mu_);
    if (!controls_.Calibrating) return;
    // No explicit publish: endCalibrationLocked publishes itself.
    endCalibrationLocked("aborted", "runtime calibration aborted", out);
  }
  deliver(out);
}

void Simulator::SetUtilityPresent(bool present) {
  Outbox out;
  {
    std::unique_lock lock(mu_);
    if (controls_.UtilityPresent == present) return;
    controls_.UtilityPresent = present;
    std::string_view mode;
    // Only a change of power path switches mode: losing the utility on mains or bypass goes to
    // battery; its return while on battery goes back to mains.
    if (!present && (powerMode_ == PowerModeNormal || powerMode_ == PowerModeBypass)) mode = PowerModeOnBattery;
    if (present && powerMode_ == PowerModeOnBattery) mode = PowerModeNormal;
    if (!mode.empty()) {
      applyPowerModeLocked(mode);
      out.traps.push_back(buildModeTrapLocked(mode, syncAndPublishLocked()));
    } else if (present && controls_.OffByRequest && controls_.ReturnOnPower && !controls_.On) {
      outputOnLocked("the utility returned", out);
    } else {
      syncAndPublishLocked();
    }
    out.controlLog.emplace_back("UTILITY", present ? "utility present" : "utility lost");
  }
  deliver(out);
}

void Simulator::SetFailNextTest(bool fail) {
  std::unique_lock lock(mu_);
  // Only stored; the next self-test to finish reads and clears it.
  controls_.FailNextTest = fail;
}

}  // namespace simulator
