// What managers write (SET) into a simulated UPS. A SET that passed the
// agent's checks reaches the simulator as a list of writes applied all at
// once or not at all. Plain settings (sysName, sysContact, the upsConfig
// values, delays ...) are kept per instance: served back, saved with the
// rack and written again after every synchronisation so the simulation does
// not overwrite them; a manual override still wins over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/value.h"
#include "mibcontainer/profile.h"
#include "oidtree/oid.h"

namespace simulator {

struct StoredSetting {
  oidtree::OID Oid;
  std::string ASNType;
  common::Value Value;  // in the type's stored form
  bool operator==(const StoredSetting&) const = default;
};

struct WriteRequest {
  oidtree::OID Oid;
  std::string Label;    // "sysName.0", for the inspector
  common::Value Value;  // as the manager sent it
};

struct WriteRefusal {
  enum class Kind { WrongValue, InconsistentValue };
  Kind Why = Kind::InconsistentValue;
  size_t Index = 1;  // 1-based: the write refused
  std::string Reason;
};

// Control actions a profile's `controls:` entries name.
namespace action {
inline constexpr std::string_view TestAndIncr = "test_and_incr";  // RFC 2579 spin lock
inline constexpr std::string_view ShutdownAfterDelay = "shutdown_after_delay";  // N s; 0 now; -1 cancels
inline constexpr std::string_view StartupAfterDelay = "startup_after_delay";
inline constexpr std::string_view RebootWithDuration = "reboot_with_duration";  // off now, on after N s
inline constexpr std::string_view SystemShutdown = "system_shutdown";  // flag: shutdowns switch the whole system off
inline constexpr std::string_view AutoRestart = "auto_restart";        // flag: on after a shutdown on battery
inline constexpr std::string_view SelfTest = "self_test";    // RFC 1628 test group: results beside the test ID
inline constexpr std::string_view AbortTest = "abort_test";
// Vendor commands; with `delay_oid` the off ones count down that delay first.
inline constexpr std::string_view OutputOff = "output_off";              // stays off until turned on
inline constexpr std::string_view OutputOn = "output_on";
inline constexpr std::string_view ConserveBattery = "conserve_battery";  // on battery only; back with the utility
inline constexpr std::string_view Sleep = "sleep";                      // off; back with the utility or after `seconds`
inline constexpr std::string_view Reboot = "reboot";                    // off, then on after `seconds`
inline constexpr std::string_view SimulatePowerFail = "simulate_power_fail";  // on battery for `seconds`
inline constexpr std::string_view Diagnostics = "diagnostics";          // a self-test reported in `result_oid`
// On battery with the utility present from a full charge down to 25 %, then
// back on mains; refused (the "invalid" result) below a full charge.
inline constexpr std::string_view RuntimeCalibration = "runtime_calibration";
inline constexpr std::string_view AbortCalibration = "abort_calibration";
inline constexpr std::string_view Announce = "announce";                // an inspector event, and `trap_oid` if named
// Delay objects whose written value is the countdown and whose 0 cancels it;
// they read the seconds left, 0 when idle.
inline constexpr std::string_view OffAfterDelay = "off_after_delay";  // stays off; `trap_oid` when the count reaches `delay_oid`'s value
inline constexpr std::string_view OnAfterDelay = "on_after_delay";
inline constexpr std::string_view BypassAfterDelay = "bypass_after_delay";  // with no utility the output goes off instead
inline constexpr std::string_view ShedLoadAfterDelay = "shed_load_after_delay";  // 0: now; back with the utility; no cancel
inline constexpr std::string_view Bypass = "bypass";      // the load on bypass now; needs the utility
inline constexpr std::string_view Inverter = "inverter";  // the load back on the inverter (on from off, or off bypass); cancels countdowns
inline constexpr std::string_view NoOp = "noop";                        // the value that does nothing
}  // namespace action

// The state the controls keep; none of it is saved (a restart aborts it).
struct ControlState {
  struct Timer {
    std::string Kind;
    double Remaining = 0;
    std::optional<bool> Return;  // off: back with the utility (unset: as upsAutoRestart says)
    double ThenOnAfter = -1;     // off: the output comes back this many seconds later
    double WarnAt = 0;           // off: `WarnTrap` goes out when this many seconds are left
    std::string WarnTrap;
    mibcontainer::ControlDef By;  // the vendor command that started it, if one did
  };
  std::optional<Timer> Off;  // "shutdown"/"sleep": the output goes off when it ends
  std::optional<Timer> On;   // "startup"/"reboot": the output comes back on when it ends; "bypass": the load goes on bypass
  bool OffByRequest = false;   // the output is off because a manager asked
  bool SystemOff = false;      // ... and with it the whole system
  bool ReturnOnPower = false;  // ... until the utility returns
  std::string OffAs;           // ... asleep or rebooting (an OutputOff* word), as vendor status objects tell
  std::string BackTrapOID;     // ... and the command that did it has a trap for the output's return
  bool UtilityPresent = true;
  bool FailNextTest = false;
  struct Test {
    std::string Group;   // the RFC 1628 test group's OID ("1.3.6.1.2.1.33.1.7"), if the test reads there
    mibcontainer::ControlDef Def;
    double Remaining = 0;
    double Elapsed = 0;
  };
  std::optional<Test> Running;
  std::optional<mibcontainer::ControlDef> Calibrating;  // the command of a runtime calibration under way
  double PowerFailRemaining = 0;  // a simulated power failure under way
};

// What the controls are doing now, as the page shows it.
struct CountdownView {
  std::string Kind;  // "shutdown", "load shed", "startup", "reboot", "sleep" or "bypass"
  int64_t Remaining = 0;  // whole seconds
  bool operator==(const CountdownView&) const = default;
};
struct SelfTestView {
  std::string State{"running"};
  int64_t Remaining = 0;
  bool operator==(const SelfTestView&) const = default;
};
struct CalibrationView {
  int64_t Charge = 0;  // the battery's charge now, in whole percent; it ends at 25
  bool operator==(const CalibrationView&) const = default;
};
struct ControlsView {
  std::optional<CountdownView> Countdown;
  std::optional<SelfTestView> SelfTest;
  std::optional<CalibrationView> Calibration;
  bool UtilityPresent = true;
  bool FailNextTest = false;
  bool operator==(const ControlsView&) const = default;
};
void to_json(nlohmann::json& j, const ControlsView& v);

}  // namespace simulator
