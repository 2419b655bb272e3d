/*
 * Converts module records to JSON and back. The to_json overloads write fixed keys; they leave out
 * empty optional texts, empty lists and false flags. The readers treat a missing or wrongly typed
 * field as empty, zero or false. A module fails only when it is not a JSON object, when one of its
 * scalars or columns is not an object, or when an object, table or notification has an OID that
 * does not parse. The kind of a default value is rebuilt from the ASN type, so the type text must
 * survive the round trip for the default to keep its kind.
 */
#include "mibcontainer/module_def.h"

#include <nlohmann/json.hpp>

#include "oidtree/value.h"

namespace mibcontainer {

using common::Error;
using common::Result;
using nlohmann::json;

// Writes the OID as its text; the reader parses it and recomputes OIDStr from the parsed OID.
void to_json(json& j, const ObjectDef& o) {
  j = json::object();
  j["name"] = o.Name;
  j["module"] = o.Module;
  j["oid"] = o.OIDStr;
  j["asnType"] = o.ASNType;
  // Written through oidtree::ValueToJSON; defaultFromJSON below reads it back by the ASN type.
  j["defaultValue"] = oidtree::ValueToJSON(o.DefaultValue);
  j["access"] = o.Access;
  if (!o.Units.empty()) j["units"] = o.Units;
  if (!o.Description.empty()) j["description"] = o.Description;
  if (!o.Enums.empty()) j["enums"] = o.Enums;
  // Each range becomes {"min": .., "max": ..}; the reader skips entries whose two bounds are not
  // both integers.
  if (!o.Ranges.empty()) {
    json& ranges = j["ranges"] = json::array();
    for (const auto& r : o.Ranges) ranges.push_back({{"min", r.Min}, {"max", r.Max}});
  }
  j["isColumn"] = o.IsColumn;
  // Only true flags are written; the reader takes a missing key as false, so the round trip is
  // exact. isColumn is always written.
  if (o.IsIndexColumn) j["isIndexColumn"] = true;
  if (o.TestAndIncr) j["testAndIncr"] = true;
}

void to_json(json& j, const NotificationDef& n) {
  j = json::object();
  j["name"] = n.Name;
  j["module"] = n.Module;
  j["oid"] = n.OIDStr;
  if (!n.Description.empty()) j["description"] = n.Description;
}

// fixedLength is left out when 0 and implied when false; the reader restores both defaults.
void to_json(json& j, const IndexPart& p) {
  j = json::object();
  j["name"] = p.Name;
  j["kind"] = p.Kind;
  if (p.FixedLength) j["fixedLength"] = p.FixedLength;
  if (p.Implied) j["implied"] = true;
}

void to_json(json& j, const TableDef& t) {
  j = json::object();
  j["name"] = t.Name;
  j["oid"] = t.OIDStr;
  j["index"] = t.Index;
}

// The vectors serialise element by element through the overloads above, found by nlohmann through
// argument-dependent lookup.
void to_json(json& j, const ModuleDef& m) {
  j = json::object();
  j["name"] = m.Name;
  j["fileName"] = m.FileName;
  if (!m.Organization.empty()) j["organization"] = m.Organization;
  if (!m.Description.empty()) j["description"] = m.Description;
  j["hasProfile"] = m.HasProfile;
  j["displayName"] = m.DisplayName;
  j["scalars"] = m.Scalars;
  j["columns"] = m.Columns;
  j["tables"] = m.Tables;
  j["notifications"] = m.Notifications;
}

// Counts are always written; error and warnings only when not empty.
void to_json(json& j, const FileStatus& f) {
  j = json::object();
  j["fileName"] = f.FileName;
  j["moduleName"] = f.ModuleName;
  j["status"] = f.Status;
  if (!f.Error.empty()) j["error"] = f.Error;
  j["scalarCount"] = f.ScalarCount;
  j["columnCount"] = f.ColumnCount;
  j["notificationCount"] = f.NotificationCount;
  j["hasProfile"] = f.HasProfile;
  if (!f.Warnings.empty()) j["warnings"] = f.Warnings;
}

namespace {

// A missing key or a value that is not a string reads as the empty string.
std::string str(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON true is true; a string "true" or a 1 reads as false.
bool flag(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

// The error carries the object's name, as in "object ifIndex: …", so a bad entry can be found in a
// long list.
Result<oidtree::OID> oidOf(const json& j) {
  auto oid = oidtree::ParseOID(str(j, "oid"));
  if (!oid) return Error("object " + str(j, "name") + ": " + oid.error().Message());
  return oid;
}

// The default's kind follows from the type, as the type mapping chose both.
common::Value defaultFromJSON(const std::string& asnType, const json& v) {
  if (asnType == oidtree::kInteger) return v.is_number() ? v.get<int64_t>() : int64_t{0};
  if (asnType == oidtree::kGauge32 || asnType == oidtree::kCounter32 || asnType == oidtree::kTimeTicks) {
    return v.is_number() ? v.get<uint32_t>() : uint32_t{0};
  }
  if (asnType == oidtree::kCounter64) return v.is_number() ? v.get<uint64_t>() : uint64_t{0};
  return v.is_string() ? v.get<std::string>() : std::string();
}

// Only a non-object entry or an unparsable OID fail; every other field falls back to empty, zero
// or false.
Result<ObjectDef> objectFromJSON(const json& j) {
  if (!j.is_object()) return Error("object definition is not a JSON object");
  ObjectDef o;
  o.Name = str(j, "name");
  o.Module = str(j, "module");
  auto oid = oidOf(j);
  if (!oid) return oid.error();
  o.Oid = std::move(oid.value());
  // OIDStr is rebuilt from the parsed OID rather than copied from the input text.
  o.OIDStr = o.Oid.String();
  o.ASNType = str(j, "asnType");
  o.DefaultValue = defaultFromJSON(o.ASNType, j.value("defaultValue", json()));
  o.Access = str(j, "access");
  o.Units = str(j, "units");
  o.Description = str(j, "description");
  // Non-object enum entries are skipped; a missing or non-numeric value reads as 0.
  if (auto it = j.find("enums"); it != j.end() && it->is_array()) {
    for (const auto& e : *it) {
      if (!e.is_object()) continue;
      auto v = e.find("value");
      o.Enums.push_back(oidtree::EnumOption{str(e, "label"), v != e.end() && v->is_number() ? v->get<int64_t>() : 0});
    }
  }
  if (auto it = j.find("ranges"); it != j.end() && it->is_array()) {
    for (const auto& r : *it) {
      auto lo = r.find("min");
      auto hi = r.find("max");
      if (lo == r.end() || hi == r.end() || !lo->is_number_integer() || !hi->is_number_integer()) continue;
      o.Ranges.push_back(oidtree::ValueRange{lo->get<int64_t>(), hi->get<int64_t>()});
    }
  }
  o.IsColumn = flag(j, "isColumn");
  o.IsIndexColumn = flag(j, "isIndexColumn");
  o.TestAndIncr = flag(j, "testAndIncr");
  return o;
}

// Only JSON integers count; floats, strings and missing keys read as 0.
int64_t count(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

}  // namespace

// Never fails: input that is not an object gives a default FileStatus, and non-string warnings are
// dropped.
FileStatus FileStatusFromJSON(const json& j) {
  FileStatus f;
  if (!j.is_object()) return f;
  f.FileName = str(j, "fileName");
  f.ModuleName = str(j, "moduleName");
  f.Status = str(j, "status");
  f.Error = str(j, "error");
  f.ScalarCount = count(j, "scalarCount");
  f.ColumnCount = count(j, "columnCount");
  f.NotificationCount = count(j, "notificationCount");
  f.HasProfile = flag(j, "hasProfile");
  if (auto it = j.find("warnings"); it != j.end() && it->is_array()) {
    for (const auto& w : *it)
      if (w.is_string()) f.Warnings.push_back(w.get<std::string>());
  }
  return f;
}

Result<ModuleDef> ModuleDefFromJSON(const json& j) {
  if (!j.is_object()) return Error("module definition is not a JSON object");
  ModuleDef m;
  m.Name = str(j, "name");
  m.FileName = str(j, "fileName");
  m.Organization = str(j, "organization");
  m.Description = str(j, "description");
  m.HasProfile = flag(j, "hasProfile");
  m.DisplayName = str(j, "displayName");
  // Scalars and columns share one reading loop; the key decides which list gets the objects.
  for (const char* key : {"scalars", "columns"}) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_array()) continue;
    auto& list = std::string(key) == "scalars" ? m.Scalars : m.Columns;
    list.reserve(it->size());
    for (const auto& o : *it) {
      auto def = objectFromJSON(o);
      // The first bad object aborts the whole module, and the error is prefixed with the module
      // name.
      if (!def) return Error("module " + m.Name + ": " + def.error().Message());
      list.push_back(std::move(def.value()));
    }
  }
  if (auto it = j.find("tables"); it != j.end() && it->is_array()) {
    for (const auto& t : *it) {
      // Unlike scalars and columns, non-object tables and notifications are skipped silently.
      if (!t.is_object()) continue;
      TableDef d;
      d.Name = str(t, "name");
      auto oid = oidOf(t);
      if (!oid) return Error("module " + m.Name + ": " + oid.error().Message());
      d.Oid = std::move(oid.value());
      d.OIDStr = d.Oid.String();
      if (auto idx = t.find("index"); idx != t.end() && idx->is_array()) {
        for (const auto& p : *idx) {
          if (!p.is_object()) continue;
          IndexPart part;
          part.Name = str(p, "name");
          part.Kind = str(p, "kind");
          // The int64 read is narrowed to uint32.
          part.FixedLength = static_cast<uint32_t>(count(p, "fixedLength"));
          part.Implied = flag(p, "implied");
          d.Index.push_back(std::move(part));
        }
      }
      m.Tables.push_back(std::move(d));
    }
  }
  if (auto it = j.find("notifications"); it != j.end() && it->is_array()) {
    for (const auto& n : *it) {
      if (!n.is_object()) continue;
      NotificationDef d;
      d.Name = str(n, "name");
      d.Module = str(n, "module");
      auto oid = oidOf(n);
      if (!oid) return Error("module " + m.Name + ": " + oid.error().Message());
      d.Oid = std::move(oid.value());
      d.OIDStr = d.Oid.String();
      d.Description = str(n, "description");
      m.Notifications.push_back(std::move(d));
    }
  }
  return m;
}

}  // namespace mibcontainer
