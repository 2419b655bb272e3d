// What every instance of one object has in common: its names, type, module,
// access, units, description, enum labels and ranges (or sizes). A tree keeps per node only its
// OID, value and override flag, and points at one of these.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "oidtree/node.h"

namespace oidtree {

struct NodeMeta {
  OID ObjectOID;
  std::string Name;
  std::string BaseName;
  std::string Module;
  std::string ASNType;
  std::string Access;
  std::string Units;
  std::string Description;
  std::vector<EnumOption> Enums;
  std::vector<ValueRange> Ranges;
  bool TestAndIncr = false;
  // The BER tag the type travels as (derived from ASNType).
  uint8_t Tag = ber::kOctetString;

  bool operator==(const NodeMeta& o) const {
    return ObjectOID == o.ObjectOID && Name == o.Name && BaseName == o.BaseName && Module == o.Module &&
           ASNType == o.ASNType && Access == o.Access && Units == o.Units && Description == o.Description &&
           Enums == o.Enums && Ranges == o.Ranges && TestAndIncr == o.TestAndIncr;
  }
};

// Immutable once interned: a catalogue refresh or a changed node interns a
// new copy and never alters one a running tree points at.
using NodeMetaPtr = std::shared_ptr<const NodeMeta>;

// The one shared copy of `meta`'s content: every tree holding equal metadata
// (all instances of a module, and every clone) points at the same object,
// which lives as long as any of them uses it.
NodeMetaPtr InternNodeMeta(NodeMeta meta);

// The metadata part of `n`, moved out of it.
NodeMeta TakeNodeMeta(Node& n);

// The BER tag of an ASN type name (OctetString for unknown names).
uint8_t BERTagOf(const std::string& asnType);

// FillVarBind for a value whose type's tag is known already.
void FillVarBindTagged(uint8_t tag, const common::Value& value, VarBind& out);

}  // namespace oidtree
