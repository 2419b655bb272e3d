/*
 * Converts an agent's Config to and from JSON, builds a new instance's defaults and clamps fault
 * settings. Each from_json overload first checks it was given an object, then reads each key
 * through readKey, which changes a field only when its key is present, so decoding over a filled
 * record acts as a partial update. The nested v3 and faults objects are decoded into the existing
 * sub-records the same way. ConfigFromJSON is the entry point that turns the decoder's exceptions
 * into an error result.
 */
#include "snmpengine/config.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "snmpengine/engineid.h"

namespace snmpengine {

using nlohmann::json;

FaultConfig FaultConfig::Clamp() const {
  FaultConfig f = *this;
  // Out-of-range values are limited, not rejected: a latency of 9000 becomes 5000 and a drop of -3
  // becomes 0.
  f.LatencyMs = std::clamp<int64_t>(f.LatencyMs, 0, kMaxLatencyMs);
  f.PacketDropPct = std::clamp<int64_t>(f.PacketDropPct, 0, 100);
  return f;
}

Config DefaultConfig(const std::string& instanceID, const std::string& instanceName, int64_t port) {
  Config c;
  c.InstanceID = instanceID;
  c.InstanceName = instanceName;
  c.BindMode = kBindIPv4Any;
  c.BindIP = "127.0.0.1";
  // Only a negative port selects the default; 0 is kept as given.
  c.Port = port < 0 ? kDefaultPort : port;
  c.VersionMode = kVersionV1V2c;
  c.ReadCommunity = kDefaultCommunity;
  c.V3.SecurityLevel = kAuthPriv;
  c.V3.Username = "upsmon";
  c.V3.AuthProtocol = "SHA256";
  c.V3.AuthPassphrase = "GlimTorq60817?";
  c.V3.PrivProtocol = "AES";
  c.V3.PrivPassphrase = "VendKops39052%";
  // Derived from the instance ID, so building defaults again for the same instance gives the same
  // engine ID.
  c.V3.EngineIDHex = GenerateEngineIDHex(instanceID);
  c.V3.EngineBoots = 1;
  return c;
}

namespace {

template <typename T>
void readKey(const json& j, const char* key, T& field) {
  auto it = j.find(key);
  if (it == j.end()) return;
  if (it->is_null()) {
    field = T{};  // null clears the field, as for an absent list
    return;
  }
  // Integers are checked here rather than left to nlohmann's get, which would convert a float or
  // wrap an oversized number. A non-integer throws type_error and a value outside T throws
  // out_of_range; for T = uint32_t, both -1 and 5000000000 throw.
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    if (!it->is_number_integer()) {
      throw json::type_error::create(302, std::string("key \"") + key + "\" must be an integer", &*it);
    }
    if (it->is_number_unsigned()) {
      const auto u = it->template get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
        throw json::out_of_range::create(406, std::string("key \"") + key + "\" is out of range", &*it);
      }
      field = static_cast<T>(u);
    } else {
      const auto s = it->template get<int64_t>();
      // The upper bound is compared as uint64_t, and only for positive values, because T's maximum
      // may not fit in int64_t when T is uint64_t.
      if (s < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          (s > 0 && static_cast<uint64_t>(s) > static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
        throw json::out_of_range::create(406, std::string("key \"") + key + "\" is out of range", &*it);
      }
      field = static_cast<T>(s);
    }
  } else {
    // Strings, bools and lists use nlohmann's own conversion, which throws type_error on a
    // mismatched JSON type.
    it->get_to(field);
  }
}

}  // namespace

void to_json(json& j, const FaultConfig& f) {
  j = json{{"commLost", f.CommLost}, {"latencyMs", f.LatencyMs}, {"packetDropPct", f.PacketDropPct}};
}

void from_json(const json& j, FaultConfig& f) {
  if (!j.is_object()) throw json::type_error::create(302, "faults must be an object", &j);
  readKey(j, "commLost", f.CommLost);
  readKey(j, "latencyMs", f.LatencyMs);
  readKey(j, "packetDropPct", f.PacketDropPct);
}

void to_json(json& j, const V3Config& v) {
  j = json{{"securityLevel", v.SecurityLevel}, {"username", v.Username},
           {"authProtocol", v.AuthProtocol},   {"authPassphrase", v.AuthPassphrase},
           {"privProtocol", v.PrivProtocol},   {"privPassphrase", v.PrivPassphrase},
           {"engineIdHex", v.EngineIDHex},     {"engineBoots", v.EngineBoots},
           {"writeAccess", v.WriteAccess}};
}

void from_json(const json& j, V3Config& v) {
  if (!j.is_object()) throw json::type_error::create(302, "v3 must be an object", &j);
  readKey(j, "securityLevel", v.SecurityLevel);
  readKey(j, "username", v.Username);
  readKey(j, "authProtocol", v.AuthProtocol);
  readKey(j, "authPassphrase", v.AuthPassphrase);
  readKey(j, "privProtocol", v.PrivProtocol);
  readKey(j, "privPassphrase", v.PrivPassphrase);
  readKey(j, "engineIdHex", v.EngineIDHex);
  readKey(j, "engineBoots", v.EngineBoots);
  readKey(j, "writeAccess", v.WriteAccess);
  // readKey allows the whole uint32_t range, so 3000000000 passes it and is rejected here.
  if (v.EngineBoots > kMaxEngineBoots) {
    throw json::out_of_range::create(406, "key \"engineBoots\" is out of range 0..2147483647", &j);
  }
}

void to_json(json& j, const Config& c) {
  j = json{{"instanceId", c.InstanceID},
           {"instanceName", c.InstanceName},
           {"bindMode", c.BindMode},
           {"bindIp", c.BindIP},
           {"port", c.Port},
           {"versionMode", c.VersionMode},
           {"readCommunity", c.ReadCommunity},
           {"writeCommunity", c.WriteCommunity},
           {"v3", c.V3},
           {"trapTargets", c.TrapTargets.empty() ? json(nullptr) : json(c.TrapTargets)},
           {"faults", c.Faults}};
  // Written only when set; a document without it leaves the decoding target's TrapVersion as it
  // was.
  if (!c.TrapVersion.empty()) j["trapVersion"] = c.TrapVersion;
}

void from_json(const json& j, Config& c) {
  if (!j.is_object()) throw json::type_error::create(302, "snmp configuration must be an object", &j);
  readKey(j, "instanceId", c.InstanceID);
  readKey(j, "instanceName", c.InstanceName);
  readKey(j, "bindMode", c.BindMode);
  readKey(j, "bindIp", c.BindIP);
  readKey(j, "port", c.Port);
  readKey(j, "versionMode", c.VersionMode);
  readKey(j, "readCommunity", c.ReadCommunity);
  readKey(j, "writeCommunity", c.WriteCommunity);
  // A null or absent v3 leaves c.V3 untouched, unlike readKey, where null clears. A present object
  // updates only the keys it holds.
  if (auto it = j.find("v3"); it != j.end() && !it->is_null()) from_json(*it, c.V3);
  readKey(j, "trapTargets", c.TrapTargets);
  readKey(j, "trapVersion", c.TrapVersion);
  if (auto it = j.find("faults"); it != j.end() && !it->is_null()) from_json(*it, c.Faults);
}

// base is a copy, so a decode that throws halfway leaves the caller's record unchanged and returns
// only the error.
common::Result<Config> ConfigFromJSON(const json& j, Config base) {
  try {
    from_json(j, base);
    return base;
  } catch (const json::exception& e) {
    return common::Error(std::string("decode snmp configuration: ") + e.what());
  }
}

}  // namespace snmpengine
