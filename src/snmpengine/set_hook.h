// The agent's side of a SET that passed its own checks (access, and the MIB's
// type and values): the bindings go to whoever owns the device's state, which
// refuses what that state forbids or applies all of them at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "oidtree/node.h"

namespace snmpengine {

// SNMPv2 error statuses of a SET (RFC 3416 3).
namespace errstatus {
inline constexpr int32_t kBadValue = 3;  // SNMPv1 only
inline constexpr int32_t kNoAccess = 6;
inline constexpr int32_t kWrongType = 7;
inline constexpr int32_t kWrongLength = 8;
inline constexpr int32_t kWrongEncoding = 9;
inline constexpr int32_t kWrongValue = 10;
inline constexpr int32_t kInconsistentValue = 12;
inline constexpr int32_t kResourceUnavailable = 13;
inline constexpr int32_t kCommitFailed = 14;
inline constexpr int32_t kUndoFailed = 15;
inline constexpr int32_t kAuthorizationError = 16;
inline constexpr int32_t kInconsistentName = 18;
}  // namespace errstatus

struct SetBinding {
  oidtree::VarBind Value;  // name, type and value as the manager sent them
  std::string Label;       // the object's name and instance, e.g. "upsTestId.0"
};

struct SetRequest {
  // Who asks, without any credential: "v2c write community from
  // 127.0.0.1:40000", "v3 user upsmon from ...".
  std::string Principal;
  std::string From;  // the manager's address without its port
  std::vector<SetBinding> Bindings;
};

struct SetOutcome {
  int32_t ErrorStatus = 0;  // an SNMPv2 status; the agent maps it for SNMPv1
  int32_t ErrorIndex = 0;   // 1-based
  std::string Reason;       // why, for the inspector
};

// Called on a serving thread with no agent lock held.
using SetHook = std::function<SetOutcome(const SetRequest&)>;

// The status's RFC 3416 name ("wrongType").
const char* ErrorStatusName(int32_t status);
// RFC 3584 4.4: the SNMPv1 status a SNMPv2 one is answered with.
int32_t V1ErrorStatus(int32_t status);

}  // namespace snmpengine
