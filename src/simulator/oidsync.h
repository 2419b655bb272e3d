// Writes a simulator's state into its OID tree: the RFC 1628 objects, the
// profile's telemetry targets, power-mode, battery-status and alarm-status
// codes, the vendor alarm counters and alarm tables, APC's state flags and
// CyberPower's overload status. Scalars and columns go in one batch that
// respects manual overrides; alarm-table rows are inserted and deleted after it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/value.h"
#include "mibcontainer/profile.h"
#include "oidtree/tree.h"
#include "simulator/snapshot.h"

namespace simulator {

// When each alarm row appeared ("<module> <description OID>" to the uptime
// then), kept by the simulator from one synchronisation to the next.
using AlarmRaiseTimes = std::map<std::string, uint32_t, std::less<>>;

// Returns the number of alarm-table rows now present, to be passed back as
// `prevRows` next time (1 for a new simulator or a new tree). Without a tree
// nothing happens and 0 is returned. `uptime` is in hundredths of a second,
// on the clock of the agent's sysUpTime. With `raised`, each alarm row's time
// is the uptime at which the row appeared (0 when it appeared before the
// clock last started over), and rows gone are forgotten; without it every
// row carries `uptime`.
int syncStateToOIDTree(oidtree::Tree* tree, const mibcontainer::Profile* profile, uint32_t uptime, int prevRows,
                       const StateSnapshot& snap, AlarmRaiseTimes* raised = nullptr);

struct alarmTableSpec {
  std::string DescrColumn;
  std::string TimeColumn;
  std::string TimeType;  // "TimeTicks" or "Integer"
  std::vector<std::string> Descrs;  // OID texts, one row each
  common::Value TimeValue;
  std::vector<common::Value> Times;  // one per row; empty: TimeValue in every row
  bool WriteID = false;
};

// Rows 1..n of the table carry the descriptions; rows after n that an
// earlier state left behind are deleted (from n+1 up to at least `prevRows`).
void syncDynamicAlarmTable(oidtree::Tree& tree, const oidtree::OID& entry, std::string_view module,
                           std::string_view idColumn, int prevRows, const alarmTableSpec& spec);

// xupsOnBattery when on battery, xupsLowBattery when the battery is low or
// depleted, then the XUPS-MIB object of each active alarm, without repeats.
std::vector<std::string> buildEatonActiveAlarmDescrs(const StateSnapshot& snap);

// PowerNet's upsBasicStateOutputState: 64 characters '0'/'1', position 1 leftmost.
std::string buildApcBasicStateFlags(const std::vector<std::string>& activeAlarms, const StateSnapshot& snap);

}  // namespace simulator
