/*
 * Converts parsed SMI module information into the catalogue's definitions. MaterializeModule first
 * walks the table rows, recording each table's INDEX parts and every descriptor used as an index.
 * It then walks all nodes, turning scalars and columns into ObjectDefs and notifications into
 * NotificationDefs. The first pass must finish before the second so that columns can be flagged as
 * index columns. Each object's SNMP type, starting value, enums, units and ranges come from its
 * SMI type, matched by well-known type name first and by base type second.
 */
#include "mibcontainer/materialize.h"

#include <limits>
#include <unordered_set>

#include "common/text.h"
#include "oidtree/value.h"

namespace mibcontainer {

namespace {

// Returns the first range's minimum only when it is positive, clamped to the uint32 maximum. For
// example, (5..10) gives 5, (0..10) or no ranges give 0, and a minimum of 2^33 gives 4294967295.
uint32_t positiveFirstMinimum(const SmiTypeInfo& t) {
  if (t.Ranges.empty() || t.Ranges.front().Min <= 0) return 0;
  const int64_t m = t.Ranges.front().Min;
  return m > static_cast<int64_t>(std::numeric_limits<uint32_t>::max()) ? std::numeric_limits<uint32_t>::max()
                                                                        : static_cast<uint32_t>(m);
}

}  // namespace

IndexPart IndexPartOf(const SmiNodeInfo& node) {
  IndexPart p;
  p.Name = node.Descriptor;
  p.Implied = node.Implied;
  // Without type information the part is treated as an integer index.
  p.Kind = kIndexInteger;
  if (!node.Type) return p;
  const SmiTypeInfo& t = *node.Type;
  // IpAddress is matched by name before the base type and always gets a fixed length of 4.
  if (common::ToLower(t.Name) == "ipaddress") {
    p.Kind = kIndexString;
    p.FixedLength = 4;
  } else if (t.BaseType == SmiBaseType::OctetString || t.BaseType == SmiBaseType::Bits) {
    p.Kind = kIndexString;
    // SIZE (n) with a single size: the length is not encoded.
    if (t.Ranges.size() == 1 && t.Ranges.front().Min == t.Ranges.front().Max && t.Ranges.front().Min > 0) {
      // SIZE (6) gives FixedLength 6, while SIZE (0..6) or several ranges leave it unset.
      p.FixedLength = static_cast<uint32_t>(t.Ranges.front().Min);
    }
  } else if (t.BaseType == SmiBaseType::ObjectIdentifier) {
    p.Kind = kIndexOID;
  }
  return p;
}

namespace {

TypeMapping resolveTypeAndDefault(const std::optional<SmiTypeInfo>& type) {
  TypeMapping m;
  if (!type) {
    m.ASNType = oidtree::kOctetString;
    m.DefaultValue = std::string();
    return m;
  }
  const SmiTypeInfo& t = *type;
  m.Units = t.Units;
  m.TestAndIncr = t.TestAndIncr;
  const std::string name = common::ToLower(t.Name);
  // Type names are compared lowercased and checked before the base type, so a named type is
  // decided by its name alone.
  if (name == "gauge" || name == "gauge32" || name == "unsigned32") {
    m.ASNType = oidtree::kGauge32;
    m.DefaultValue = positiveFirstMinimum(t);
    return m;
  }
  if (name == "counter" || name == "counter32") {
    m.ASNType = oidtree::kCounter32;
    m.DefaultValue = uint32_t{0};
    return m;
  }
  if (name == "counter64") {
    m.ASNType = oidtree::kCounter64;
    m.DefaultValue = uint64_t{0};
    return m;
  }
  if (name == "ipaddress") {
    m.ASNType = oidtree::kIpAddress;
    m.DefaultValue = std::string("0.0.0.0");
    return m;
  }
  if (name == "timeticks" || name == "timestamp") {
    m.ASNType = oidtree::kTimeTicks;
    m.DefaultValue = uint32_t{0};
    return m;
  }
  switch (t.BaseType) {
    case SmiBaseType::Integer32:
    case SmiBaseType::Integer64: {
      m.ASNType = oidtree::kInteger;
      int64_t def = 0;
      // The default is 0 unless the ranges exclude 0, in which case it is the first minimum. For
      // example, (1..100) gives 1 and (-10..10) gives 0. Only the first range's minimum and the
      // last range's maximum are compared.
      if (!t.Ranges.empty() && !(t.Ranges.front().Min <= 0 && 0 <= t.Ranges.back().Max)) def = t.Ranges.front().Min;
      m.DefaultValue = def;
      m.Enums = t.NamedNumbers;
      return m;
    }
    case SmiBaseType::Unsigned32:
      // An Unsigned32 base type not caught by name above is served as INTEGER, with its positive
      // first minimum as the default.
      m.ASNType = oidtree::kInteger;
      m.DefaultValue = int64_t{t.Ranges.empty() || t.Ranges.front().Min <= 0 ? 0 : t.Ranges.front().Min};
      m.Enums = t.NamedNumbers;
      return m;
    case SmiBaseType::Enumeration:
      m.ASNType = oidtree::kInteger;
      // An enumeration starts at its first named number, or at 1 when it has none.
      m.DefaultValue = t.NamedNumbers.empty() ? int64_t{1} : t.NamedNumbers.front().Value;
      m.Enums = t.NamedNumbers;
      return m;
    case SmiBaseType::ObjectIdentifier:
      m.ASNType = oidtree::kObjectIdentifier;
      m.DefaultValue = std::string("0.0");
      return m;
    case SmiBaseType::Unsigned64:
      m.ASNType = oidtree::kCounter64;
      m.DefaultValue = uint64_t{0};
      return m;
    default:
      m.ASNType = oidtree::kOctetString;
      m.DefaultValue = std::string();
      return m;
  }
}

}  // namespace

TypeMapping ResolveNodeTypeAndDefault(const std::optional<SmiTypeInfo>& type) {
  TypeMapping m = resolveTypeAndDefault(type);
  // Numbers and strings are checked against their ranges; an OBJECT
  // IDENTIFIER or IpAddress has none that a SET could miss.
  if (type && (m.ASNType == oidtree::kInteger || m.ASNType == oidtree::kGauge32 ||
               m.ASNType == oidtree::kTimeTicks || m.ASNType == oidtree::kOctetString)) {
    // Counter32, Counter64, IpAddress and OBJECT IDENTIFIER objects therefore carry no ranges.
    m.Ranges = type->Ranges;
  }
  return m;
}

ObjectDef ExtractObjectDef(const SmiNodeInfo& node, const std::string& moduleName) {
  ObjectDef o;
  o.Name = node.Descriptor;
  o.Module = moduleName;
  o.Oid = oidtree::OID(node.Oid);
  o.OIDStr = o.Oid.String();
  o.Description = node.Description;
  // A node with no access reads as read-only; any other access is lowercased, so READ-WRITE
  // becomes read-write.
  o.Access = node.Access.empty() ? "read-only" : common::ToLower(node.Access);
  TypeMapping t = ResolveNodeTypeAndDefault(node.Type);
  o.ASNType = std::move(t.ASNType);
  o.DefaultValue = std::move(t.DefaultValue);
  o.Enums = std::move(t.Enums);
  o.Ranges = std::move(t.Ranges);
  o.Units = std::move(t.Units);
  o.TestAndIncr = t.TestAndIncr;
  return o;
}

ModuleDef MaterializeModule(const SmiParser& parser, const SmiModuleInfo& module, const std::string& fileName) {
  ModuleDef def;
  def.Name = module.Name;
  def.FileName = fileName;
  def.Organization = module.Organization;
  def.Description = module.Description;
  def.DisplayName = module.Name;

  std::unordered_set<std::string> indexNames;
  // First pass, over table rows only. Index descriptors are collected across the whole module so
  // that the second pass can flag columns.
  for (const auto& row : parser.ListNodes(module, /*rowsOnly=*/true)) {
    TableDef table;
    table.Name = row.Descriptor;
    table.Oid = oidtree::OID(row.Oid);
    table.OIDStr = table.Oid.String();
    for (const auto& idx : parser.RowIndex(row)) {
      indexNames.insert(idx.Descriptor);
      table.Index.push_back(IndexPartOf(idx));
    }
    // A row without an OID is not kept as a table, but its index names are still recorded above.
    if (!row.Oid.empty()) def.Tables.push_back(std::move(table));
  }
  for (const auto& node : parser.ListNodes(module, /*rowsOnly=*/false)) {
    // Nodes without an OID are skipped, as are kinds other than scalar, column and notification.
    if (node.Oid.empty()) continue;
    switch (node.Kind) {
      case SmiNodeKind::Scalar:
        def.Scalars.push_back(ExtractObjectDef(node, def.Name));
        break;
      case SmiNodeKind::Column: {
        ObjectDef o = ExtractObjectDef(node, def.Name);
        o.IsColumn = true;
        // A column counts as an index column when any table in this module lists its descriptor in
        // INDEX, not only its own table.
        o.IsIndexColumn = indexNames.count(node.Descriptor) > 0;
        def.Columns.push_back(std::move(o));
        break;
      }
      case SmiNodeKind::Notification: {
        NotificationDef n;
        n.Name = node.Descriptor;
        n.Module = def.Name;
        n.Oid = oidtree::OID(node.Oid);
        n.OIDStr = n.Oid.String();
        n.Description = node.Description;
        def.Notifications.push_back(std::move(n));
        break;
      }
      default:
        break;
    }
  }
  return def;
}

}  // namespace mibcontainer
