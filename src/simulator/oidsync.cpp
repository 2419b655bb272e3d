/*
 * Turns a StateSnapshot into SNMP values and writes them into an oidtree::Tree. syncStateToOIDTree
 * first makes one Contains call on the fixed OIDs that PresenceLayout lists, to learn which exist.
 * It then gathers the scalar, per-phase, profile-driven, counter and transfer-cause values into
 * one ValueUpdate list and submits it with BatchUpdate. Only after that does it rebuild each alarm
 * table's rows through syncDynamicAlarmTable, which upserts and deletes nodes directly. The static
 * tables feed both the presence layout and the writes, so their order is what links each present[]
 * slot to its value. AlarmRaiseTimes, owned by the caller, carries row appearance times from one
 * call to the next.
 */
#include "simulator/oidsync.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "common/text.h"
#include "simulator/mibknowledge.h"
#include "simulator/vocab.h"

namespace simulator {

using oidtree::OID;
using oidtree::ValueUpdate;

namespace {

using mibcontainer::kRatedWatts;

// Rounds to the nearest integer, maps NaN to 0, and saturates anything beyond about ±9.2e18 to the
// int64 limits, so the cast never receives an out-of-range double. For example, 49.96 Hz × 10 =
// 499.6 gives 500.
int64_t roundInt(double v) {
  const double r = std::round(v);
  if (std::isnan(r)) return 0;
  if (r >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (r <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

enum class Scalar {
  OutputSource,
  OutputFrequency,
  BatteryStatus,
  SecondsOnBattery,
  MinutesRemaining,
  ChargeRemaining,
  BatteryVoltage,
  BatteryTemperature,
  BypassFrequency,
};

struct ScalarRow {
  OID oid;
  Scalar what;
};

// Its order fixes the first nine slots of every PresenceLayout, so syncStateToOIDTree reads
// present[i] by position in this array.
const std::array<ScalarRow, 9>& rfcScalars() {
  static const std::array<ScalarRow, 9> rows = {{
      {{1, 3, 6, 1, 2, 1, 33, 1, 4, 1, 0}, Scalar::OutputSource},
      {{1, 3, 6, 1, 2, 1, 33, 1, 4, 2, 0}, Scalar::OutputFrequency},
      {{1, 3, 6, 1, 2, 1, 33, 1, 2, 1, 0}, Scalar::BatteryStatus},
      {{1, 3, 6, 1, 2, 1, 33, 1, 2, 2, 0}, Scalar::SecondsOnBattery},
      {{1, 3, 6, 1, 2, 1, 33, 1, 2, 3, 0}, Scalar::MinutesRemaining},
      {{1, 3, 6, 1, 2, 1, 33, 1, 2, 4, 0}, Scalar::ChargeRemaining},
      {{1, 3, 6, 1, 2, 1, 33, 1, 2, 5, 0}, Scalar::BatteryVoltage},
      {{1, 3, 6, 1, 2, 1, 33, 1, 2, 7, 0}, Scalar::BatteryTemperature},
      {{1, 3, 6, 1, 2, 1, 33, 1, 5, 1, 0}, Scalar::BypassFrequency},
  }};
  return rows;
}

// Frequencies and battery voltage are sent in tenths: 50.0 Hz gives 500 and 54.5 V gives 545.
// Minutes remaining is floored at 1, so a runtime of 0 reads 1. The trailing return is reached
// only for a value outside the enum.
int64_t scalarValue(Scalar s, const StateSnapshot& snap) {
  const TelemetrySnapshot& t = snap.Telemetry;
  switch (s) {
    case Scalar::OutputSource: return powerModeCode(snap.PowerMode);
    case Scalar::OutputFrequency: return roundInt(10 * t.OutputFrequencyHz);
    case Scalar::BatteryStatus: return batteryStatusCode(snap.BatteryStatus);
    case Scalar::SecondsOnBattery: return t.SecondsOnBattery;
    case Scalar::MinutesRemaining: return std::max<int64_t>(1, t.BatteryRuntimeMin);
    case Scalar::ChargeRemaining: return roundInt(t.BatteryCapacityPct);
    case Scalar::BatteryVoltage: return roundInt(10 * t.BatteryVoltageV);
    case Scalar::BatteryTemperature: return roundInt(t.TemperatureC);
    case Scalar::BypassFrequency: return roundInt(10 * t.InputFrequencyHz);
  }
  return 0;
}

enum class Cell {
  InputFrequency,
  InputVoltage,
  InputCurrent,
  InputTruePower,
  OutputVoltage,
  OutputCurrent,
  OutputPower,
  OutputPercentLoad,
  BypassVoltage,
};

// The column OID without the row index; buildPresenceLayout appends the 1-based phase number to
// form each cell.
struct CellColumn {
  OID column;  // the cell is column.j
  Cell what;
};

const std::array<CellColumn, 9>& rfcCells() {
  static const std::array<CellColumn, 9> cols = {{
      {{1, 3, 6, 1, 2, 1, 33, 1, 3, 3, 1, 2}, Cell::InputFrequency},
      {{1, 3, 6, 1, 2, 1, 33, 1, 3, 3, 1, 3}, Cell::InputVoltage},
      {{1, 3, 6, 1, 2, 1, 33, 1, 3, 3, 1, 4}, Cell::InputCurrent},
      {{1, 3, 6, 1, 2, 1, 33, 1, 3, 3, 1, 5}, Cell::InputTruePower},
      {{1, 3, 6, 1, 2, 1, 33, 1, 4, 4, 1, 2}, Cell::OutputVoltage},
      {{1, 3, 6, 1, 2, 1, 33, 1, 4, 4, 1, 3}, Cell::OutputCurrent},
      {{1, 3, 6, 1, 2, 1, 33, 1, 4, 4, 1, 4}, Cell::OutputPower},
      {{1, 3, 6, 1, 2, 1, 33, 1, 4, 4, 1, 5}, Cell::OutputPercentLoad},
      {{1, 3, 6, 1, 2, 1, 33, 1, 5, 3, 1, 2}, Cell::BypassVoltage},
  }};
  return cols;
}

// Current (in tenths of amps) and power, computed once per phase in syncStateToOIDTree and shared
// by the input and output cells.
struct CellValues {
  int64_t current = 0;
  int64_t power = 0;
};

// Input and output current return the same cv.current, and input and output power the same
// cv.power. Input frequency is the unit's overall value in every row.
int64_t cellValue(Cell c, const TelemetrySnapshot& t, const PhaseTelemetry& p, const CellValues& cv) {
  switch (c) {
    case Cell::InputFrequency: return roundInt(10 * t.InputFrequencyHz);
    case Cell::InputVoltage: return roundInt(p.InputVoltageV);
    case Cell::InputCurrent: return cv.current;
    case Cell::InputTruePower: return cv.power;
    case Cell::OutputVoltage: return roundInt(p.OutputVoltageV);
    case Cell::OutputCurrent: return cv.current;
    case Cell::OutputPower: return cv.power;
    case Cell::OutputPercentLoad: return roundInt(p.OutputLoadPct);
    case Cell::BypassVoltage: return roundInt(p.BypassVoltageV);
  }
  return 0;
}

// Phase j (from 0) as its table rows show it: a 3-phase unit's own phase,
// otherwise the unit's overall values.
PhaseTelemetry phaseOf(const StateSnapshot& snap, size_t j) {
  const TelemetrySnapshot& t = snap.Telemetry;
  // Phases[j] is indexed only when the snapshot claims kPhaseCount phases and the telemetry really
  // holds that many. Otherwise a PhaseTelemetry is built from the overall input voltage, output
  // voltage and load, numbered j+1.
  if (snap.PhasesCount == kPhaseCount && t.Phases.size() == kPhaseCount) return t.Phases[j];
  return {static_cast<int>(j) + 1, t.InputVoltageV, t.OutputVoltageV, t.OutputLoadPct, t.InputVoltageV};
}

// The same current on every MIB: the RFC 1628 cells and the profile's targets.
double phaseCurrent(const PhaseTelemetry& p, int phases) {
  return mibcontainer::PhaseCurrentAmps(p.OutputLoadPct, p.OutputVoltageV, phases);
}

// A profile key whose table rows carry one value per phase.
bool phaseValue(std::string_view key, const PhaseTelemetry& p, int phases, double& out) {
  // For any other key, out is left untouched and false is returned, so the caller's prefilled
  // overall value stands.
  if (key == mibcontainer::kOutputCurrentKey) out = phaseCurrent(p, phases);
  else if (key == SliderInputVoltage) out = p.InputVoltageV;
  else if (key == SliderOutputVoltage) out = p.OutputVoltageV;
  else if (key == SliderOutputLoadPct) out = p.OutputLoadPct;
  else return false;
  return true;
}

const OID kApcStateFlags{1, 3, 6, 1, 4, 1, 318, 1, 1, 1, 11, 1, 1, 0};
const OID kCpsOutputStatus{1, 3, 6, 1, 4, 1, 3808, 1, 1, 1, 4, 1, 1, 0};
const OID kUpsOutputSource{1, 3, 6, 1, 2, 1, 33, 1, 4, 1, 0};
// Written to kCpsOutputStatus instead of the profile's code when the mode is normal and an
// overload alarm is active.
constexpr int64_t kCpsOnOverload = 11;

// Each counter counts the rows of its MIB's alarm table: the active alarms
// that MIB has a row for (Eaton's: its descriptions).
struct CountRow {
  OID oid;
  const char* type;
  AlarmMIB mib;
};

// Its order fixes the slots from countsAt onward. Every alarmTables entry's presentWhen must equal
// one of these OIDs, because the table loop scans for it with no bound. Two rows share
// AlarmMIB::Socomec with different types.
const std::array<CountRow, 5>& alarmCounts() {
  static const std::array<CountRow, 5> rows = {{
      {{1, 3, 6, 1, 2, 1, 33, 1, 6, 1, 0}, oidtree::kGauge32, AlarmMIB::UPS},
      {{1, 3, 6, 1, 4, 1, 4555, 1, 1, 1, 1, 6, 1, 0}, oidtree::kGauge32, AlarmMIB::Socomec},
      {{1, 3, 6, 1, 4, 1, 4555, 1, 1, 7, 1, 6, 1, 0}, oidtree::kInteger, AlarmMIB::Socomec},
      {{1, 3, 6, 1, 4, 1, 534, 1, 7, 1, 0}, oidtree::kGauge32, AlarmMIB::XUPS},
      {{1, 3, 6, 1, 4, 1, 5491, 10, 1, 6, 1, 0}, oidtree::kGauge32, AlarmMIB::Riello},
  }};
  return rows;
}

// The columns under entry are 1 = id, 2 = description and 3 = time. presentWhen names the counter
// whose presence enables the table. writeID decides whether column 1 is written at all.
struct AlarmTable {
  const char* module;
  OID entry;
  OID presentWhen;
  const char* idColumn;
  bool writeID;
  const char* descrColumn;
  const char* timeColumn;
  const char* timeType;
  bool eaton;     // rows are the Eaton descriptions rather than the active alarms
  AlarmMIB mib;
};

const std::array<AlarmTable, 4>& alarmTables() {
  static const std::array<AlarmTable, 4> tables = {{
      {"UPS-MIB", {1, 3, 6, 1, 2, 1, 33, 1, 6, 2, 1}, {1, 3, 6, 1, 2, 1, 33, 1, 6, 1, 0}, "upsAlarmId", false,
       "upsAlarmDescr", "upsAlarmTime", oidtree::kTimeTicks, false, AlarmMIB::UPS},
      {"XUPS-MIB", {1, 3, 6, 1, 4, 1, 534, 1, 7, 2, 1}, {1, 3, 6, 1, 4, 1, 534, 1, 7, 1, 0}, "xupsAlarmID", true,
       "xupsAlarmDescr", "xupsAlarmTime", oidtree::kTimeTicks, true, AlarmMIB::XUPS},
      {"RIELLOUPS-MIB", {1, 3, 6, 1, 4, 1, 5491, 10, 1, 6, 2, 1}, {1, 3, 6, 1, 4, 1, 5491, 10, 1, 6, 1, 0},
       "rupsAlarmId", false, "rupsAlarmDescr", "rupsAlarmTime", oidtree::kInteger, false, AlarmMIB::Riello},
      {"SOCOMECUPS-MIB", {1, 3, 6, 1, 4, 1, 4555, 1, 1, 7, 1, 6, 2, 1}, {1, 3, 6, 1, 4, 1, 4555, 1, 1, 7, 1, 6, 1, 0},
       "upsAlarmId", true, "upsAlarmDescr", "upsAlarmTime", oidtree::kTimeTicks, false, AlarmMIB::Socomec},
  }};
  return tables;
}

// Last transfer causes: PowerNet's upsAdvInputLineFailCause and CyberPower's
// upsAdvanceInputLineFailCause. CyberPower has no blackout code; a lost input
// is below its low transfer voltage, its brownout.
struct TransferCauseObject {
  OID oid;
  int64_t none, highLine, brownout, blackout;
};

// The second object maps blackout to the same code as brownout, 3.
const std::array<TransferCauseObject, 2>& transferCauseObjects() {
  static const std::array<TransferCauseObject, 2> objects = {{
      {{1, 3, 6, 1, 4, 1, 318, 1, 1, 1, 3, 2, 5, 0}, 1, 2, 3, 4},
      {{1, 3, 6, 1, 4, 1, 3808, 1, 1, 1, 3, 2, 5, 0}, 1, 2, 3, 3},
  }};
  return objects;
}

// Any other cause, including an empty string, yields the object's none code.
int64_t transferCauseCode(const TransferCauseObject& o, std::string_view cause) {
  if (cause == TransferBlackout) return o.blackout;
  if (cause == TransferBrownout) return o.brownout;
  if (cause == TransferHighLineVoltage) return o.highLine;
  return o.none;
}

// Column 4 of the same table entry. syncDynamicAlarmTable clears only columns 1–3, so stale rows
// of this column are deleted separately.
const OID kSocomecExtDescColumn{1, 3, 6, 1, 4, 1, 4555, 1, 1, 7, 1, 6, 2, 1, 4};

// Every OID whose presence decides whether it is written, looked up in one
// read of the tree: the RFC 1628 scalars, the per-phase cells of n phases, the
// APC flags and the alarm counters (which also mark the alarm tables).
struct PresenceLayout {
  std::vector<OID> oids;
  size_t cellsAt = 0;
  size_t flagsAt = 0;
  size_t countsAt = 0;
  size_t causesAt = 0;
};

// The order is 9 scalars, then 9 cells per phase (phase-major), 1 flags OID, 5 counters and 2
// cause objects. One phase gives 26 OIDs: cellsAt 9, flagsAt 18, countsAt 19, causesAt 24. Three
// phases give 44: flagsAt 36, countsAt 37, causesAt 42.
PresenceLayout buildPresenceLayout(int phases) {
  PresenceLayout l;
  for (const ScalarRow& r : rfcScalars()) l.oids.push_back(r.oid);
  l.cellsAt = l.oids.size();
  for (uint32_t j = 1; j <= static_cast<uint32_t>(phases); ++j)
    for (const CellColumn& c : rfcCells()) l.oids.push_back(c.column.Append({j}));
  l.flagsAt = l.oids.size();
  l.oids.push_back(kApcStateFlags);
  l.countsAt = l.oids.size();
  for (const CountRow& r : alarmCounts()) l.oids.push_back(r.oid);
  l.causesAt = l.oids.size();
  for (const TransferCauseObject& o : transferCauseObjects()) l.oids.push_back(o.oid);
  return l;
}

// Each layout is built once. Any n other than 3 gets the single-phase layout.
const PresenceLayout& presenceLayout(int n) {
  static const PresenceLayout one = buildPresenceLayout(1);
  static const PresenceLayout three = buildPresenceLayout(3);
  return n == 3 ? three : one;
}

// Maps profile telemetry keys to the snapshot's overall values. Output current goes through
// PhaseCurrentAmps with the snapshot's PhasesCount. Unknown keys return false, and
// appendTelemetryTargets skips them.
bool telemetryValue(std::string_view key, const StateSnapshot& snap, double& out) {
  const TelemetrySnapshot& t = snap.Telemetry;
  if (key == mibcontainer::kOutputCurrentKey)
    out = mibcontainer::PhaseCurrentAmps(t.OutputLoadPct, t.OutputVoltageV, snap.PhasesCount);
  else if (key == "input_voltage") out = t.InputVoltageV;
  else if (key == "input_frequency") out = t.InputFrequencyHz;
  else if (key == "output_voltage") out = t.OutputVoltageV;
  else if (key == "output_frequency") out = t.OutputFrequencyHz;
  else if (key == "output_load_pct") out = t.OutputLoadPct;
  else if (key == "battery_capacity_pct") out = t.BatteryCapacityPct;
  else if (key == "battery_voltage") out = t.BatteryVoltageV;
  else if (key == "battery_runtime_min") out = static_cast<double>(t.BatteryRuntimeMin);
  else if (key == "seconds_on_battery") out = static_cast<double>(t.SecondsOnBattery);
  else if (key == "temperature_c") out = t.TemperatureC;
  else return false;
  return true;
}

bool isUnsigned32(std::string_view type) {
  return type == oidtree::kGauge32 || type == oidtree::kCounter32 || type == oidtree::kTimeTicks;
}

// Gauge32, Counter32 and TimeTicks clamp negatives to 0 and otherwise keep the low 32 bits. Every
// other type keeps the int64.
common::Value typedNumber(std::string_view type, int64_t v) {
  if (isUnsigned32(type)) return v < 0 ? uint32_t{0} : static_cast<uint32_t>(static_cast<uint64_t>(v));
  return v;
}

ValueUpdate update(OID oid, std::string type, common::Value v) {
  ValueUpdate u;
  u.Oid = std::move(oid);
  u.ASNType = std::move(type);
  u.Value = std::move(v);
  return u;
}

bool equalFold(std::string_view a, std::string_view b) { return common::ToLower(a) == common::ToLower(b); }

// Active and inactive codes of an alarm status object, read from its enumeration.
std::pair<int64_t, int64_t> alarmStatusCodes(const oidtree::Tree& tree, const OID& oid) {
  // If the node's enumeration is exactly {1, 2} with labels yes/no (compared case-insensitively),
  // active is 1 and inactive is 2. Any other two labels give active 2 and inactive 1. A missing
  // node or any other enumeration gives {1, 0}.
  auto r = tree.Get(oid);
  if (r.Found()) {
    const auto& e = r.Node->Enums;
    if (e.size() == 2 && e[0].Value == 1 && e[1].Value == 2) {
      if (equalFold(e[0].Label, "yes") && equalFold(e[1].Label, "no")) return {1, 2};
      return {2, 1};
    }
  }
  return {1, 0};
}

// Each target OID is parsed (unparsable ones are skipped), scaled (a Scale of 0 counts as 1) and
// typed (an empty type becomes Integer). Originals are always queued. On a 3-phase unit, copies
// for rows 2 and 3 are kept only if those OIDs already exist, which one Contains call checks.
void appendTelemetryTargets(const oidtree::Tree& tree, const mibcontainer::Profile& profile,
                            const StateSnapshot& snap, std::vector<ValueUpdate>& updates) {
  struct Pending {
    ValueUpdate u;
    bool copy;
  };
  std::vector<Pending> pending;
  std::vector<OID> copyOIDs;
  const bool threePhase = snap.PhasesCount == 3;
  for (const auto& [key, targets] : profile.Telemetry) {
    double value = 0;
    if (!telemetryValue(key, snap, value)) continue;
    // Rows 1..3 of a 3-phase table: each phase's own value for the phase
    // keys, the overall value for the others.
    std::array<double, kPhaseCount> rows{value, value, value};
    if (threePhase)
      for (size_t j = 0; j < rows.size(); ++j) (void)phaseValue(key, phaseOf(snap, j), kPhaseCount, rows[j]);
    for (const mibcontainer::TelemetryTarget& t : targets) {
      auto oid = oidtree::ParseOID(t.OID);
      if (!oid) continue;
      const double scale = t.Scale == 0 ? 1 : t.Scale;
      const std::string type = t.ASNType.empty() ? std::string(oidtree::kInteger) : t.ASNType;
      // Any OID whose last arc is 1 counts as row 1 of a phase table. For example, a target ending
      // in .1 takes phase 1's value, and copies ending in .2 and .3 take phases 2 and 3.
      const bool spreads = threePhase && oid->size() > 1 && (*oid)[oid->size() - 1] == 1;
      pending.push_back({update(*oid, type, typedNumber(type, roundInt((spreads ? rows[0] : value) * scale))), false});
      if (spreads) {
        for (uint32_t row : {2u, 3u}) {
          OID copy = *oid;
          copy.ids().back() = row;
          copyOIDs.push_back(copy);
          pending.push_back({update(std::move(copy), type, typedNumber(type, roundInt(rows[row - 1] * scale))), true});
        }
      }
    }
  }
  std::vector<bool> present;
  if (!copyOIDs.empty()) tree.Contains(copyOIDs, present);
  size_t k = 0;
  for (Pending& p : pending) {
    // present follows the order in which copies were appended to copyOIDs, so k advances only on
    // copy entries. Non-copy entries never read present, so it may be empty.
    if (p.copy && !present[k++]) continue;
    updates.push_back(std::move(p.u));
  }
}

}  // namespace

// add skips empty strings (alarms with no XUPS OID) and repeats, keeping first-seen order. The
// on-battery and low-battery entries therefore come before the alarm entries.
std::vector<std::string> buildEatonActiveAlarmDescrs(const StateSnapshot& snap) {
  std::vector<std::string> out;
  auto add = [&](std::string_view oid) {
    if (oid.empty()) return;
    if (std::find(out.begin(), out.end(), oid) == out.end()) out.emplace_back(oid);
  };
  if (snap.PowerMode == PowerModeOnBattery) add("1.3.6.1.4.1.534.1.7.3");
  if (snap.BatteryStatus == BatteryLow || snap.BatteryStatus == BatteryDepleted) add("1.3.6.1.4.1.534.1.7.4");
  for (const std::string& a : snap.ActiveAlarms) add(alarmOIDFor(AlarmMIB::XUPS, a));
  return out;
}

// set writes f[pos-1], so positions are 1-based, and it only ever turns bits on. Bit 6 is always
// 1. Bit 19 is 1 in normal, bypass or on-battery mode. An overtemperature alarm sets both 26 and
// 45.
std::string buildApcBasicStateFlags(const std::vector<std::string>& active, const StateSnapshot& snap) {
  std::string f(64, '0');
  auto has = [&](std::string_view key) { return std::find(active.begin(), active.end(), key) != active.end(); };
  auto set = [&](int pos, bool on) {
    if (on) f[static_cast<size_t>(pos - 1)] = '1';
  };
  const std::string& mode = snap.PowerMode;
  const std::string& batt = snap.BatteryStatus;
  set(1, !active.empty());
  set(2, mode == PowerModeOnBattery);
  set(3, batt == BatteryLow || has(AlarmBatteryLow));
  set(4, mode == PowerModeNormal);
  set(5, has(AlarmBatteryFault));
  set(6, true);
  set(9, has(AlarmOverload));
  set(11, batt == BatteryDepleted || has(AlarmBatteryDepleted));
  set(12, mode == PowerModeBypass);
  set(19, mode == PowerModeNormal || mode == PowerModeBypass || mode == PowerModeOnBattery);
  set(25, has(AlarmChargerFailure));
  set(26, has(AlarmOvertemp));
  set(41, has(AlarmFanFailure));
  set(45, has(AlarmOvertemp));
  set(47, has(AlarmBypassBad));
  set(53, has(AlarmEPOActive));
  set(58, mode == PowerModeOutputOff);
  return f;
}

void syncDynamicAlarmTable(oidtree::Tree& tree, const OID& entry, std::string_view module,
                           std::string_view idColumn, int prevRows, const alarmTableSpec& spec) {
  // The cell for row r of column c is entry.c.r. Each upserted node gets ObjectOID entry.c and the
  // name "<column>.<r>".
  auto cell = [&](uint32_t column, uint32_t row) { return entry.Append({column, row}); };
  auto upsert = [&](uint32_t column, uint32_t row, std::string_view name, const char* type, common::Value v) {
    oidtree::Node n;
    n.Oid = cell(column, row);
    n.ObjectOID = entry.Append({column});
    n.Name = std::string(name) + "." + std::to_string(row);
    n.BaseName = std::string(name);
    n.Module = std::string(module);
    n.ASNType = type;
    n.Value = std::move(v);
    n.Access = "read-only";
    (void)tree.Upsert(std::move(n));
  };
  const uint32_t n = static_cast<uint32_t>(spec.Descrs.size());
  for (uint32_t i = 1; i <= n; ++i) {
    if (spec.WriteID) upsert(1, i, idColumn, oidtree::kInteger, int64_t{i});
    upsert(2, i, spec.DescrColumn, oidtree::kObjectIdentifier, spec.Descrs[i - 1]);
    // A non-empty Times must hold at least one entry per description, since it is indexed by i-1.
    upsert(3, i, spec.TimeColumn, spec.TimeType.c_str(), spec.Times.empty() ? spec.TimeValue : spec.Times[i - 1]);
  }
  // Rows past n go: at least up to the previous row count, and on as long as
  // rows remain (a freshly built tree has one row per phase in every table).
  const uint32_t upTo = static_cast<uint32_t>(std::max(prevRows, 1));
  // With n=1 and prevRows=3, upTo is 3: rows 2 and 3 are deleted unconditionally, and the loop
  // stops at the first row at or past 3 where nothing was removed. If n ≥ upTo, it stops at the
  // first empty row after n.
  for (uint32_t r = n + 1;; ++r) {
    bool removed = false;
    for (uint32_t c = 1; c <= 3; ++c) removed = tree.Delete(cell(c, r)) || removed;
    if (r >= upTo && !removed) break;
  }
}

int syncStateToOIDTree(oidtree::Tree* tree, const mibcontainer::Profile* profile, uint32_t uptime, int prevRows,
                       const StateSnapshot& snap, AlarmRaiseTimes* raised) {
  if (tree == nullptr) return 0;
  // Only exactly 3 phases counts as three-phase; any other count is treated as 1.
  const int n = snap.PhasesCount == 3 ? 3 : 1;
  const PresenceLayout& layout = presenceLayout(n);
  std::vector<bool> present;
  tree->Contains(layout.oids, present);

  std::vector<ValueUpdate> updates;
  updates.reserve(96);

  // RFC 1628 scalars, typed as the tree has them.
  const auto& scalars = rfcScalars();
  for (size_t i = 0; i < scalars.size(); ++i)
    if (present[i]) updates.push_back(update(scalars[i].oid, "", scalarValue(scalars[i].what, snap)));

  // RFC 1628 per-phase cells, each row from its own phase.
  const TelemetrySnapshot& t = snap.Telemetry;
  const auto& cells = rfcCells();
  for (uint32_t j = 0; j < static_cast<uint32_t>(n); ++j) {
    const PhaseTelemetry p = phaseOf(snap, j);
    CellValues cv;
    // Current is in tenths of amps. Power is the rated power scaled by the phase's load and split
    // evenly: load/100 × kRatedWatts / n.
    cv.current = roundInt(phaseCurrent(p, n) * 10);
    cv.power = roundInt(p.OutputLoadPct / 100 * kRatedWatts / n);
    for (size_t c = 0; c < cells.size(); ++c) {
      const size_t at = layout.cellsAt + j * cells.size() + c;
      if (present[at]) updates.push_back(update(layout.oids[at], "", cellValue(cells[c].what, t, p, cv)));
    }
  }

  if (profile != nullptr) {
    // The profile's telemetry targets (created when absent).
    appendTelemetryTargets(*tree, *profile, snap, updates);

    // Power-mode codes.
    // A sleeping or rebooting unit reads its own code where the profile has one.
    const auto& pm = profile->States.PowerMode;
    // The OutputOffAs code wins when the profile has one, then the PowerMode code. If neither
    // matches, no power-mode object is written.
    auto code = snap.OutputOffAs.empty() ? pm.Values.end() : pm.Values.find(snap.OutputOffAs);
    if (code == pm.Values.end()) code = pm.Values.find(snap.PowerMode);
    if (code != pm.Values.end()) {
      for (const std::string& text : pm.OIDs) {
        auto oid = oidtree::ParseOID(text);
        if (!oid) continue;
        // Other modules get upsOutputSource from the RFC 1628 codes above.
        if (*oid == kUpsOutputSource && profile->ModuleName != "UPS-MIB") continue;
        int64_t v = code->second;
        if (*oid == kCpsOutputStatus && snap.PowerMode == PowerModeNormal && snap.HasAlarm(AlarmOverload))
          v = kCpsOnOverload;
        updates.push_back(update(std::move(*oid), oidtree::kInteger, v));
      }
    }

    // Battery-status codes.
    for (const auto& bs : profile->States.BatteryStatus) {
      auto code = bs.Values.find(snap.BatteryStatus);
      if (code == bs.Values.end()) continue;
      auto oid = oidtree::ParseOID(bs.OID);
      if (!oid) continue;
      updates.push_back(update(std::move(*oid), oidtree::kInteger, code->second));
    }

    // Alarm status objects.
    for (const auto& [key, target] : profile->Alarms) {
      if (target.StatusOID.empty()) continue;
      auto oid = oidtree::ParseOID(target.StatusOID);
      if (!oid) continue;
      // The codes come from each object's own enumeration in the current tree, so different
      // objects can use opposite active values.
      const auto [on, off] = alarmStatusCodes(*tree, *oid);
      updates.push_back(update(std::move(*oid), oidtree::kInteger, snap.HasAlarm(key) ? on : off));
    }

    // PowerNet state flags.
    if (present[layout.flagsAt])
      updates.push_back(update(kApcStateFlags, oidtree::kOctetString, buildApcBasicStateFlags(snap.ActiveAlarms, snap)));
  }

  // Alarm counters.
  const std::vector<std::string> eaton = buildEatonActiveAlarmDescrs(snap);
  const auto& counts = alarmCounts();
  for (size_t i = 0; i < counts.size(); ++i) {
    if (!present[layout.countsAt + i]) continue;
    const AlarmMIB mib = counts[i].mib;
    // XUPS counters count the whole eaton list, including its on-battery and low-battery entries.
    // All other counters count the active alarms that have an OID in that MIB.
    const int64_t count = static_cast<int64_t>(
        mib == AlarmMIB::XUPS ? eaton.size()
                              : std::count_if(snap.ActiveAlarms.begin(), snap.ActiveAlarms.end(),
                                              [&](const std::string& a) { return !alarmOIDFor(mib, a).empty(); }));
    updates.push_back(update(counts[i].oid, counts[i].type, typedNumber(counts[i].type, count)));
  }

  // Last transfer causes.
  const auto& causes = transferCauseObjects();
  for (size_t i = 0; i < causes.size(); ++i) {
    if (present[layout.causesAt + i])
      updates.push_back(update(causes[i].oid, oidtree::kInteger, transferCauseCode(causes[i], snap.LastTransferCause)));
  }

  // One batch; pinned nodes keep their values. A failing update ends the
  // batch, and the alarm tables below are kept up to date regardless.
  (void)tree->BatchUpdate(updates, true);

  // Dynamic alarm tables.
  std::vector<std::string> seen;  // the rows present now, for `raised`
  for (const AlarmTable& table : alarmTables()) {
    // Each table is marked by one of the alarm counters.
    size_t at = layout.countsAt;
    while (!(counts[at - layout.countsAt].oid == table.presentWhen)) ++at;
    if (!present[at]) continue;
    alarmTableSpec spec;
    spec.DescrColumn = table.descrColumn;
    spec.TimeColumn = table.timeColumn;
    spec.TimeType = table.timeType;
    spec.WriteID = table.writeID;
    if (table.eaton) {
      spec.Descrs = eaton;
    } else {
      for (const std::string& a : snap.ActiveAlarms) {
        std::string_view oid = alarmOIDFor(table.mib, a);
        if (!oid.empty()) spec.Descrs.emplace_back(oid);
      }
    }
    auto timeValue = [&](uint32_t t) {
      // Integer time columns get an int64; every other type gets the uint32 value.
      return spec.TimeType == oidtree::kInteger ? common::Value(static_cast<int64_t>(t)) : common::Value(t);
    };
    spec.TimeValue = timeValue(uptime);
    if (raised) {
      for (const std::string& descr : spec.Descrs) {
        std::string key = std::string(table.module) + " " + descr;
        // The key is "<module> <descr>". try_emplace keeps an existing entry, so a row that
        // persists keeps its first time, and a new row gets the current uptime.
        auto [it, added] = raised->try_emplace(std::move(key), uptime);
        // Raised before the clock started over (the agent restarted): it was
        // present when the agent started, which RFC 1628 gives the time 0.
        if (it->second > uptime) it->second = 0;
        spec.Times.push_back(timeValue(it->second));
        seen.push_back(it->first);
      }
    }
    // The eaton list can hold up to two entries beyond the active alarms, so its guaranteed
    // deletion range reaches two rows further.
    const int prev = table.eaton ? prevRows + 2 : prevRows;
    syncDynamicAlarmTable(*tree, table.entry, table.module, table.idColumn, prev, spec);
    // Clears column 4 past the new row count, with the same stopping rule as
    // syncDynamicAlarmTable.
    if (table.mib == AlarmMIB::Socomec) {
      const uint32_t rows = static_cast<uint32_t>(spec.Descrs.size());
      const uint32_t upTo = static_cast<uint32_t>(std::max(prevRows, 1));
      for (uint32_t r = rows + 1;; ++r) {
        const bool removed = tree->Delete(kSocomecExtDescColumn.Append({r}));
        if (r >= upTo && !removed) break;
      }
    }
  }

  if (raised) {
    std::sort(seen.begin(), seen.end());
    // Drops every key not seen in this call, including those of tables that are absent. An alarm
    // that clears and later returns therefore gets a new time.
    std::erase_if(*raised, [&](const auto& e) { return !std::binary_search(seen.begin(), seen.end(), e.first); });
  }
  // The larger of the active-alarm count and the eaton list size; callers pass it back as
  // prevRows.
  return static_cast<int>(std::max(snap.ActiveAlarms.size(), eaton.size()));
}

}  // namespace simulator
