// The SNMP engine's own objects, which every agent serves whatever its tree
// holds: snmpEngineID, snmpEngineBoots, snmpEngineTime and
// snmpEngineMaxMessageSize (SNMP-FRAMEWORK-MIB), snmpInvalidMsgs
// (SNMP-MPD-MIB) and the six usmStats counters (SNMP-USER-BASED-SM-MIB).
// Their values are computed when a request reads them, and GETNEXT and
// GETBULK merge them into the tree's order.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "oidtree/oid.h"

namespace snmpengine {

enum class EngineObject : uint8_t {
  EngineID,
  EngineBoots,
  EngineTime,
  MaxMessageSize,
  InvalidMsgs,
  UnsupportedSecLevels,
  NotInTimeWindows,
  UnknownUserNames,
  UnknownEngineIDs,
  WrongDigests,
  DecryptionErrors,
};

// The object's instance name (for example 1.3.6.1.6.3.10.2.1.2.0).
const oidtree::OID& engineObjectName(EngineObject o);

// The object named exactly `oid`, if any.
std::optional<EngineObject> engineObjectAt(std::span<const uint32_t> oid);

// The first object whose name sorts after `oid`, if any.
std::optional<EngineObject> engineObjectAfter(std::span<const uint32_t> oid);

// Whether a walk that has reached `oid` (a tree node, or the name of an
// endOfMibView) may have stepped over an engine object: false for every
// name below the first of them, which is nearly every name a tree holds.
bool mayPassEngineObjects(std::span<const uint32_t> oid);

}  // namespace snmpengine
