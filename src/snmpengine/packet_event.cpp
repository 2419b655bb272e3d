/*
 * Turns a PacketEvent into the inspector's JSON and builds the DROP event for an answer that could
 * not be sent.
 */
#include "snmpengine/packet_event.h"
#include "snmpengine/set_hook.h"

#include <cstring>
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
  // errorStatus and errorIndex are written only together, so a zero status leaves both keys out.
  if (e.ErrorStatus != 0) {
    j["errorStatus"] = ErrorStatusName(e.ErrorStatus);
    j["errorIndex"] = e.ErrorIndex;
  }
}

PacketEvent UnsentAnswerEvent(PacketEvent answer, int err) {
  std::string reason = std::strerror(err);
  // The first letter of the system text is lowercased so it reads mid-sentence, e.g. "Answer not
  // sent (...): message too long".
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  answer.Category = kCategoryDrop;
  answer.Operation = "DROP";
  // The count is zeroed because no bindings went out.
  answer.VarBindCount = 0;
  answer.Summary = "Answer not sent (" + answer.Summary + "): " + reason;
  return answer;
}

}  // namespace snmpengine
