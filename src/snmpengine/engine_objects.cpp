#include "snmpengine/engine_objects.h"

#include <algorithm>
#include <array>

namespace snmpengine {

using oidtree::OID;

namespace {

// In the order of EngineObject, which is also their lexicographic order.
const std::array<OID, 13>& names() {
  static const std::array<OID, 13> kNames = {
      OID{1, 3, 6, 1, 6, 3, 10, 2, 1, 1, 0},  // snmpEngineID
      OID{1, 3, 6, 1, 6, 3, 10, 2, 1, 2, 0},  // snmpEngineBoots
      OID{1, 3, 6, 1, 6, 3, 10, 2, 1, 3, 0},  // snmpEngineTime
      OID{1, 3, 6, 1, 6, 3, 10, 2, 1, 4, 0},  // snmpEngineMaxMessageSize
      OID{1, 3, 6, 1, 6, 3, 11, 2, 1, 1, 0},  // snmpUnknownSecurityModels
      OID{1, 3, 6, 1, 6, 3, 11, 2, 1, 2, 0},  // snmpInvalidMsgs
      OID{1, 3, 6, 1, 6, 3, 12, 1, 5, 0},     // snmpUnknownContexts
      OID{1, 3, 6, 1, 6, 3, 15, 1, 1, 1, 0},  // usmStatsUnsupportedSecLevels
      OID{1, 3, 6, 1, 6, 3, 15, 1, 1, 2, 0},  // usmStatsNotInTimeWindows
      OID{1, 3, 6, 1, 6, 3, 15, 1, 1, 3, 0},  // usmStatsUnknownUserNames
      OID{1, 3, 6, 1, 6, 3, 15, 1, 1, 4, 0},  // usmStatsUnknownEngineIDs
      OID{1, 3, 6, 1, 6, 3, 15, 1, 1, 5, 0},  // usmStatsWrongDigests
      OID{1, 3, 6, 1, 6, 3, 15, 1, 1, 6, 0},  // usmStatsDecryptionErrors
  };
  return kNames;
}

}  // namespace

const OID& engineObjectName(EngineObject o) { return names()[static_cast<size_t>(o)]; }

std::optional<EngineObject> engineObjectAt(std::span<const uint32_t> oid) {
  // Every name lies under 1.3.6.1.6.3 in 10 or 11 arcs: one cheap test rules
  // out nearly every name a request carries.
  if (oid.size() < 10 || oid.size() > 11 || oid[4] != 6 || oid[5] != 3) return std::nullopt;
  const auto& all = names();
  for (size_t i = 0; i < all.size(); ++i) {
    if (std::equal(oid.begin(), oid.end(), all[i].ids().begin(), all[i].ids().end())) {
      return static_cast<EngineObject>(i);
    }
  }
  return std::nullopt;
}

std::span<const OID> engineObjectNames() { return names(); }

bool belowEngineObject(std::span<const uint32_t> oid) {
  for (const OID& name : names()) {
    const std::span<const uint32_t> object(name.ids().data(), name.size() - 1);
    if (oid.size() >= object.size() && std::equal(object.begin(), object.end(), oid.begin())) return true;
  }
  return false;
}

}  // namespace snmpengine
