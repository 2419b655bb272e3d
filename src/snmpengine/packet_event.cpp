#include "snmpengine/packet_event.h"

#include <nlohmann/json.hpp>

namespace snmpengine {

void to_json(nlohmann::json& j, const PacketEvent& e) {
  j = nlohmann::json{{"timestampUtc", common::FormatRFC3339Nano(e.TimestampUTC)},
                     {"instanceId", e.InstanceID},
                     {"instanceName", e.InstanceName},
                     {"category", e.Category},
                     {"operation", e.Operation},
                     {"version", e.Version},
                     {"remoteAddr", e.RemoteAddr}};
  if (!e.PrimaryOID.empty()) j["primaryOid"] = e.PrimaryOID;
  j["varBindCount"] = e.VarBindCount;
  j["summary"] = e.Summary;
}

}  // namespace snmpengine
