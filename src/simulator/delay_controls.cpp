// Vendor controls whose written value is a countdown in seconds and whose 0
// cancels it (the XUPS-MIB style), and the transfers between inverter and
// bypass. Each goes through the power modes like the other controls.
#include "simulator/simulator.h"

namespace simulator {

namespace {

// The down time of a load shed while the utility never left.
constexpr double kShedDownSec = 8;

}  // namespace

bool Simulator::delayControlLocked(const mibcontainer::ControlDef& def, int64_t n, const std::string& why,
                                   Outbox& out) {
  const std::string_view a = def.Action;
  auto note = [&](const std::string& what) { out.controlLog.emplace_back("COUNTDOWN", what + " (" + why + ")"); };
  // 0 cancels the countdown of its own kind only.
  auto cancel = [&](std::optional<ControlState::Timer>& timer, const std::string& kind) {
    if (!timer || timer->Kind != kind) return;
    timer.reset();
    note(kind + " countdown cancelled");
  };
  if (a == action::OffAfterDelay) {
    if (n == 0) {
      cancel(controls_.Off, "shutdown");
      return true;
    }
    ControlState::Timer t{.Kind = "shutdown", .Remaining = static_cast<double>(n)};
    t.Return = false;
    if (!def.TrapOID.empty()) {
      const double warnAt = secondsInLocked(def.DelayOID);
      if (warnAt >= static_cast<double>(n)) {
        out.traps.push_back({def.TrapOID, {}});
      } else if (warnAt > 0) {
        t.WarnAt = warnAt;
        t.WarnTrap = def.TrapOID;
      }
    }
    controls_.Off = std::move(t);
    note("shutdown in " + std::to_string(n) + " s");
  } else if (a == action::ShedLoadAfterDelay) {
    // Off, then back once the utility returns; with the utility present all
    // along, back after the unit's down time.
    const bool utility = controls_.UtilityPresent;
    if (n == 0) {
      controls_.Off.reset();
      outputOffLocked(false, !utility, why, out);
      if (utility) controls_.On = ControlState::Timer{.Kind = "startup", .Remaining = kShedDownSec};
      return true;
    }
    ControlState::Timer t{.Kind = "load shed", .Remaining = static_cast<double>(n)};
    t.Return = !utility;
    t.ThenOnAfter = utility ? kShedDownSec : -1;
    controls_.Off = std::move(t);
    note("load shed in " + std::to_string(n) + " s");
  } else if (a == action::OnAfterDelay || a == action::BypassAfterDelay) {
    const std::string kind = a == action::OnAfterDelay ? "startup" : "bypass";
    if (n == 0) {
      cancel(controls_.On, kind);
      return true;
    }
    controls_.On = ControlState::Timer{.Kind = kind, .Remaining = static_cast<double>(n)};
    note(kind + " in " + std::to_string(n) + " s");
  } else if (a == action::Bypass) {
    controls_.On.reset();
    bypassLocked(why, out);
  } else if (a == action::Inverter) {
    // Running normally calls off whatever was pending.
    controls_.Off.reset();
    controls_.On.reset();
    inverterLocked(why, out);
  } else {
    return false;
  }
  return true;
}

// The bypass is fed by the utility: without it the load loses its power.
void Simulator::bypassLocked(const std::string& why, Outbox& out) {
  if (!controls_.UtilityPresent) {
    outputOffLocked(false, false, why + ", no utility for the bypass", out);
    return;
  }
  if (powerMode_ == PowerModeBypass) return;
  applyPowerModeLocked(PowerModeBypass);
  out.traps.push_back(buildModeTrapLocked(PowerModeBypass, syncAndPublishLocked()));
  out.controlLog.emplace_back("BYPASS", "load on bypass (" + why + ")");
}

void Simulator::inverterLocked(const std::string& why, Outbox& out) {
  if (powerMode_ == PowerModeOutputOff) {
    outputOnLocked(why, out);
    return;
  }
  if (powerMode_ != PowerModeBypass) return;
  const std::string_view mode = controls_.UtilityPresent ? PowerModeNormal : PowerModeOnBattery;
  applyPowerModeLocked(mode);
  out.traps.push_back(buildModeTrapLocked(mode, syncAndPublishLocked()));
  out.controlLog.emplace_back("BYPASS", "load on inverter (" + why + ")");
}

}  // namespace simulator
