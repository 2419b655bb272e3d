// Turning a loaded module into the catalogue's object lists, and the mapping
// from SMI types to SNMP value types and defaults.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/value.h"
#include "mibcontainer/module_def.h"
#include "mibcontainer/smi_adapter.h"

namespace mibcontainer {

struct TypeMapping {
  std::string ASNType;
  common::Value DefaultValue;
  std::vector<oidtree::EnumOption> Enums;
  // What a written value must fit: values of a number, SIZEs of a string.
  std::vector<oidtree::ValueRange> Ranges;
  std::string Units;
  bool TestAndIncr = false;
};

// The SNMP type and default of an object of type `type` (none: "OctetString"
// with the empty string).
TypeMapping ResolveNodeTypeAndDefault(const std::optional<SmiTypeInfo>& type);

// How an INDEX object's values are encoded in a row's suffix.
IndexPart IndexPartOf(const SmiNodeInfo& node);

// The object definition of a scalar or column node.
ObjectDef ExtractObjectDef(const SmiNodeInfo& node, const std::string& moduleName);

// Scalars, columns (with their index flags) and notifications of `module`,
// in the parser's node order. `HasProfile` is false and `DisplayName` the
// module name; the catalogue fills both from its profiles.
ModuleDef MaterializeModule(const SmiParser& parser, const SmiModuleInfo& module, const std::string& fileName);

}  // namespace mibcontainer
