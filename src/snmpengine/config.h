// An agent's persisted configuration. The JSON keys are part of the rack file
// format and of the page's records, so they never change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"

namespace snmpengine {

// Bind modes.
inline constexpr const char* kBindIPv4Any = "ipv4_any";
inline constexpr const char* kBindIPv6Any = "ipv6_any";
inline constexpr const char* kBindDualStack = "dual_stack";
inline constexpr const char* kBindSpecificIP = "specific_ip";
inline constexpr const char* kBindSpecificIPv4 = "specific_ipv4";
inline constexpr const char* kBindSpecificIPv6 = "specific_ipv6";

// Version modes.
inline constexpr const char* kVersionV1V2c = "v1_v2c";
inline constexpr const char* kVersionV1 = "v1";
inline constexpr const char* kVersionV2c = "v2c";
inline constexpr const char* kVersionV3 = "v3";
inline constexpr const char* kVersionAll = "all";

// Security levels.
inline constexpr const char* kNoAuthNoPriv = "noAuthNoPriv";
inline constexpr const char* kAuthNoPriv = "authNoPriv";
inline constexpr const char* kAuthPriv = "authPriv";

// Agent states.
inline constexpr const char* kStateStopped = "Stopped";
inline constexpr const char* kStateRunning = "Running";
inline constexpr const char* kStatePortError = "Port Error";

inline constexpr const char* kDefaultCommunity = "qorvix";
inline constexpr int kDefaultPort = 1161;
inline constexpr int kMaxLatencyMs = 5000;
// RFC 3414 2.2.2: engine boots latch at 2147483647, the largest value the
// message header carries.
inline constexpr uint32_t kMaxEngineBoots = 2147483647;

struct FaultConfig {
  bool CommLost = false;
  int64_t LatencyMs = 0;
  int64_t PacketDropPct = 0;

  // LatencyMs limited to 0..5000 and PacketDropPct to 0..100.
  FaultConfig Clamp() const;
  bool operator==(const FaultConfig&) const = default;
};

struct V3Config {
  std::string SecurityLevel;
  std::string Username;
  std::string AuthProtocol;
  std::string AuthPassphrase;
  std::string PrivProtocol;
  std::string PrivPassphrase;
  std::string EngineIDHex;
  uint32_t EngineBoots = 0;
  // The user may write (SET) at its security level, like snmpd's rwuser.
  bool WriteAccess = false;
  bool operator==(const V3Config&) const = default;
};

struct Config {
  std::string InstanceID;
  std::string InstanceName;
  std::string BindMode;
  std::string BindIP;
  int64_t Port = 0;
  std::string VersionMode;
  std::string ReadCommunity;
  // Reads and writes, like snmpd's rwcommunity; empty: no SNMPv1/v2c writes.
  // A credential: protected at rest and never logged.
  std::string WriteCommunity;
  V3Config V3;
  std::vector<std::string> TrapTargets;
  // What traps go out as: "v2c" (with the read community) or "v3" (from the
  // SNMPv3 user); empty: v3 when the agent answers SNMPv3, v2c otherwise.
  std::string TrapVersion;
  FaultConfig Faults;
  bool operator==(const Config&) const = default;

  bool TrapsAsV3() const {
    if (!TrapVersion.empty()) return TrapVersion == "v3";
    return VersionMode == "v3" || VersionMode == "all";
  }

  // Whether any principal may write; without one, SET is answered as by a
  // read-only agent.
  bool WritesConfigured() const { return !WriteCommunity.empty() || V3.WriteAccess; }
};

// Defaults for a new instance; a negative port means 1161.
Config DefaultConfig(const std::string& instanceID, const std::string& instanceName, int64_t port);

// JSON form. from_json reads only the keys that are present, so decoding into
// a filled record keeps the fields the document leaves out; it throws
// nlohmann's exceptions on a key of the wrong type (ConfigFromJSON catches them).
void to_json(nlohmann::json& j, const FaultConfig& f);
void from_json(const nlohmann::json& j, FaultConfig& f);
void to_json(nlohmann::json& j, const V3Config& v);
void from_json(const nlohmann::json& j, V3Config& v);
void to_json(nlohmann::json& j, const Config& c);
void from_json(const nlohmann::json& j, Config& c);

// Decodes `j` over `base`; a wrongly typed key fails with the decoder's message.
common::Result<Config> ConfigFromJSON(const nlohmann::json& j, Config base = {});

}  // namespace snmpengine
