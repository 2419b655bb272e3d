// One event raised by an agent: a request answered, something refused or
// dropped, a report or a trap sent. The rack turns these into inspector lines.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "common/text.h"
#include "oidtree/varbind_list.h"

namespace snmpengine {

inline constexpr const char* kCategorySNMP = "SNMP";
inline constexpr const char* kCategoryDrop = "DROP";
inline constexpr const char* kCategoryTrap = "TRAP";

struct PacketEvent {
  common::SystemTime TimestampUTC{};  // set on emission when left unset
  std::string InstanceID;
  std::string InstanceName;
  std::string Category;   // "SNMP", "DROP", "TRAP"
  std::string Operation;  // "GET", "GETNEXT", "GETBULK", "SET", "REPORT", "DROP", "PORT_ERROR", "TRAP"
  std::string Version;    // "v1", "v2c", "v3" or empty
  std::string RemoteAddr;
  std::string PrimaryOID;  // dotted, no leading dot; left out of the JSON when empty
  int64_t VarBindCount = 0;
  std::string Summary;
  // An answer's error-status and error-index (RFC 3416); 0 for none, and
  // then left out of the JSON.
  int32_t ErrorStatus = 0;
  int32_t ErrorIndex = 0;
  // An answer's first kEventVarBinds bindings as they went out, kept raw:
  // the inspector formats them (VarBindText) only when it shows them.
  std::shared_ptr<const oidtree::VarBindList> VarBinds;
};

inline constexpr size_t kEventVarBinds = 16;

// timestampUtc is RFC 3339 with fractional seconds and "Z".
void to_json(nlohmann::json& j, const PacketEvent& e);

using EventCallback = std::function<void(const PacketEvent&)>;

// The event of an answer (or report) that could not be sent: a DROP event
// carrying the answer's summary and the system's reason (`err`, an errno).
PacketEvent UnsentAnswerEvent(PacketEvent answer, int err);

}  // namespace snmpengine
