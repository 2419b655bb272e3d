// A profile binds one MIB module to the simulated UPS: identity values,
// where each telemetry quantity goes (type and scale), power-mode and
// battery-status codes, alarm and mode notifications. Profiles are YAML files
// the user edits; the same keys are used in the JSON sent to the page.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "common/value.h"

namespace oidtree {
class Tree;
}

namespace mibcontainer {

struct StaticOIDDef {
  std::string Type;      // `type`; empty means "OctetString"
  common::Value Value;   // `value`: int64_t, uint64_t (beyond int64), double, std::string, bool or absent
  bool operator==(const StaticOIDDef&) const = default;
};

struct TelemetryTarget {
  std::string OID;       // `oid`
  std::string ASNType;   // `asn_type`; empty means "Integer"
  double Scale = 0;      // `scale`; 0 means 1
  bool operator==(const TelemetryTarget&) const = default;
};

struct PowerModeState {
  std::vector<std::string> OIDs;           // `oids`
  std::map<std::string, int64_t> Values;   // `values`: power mode -> code
  bool operator==(const PowerModeState&) const = default;
};

struct BatteryStatusState {
  std::string OID;                         // `oid`
  std::map<std::string, int64_t> Values;   // `values`: battery condition -> code
  bool operator==(const BatteryStatusState&) const = default;
};

struct ProfileStates {
  PowerModeState PowerMode;                      // `power_mode`
  std::vector<BatteryStatusState> BatteryStatus; // `battery_status`
  bool operator==(const ProfileStates&) const = default;
};

struct AlarmTarget {
  std::string TrapOIDOn;   // `trap_oid_on`
  std::string TrapOIDOff;  // `trap_oid_off`
  std::string StatusOID;   // `status_oid`
  bool operator==(const AlarmTarget&) const = default;
};

// A writable object that makes the simulated UPS act: a SET of `oid` whose
// value is one of `values` (any value when empty) runs `action`.
struct ControlDef {
  std::string OID;                  // `oid`: the instance, e.g. "1.3.6.1.2.1.33.1.8.2.0"
  std::vector<std::string> Values;  // `values`: value texts (numbers, dotted OIDs)
  std::string Action;               // `action`: one of the simulator's control actions
  std::string TrapOID;              // `trap_oid`: what the action sends when it completes, if anything
  std::string TrapOIDFailed;        // `trap_oid_failed`: a test's trap when it failed (else `trap_oid`), a calibration's when it did not complete (else `trap_oid_end`)
  std::string TrapOIDEnd;           // `trap_oid_end`: what it sends when what it started ends (the output back on)
  std::string DelayOID;             // `delay_oid`: act after the delay this object holds, not at once
  std::string ResultOID;            // `result_oid`: where a test's outcome reads
  std::map<std::string, int64_t> Results;  // `results`: "passed", "failed", "in_progress" -> code
  int64_t Seconds = 0;              // `seconds`: how long a test, reboot or power failure lasts (0: default)
  std::string SecondsOID;           // `seconds_oid`: ... as this object holds it (a setting), before `seconds`
  std::string DateOID;              // `date_oid`: where the date (mm/dd/yy) of the last completed test reads
  bool Keep = false;                // `keep`: the object reads the value last accepted (the last command requested)
  bool operator==(const ControlDef&) const = default;
};

struct Profile {
  std::string ModuleName;                                        // `module_name`
  std::string DisplayName;                                       // `display_name`
  bool IncludeRFC1628 = false;                                   // `include_rfc1628`
  std::map<std::string, StaticOIDDef> StaticOIDs;                // `static_oids`: OID text -> def
  std::map<std::string, std::vector<TelemetryTarget>> Telemetry; // `telemetry`: telemetry key -> targets
  ProfileStates States;                                          // `states`
  std::map<std::string, AlarmTarget> Alarms;                     // `alarms`: alarm key -> target
  std::map<std::string, std::string> ModeTraps;                  // `mode_traps`: power mode -> OID text
  // `tables`: a table's entry OID -> the suffixes of the rows it has (empty:
  // the table stays empty); tables not listed get one row per phase.
  std::map<std::string, std::vector<std::string>> Tables;
  // `absent`: subtrees of the MIB that this kind of unit does not implement
  // (another product family's groups); their objects are not served.
  std::vector<std::string> Absent;
  std::vector<ControlDef> Controls;                              // `controls`
  bool operator==(const Profile&) const = default;
};

// Profiles are published read-only and shared by the catalogue snapshot and
// every simulator using them.
using ProfilePtr = std::shared_ptr<const Profile>;
using ProfileMap = std::map<std::string, ProfilePtr>;  // keyed by module_name

// Reads one profile file. Errors: "read profile %q: %w", "parse profile %q: %w".
common::Result<Profile> LoadProfile(const std::string& path);

// Every *.yaml / *.yml file of the folder (case-insensitive extension), in
// name order; unreadable or malformed files are skipped, a later file with the
// same module_name wins. A missing folder gives an empty map.
common::Result<ProfileMap> LoadProfilesDir(const std::string& folder);

// Writes <folder>/<module_name>.yaml and returns its path. An existing file
// keeps its comments and layout where it can be patched (profile_patch.h);
// when it cannot and is written whole instead, `warning` (when given) gets
// kSavedWithoutComments, and stays empty otherwise.
common::Result<std::string> SaveProfile(const std::string& folder, const Profile* profile,
                                        std::string* warning = nullptr);
inline constexpr const char* kSavedWithoutComments = "Saved; the file's comments could not be kept";

// Writes the profile's starting values into a freshly built tree. `phases` 3
// spreads row-1 telemetry targets to rows 2 and 3 where those exist.
void ApplyProfileDefaults(oidtree::Tree* tree, const Profile* profile, int phases);

// Clamps and rounds numbers written to the unsigned 32-bit types (Gauge32,
// Counter32, TimeTicks); any other value or type passes unchanged.
common::Value coerceNumericByASNType(const common::Value& value, const std::string& asnType);

// YAML text <-> Profile (the file form). Parse errors carry no path.
common::Result<Profile> ParseProfileYAML(std::string_view text);
common::Result<std::string> MarshalProfileYAML(const Profile& profile);

// The page's JSON form (same keys as the YAML).
void to_json(nlohmann::json& j, const Profile& p);
common::Result<Profile> ProfileFromJSON(const nlohmann::json& j);

// Default values of the telemetry keys, used for the starting values of a tree.
double TelemetryDefault(std::string_view key, bool* known = nullptr);

// The simulated unit's real-power rating, behind every current and power it
// reports on any MIB.
inline constexpr double kRatedWatts = 2700;
inline constexpr std::string_view kOutputCurrentKey = "output_current";

// Current of one output phase in amperes at a load (per cent of the rating)
// and output voltage; 0 while the output is off (1 V or less).
double PhaseCurrentAmps(double loadPct, double outputVoltage, int phases);

}  // namespace mibcontainer
