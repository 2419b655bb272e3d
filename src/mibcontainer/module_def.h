// What the catalogue keeps of one loaded MIB module: its scalars, table
// columns and notifications, each object with an SNMP type and a default.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "common/value.h"
#include "oidtree/node.h"
#include "oidtree/oid.h"

namespace mibcontainer {

struct ObjectDef {
  std::string Name;
  std::string Module;
  oidtree::OID Oid;
  std::string OIDStr;
  std::string ASNType;
  common::Value DefaultValue;  // int64_t, uint32_t, uint64_t or std::string
  std::string Access;
  std::string Units;
  std::string Description;
  std::vector<oidtree::EnumOption> Enums;
  // The values a number may take, or the SIZEs of a string; empty: any.
  std::vector<oidtree::ValueRange> Ranges;
  bool IsColumn = false;
  bool IsIndexColumn = false;
  bool TestAndIncr = false;  // a spin lock (RFC 2579 TestAndIncr)
};

// One object of a table's INDEX clause and how its value becomes
// sub-identifiers of a row's suffix (RFC 2578 section 7.7).
struct IndexPart {
  std::string Name;         // the INDEX object's descriptor
  std::string Kind;         // one of the kIndex* words below
  uint32_t FixedLength = 0; // octets of a fixed-size string (IpAddress: 4)
  bool Implied = false;     // IMPLIED: a variable-length last part without its length
  bool operator==(const IndexPart&) const = default;
};

inline constexpr const char* kIndexInteger = "integer";
inline constexpr const char* kIndexString = "string";
inline constexpr const char* kIndexOID = "oid";

// A conceptual row (the table's entry object) and its INDEX.
struct TableDef {
  std::string Name;  // the entry's descriptor
  oidtree::OID Oid;  // the entry's OID; its columns are Oid.<column>
  std::string OIDStr;
  std::vector<IndexPart> Index;
};

struct NotificationDef {
  std::string Name;
  std::string Module;
  oidtree::OID Oid;
  std::string OIDStr;
  std::string Description;
};

struct ModuleDef {
  std::string Name;
  std::string FileName;
  std::string Organization;
  std::string Description;
  bool HasProfile = false;
  std::string DisplayName;
  std::vector<ObjectDef> Scalars;
  std::vector<ObjectDef> Columns;
  std::vector<TableDef> Tables;
  std::vector<NotificationDef> Notifications;
};

// The scan's verdict on one file of the user MIB folder.
struct FileStatus {
  std::string FileName;
  std::string ModuleName;  // empty when the header could not be read
  std::string Status;      // "OK" or "Error"
  std::string Error;
  int64_t ScalarCount = 0;
  int64_t ColumnCount = 0;
  int64_t NotificationCount = 0;
  bool HasProfile = false;
  // Problems of the module's profile against the module (rows its tables do
  // not have); the module still loads.
  std::vector<std::string> Warnings;
};

inline constexpr const char* kStatusOK = "OK";
inline constexpr const char* kStatusError = "Error";

// The records as the page receives them (keys of the catalogue's JSON).
void to_json(nlohmann::json& j, const ObjectDef& o);
void to_json(nlohmann::json& j, const NotificationDef& n);
void to_json(nlohmann::json& j, const IndexPart& p);
void to_json(nlohmann::json& j, const TableDef& t);
void to_json(nlohmann::json& j, const ModuleDef& m);
void to_json(nlohmann::json& j, const FileStatus& f);
FileStatus FileStatusFromJSON(const nlohmann::json& j);

// The same JSON read back; the default value takes its C++ kind from the
// object's ASN type. Used between the scan worker and the catalogue and by
// the scan cache.
common::Result<ModuleDef> ModuleDefFromJSON(const nlohmann::json& j);

}  // namespace mibcontainer
