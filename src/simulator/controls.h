// What managers write (SET) into a simulated UPS. A SET that passed the
// agent's checks reaches the simulator as a list of writes applied all at
// once or not at all. Plain settings (sysName, sysContact, the upsConfig
// values, delays ...) are kept per instance: served back, saved with the
// rack and written again after every synchronisation so the simulation does
// not overwrite them; a manual override still wins over them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/value.h"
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

}  // namespace simulator
