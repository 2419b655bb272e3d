#include "snmpengine/engine_objects.h"

#include <algorithm>
#include <array>

namespace snmpengine {

using oidtree::OID;

namespace {

// In the order of EngineObject, which is also their lexicographic order.
const std::array<OID, 11>& names() {
  static const std::array<OID, 11> kNames = {
      OID{1, 3, 6, 1, 6, 3, 10, 2, 1, 1, 0},  // snmpEngineID
      OID{1, 3, 6, 1, 6, 3, 10, 2, 1, 2, 0},  // snmpEngineBoots
      OID{1, 3, 6, 1, 6, 3, 10, 2, 1, 3, 0},  // snmpEngineTime
      OID{1, 3, 6, 1, 6, 3, 10, 2, 1, 4, 0},  // snmpEngineMaxMessageSize
      OID{1, 3, 6, 1, 6, 3, 11, 2, 1, 2, 0},  // snmpInvalidMsgs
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

namespace {
bool before(std::span<const uint32_t> a, const OID& b) {
  return OID::Compare(a.data(), a.size(), b.ids().data(), b.size()) < 0;
}
}  // namespace

std::optional<EngineObject> engineObjectAt(std::span<const uint32_t> oid) {
  // Every name has 11 arcs under 1.3.6.1.6.3: one cheap test rules out
  // nearly every name a request carries.
  if (oid.size() != 11 || oid[4] != 6 || oid[5] != 3) return std::nullopt;
  const auto& all = names();
  for (size_t i = 0; i < all.size(); ++i) {
    if (std::equal(oid.begin(), oid.end(), all[i].ids().begin(), all[i].ids().end())) {
      return static_cast<EngineObject>(i);
    }
  }
  return std::nullopt;
}

std::optional<EngineObject> engineObjectAfter(std::span<const uint32_t> oid) {
  const auto& all = names();
  for (size_t i = 0; i < all.size(); ++i) {
    if (before(oid, all[i])) return static_cast<EngineObject>(i);
  }
  return std::nullopt;
}

bool mayPassEngineObjects(std::span<const uint32_t> oid) { return !before(oid, names().front()); }

}  // namespace snmpengine
