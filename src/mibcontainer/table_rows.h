// Which rows a table of a simulated UPS has, and what its index columns hold.
//
// A row is named by its suffix: one part per INDEX object, each encoded as
// RFC 2578 section 7.7 says (an integer is one sub-identifier; a string is
// its length and its octets, or just its octets when fixed-size or IMPLIED;
// an OID likewise). Without a word from the profile a table has one row per
// phase, numbered in its last index part, with 1 in the parts before it.
// A profile's `tables:` entry names the rows exactly; "{phase}" in a row
// stands for each phase number, so one line serves 1- and 3-phase units.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/value.h"
#include "mibcontainer/module_def.h"
#include "mibcontainer/profile.h"
#include "oidtree/oid.h"

namespace mibcontainer {

inline constexpr const char* kPhasePlaceholder = "{phase}";

// The rows a table has on an instance of `phases` phases: the profile's when
// it lists the table (by the entry's OID), else the default rows.
std::vector<oidtree::OID> TableRows(const TableDef& table, const Profile* profile, int phases);

// The value an index column holds in a row: the row's part for that object
// (an integer, the string's octets, or an OID's dotted text), or nothing
// when the column is not one of the table's INDEX objects or the suffix does
// not decode. Real firmware sometimes serves more sub-identifiers than the
// INDEX names (PowerNet's phase tables: table, input, phase); the last
// integer object then takes the last one.
std::optional<common::Value> IndexColumnValue(const TableDef& table, const std::string& column,
                                              const oidtree::OID& suffix);

// Problems with a profile's tables and telemetry targets against the modules
// of the tree it serves: a row that does not parse or decode, and a target
// that names a cell of a table on a row the table does not have. Each is one
// line ("telemetry.output_voltage: 1.3.6...: not a row of upsPhaseOutputPhaseEntry").
std::vector<std::string> CheckProfileTables(const Profile& profile, const std::vector<const ModuleDef*>& modules);

// The profile as trees are built and synchronised from it: without the
// telemetry targets that CheckProfileTables reports off their table's rows,
// so a column never holds cells of two shapes.
Profile ServedProfile(const Profile& profile, const std::vector<const ModuleDef*>& modules);

}  // namespace mibcontainer
