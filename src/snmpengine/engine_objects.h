// The SNMP engine's own objects, which every agent serves whatever its tree
// holds: snmpEngineID, snmpEngineBoots, snmpEngineTime and
// snmpEngineMaxMessageSize (SNMP-FRAMEWORK-MIB), snmpUnknownSecurityModels
// and snmpInvalidMsgs (SNMP-MPD-MIB), snmpUnknownContexts (SNMP-TARGET-MIB)
// and the six usmStats counters (SNMP-USER-BASED-SM-MIB). Their values are
// computed when a request reads them; GETNEXT and GETBULK walk their names
// together with the tree's (Tree's `extras`).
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
  UnknownSecurityModels,
  InvalidMsgs,
  UnknownContexts,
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

// Every object's name, in OID order.
std::span<const oidtree::OID> engineObjectNames();

// Whether `oid` names a missing instance of one of the objects (the object
// itself, or below it): a GET answers noSuchInstance there.
bool belowEngineObject(std::span<const uint32_t> oid);

}  // namespace snmpengine
