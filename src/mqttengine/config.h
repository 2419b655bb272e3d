// The publisher's persisted configuration and its connection-state words. The
// JSON keys belong to the rack file and the page's records, so they never change.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"

namespace mqttengine {

// Connection states, as shown on the page.
using ClientState = std::string;
inline constexpr const char* kStateDisabled = "Disabled";
inline constexpr const char* kStateConnecting = "Connecting";
inline constexpr const char* kStateConnected = "Connected";
inline constexpr const char* kStateError = "Error";

// A new instance points at a host under the reserved .example domain, so
// nothing reaches a real broker until the user enters one and enables publishing.
inline constexpr const char* kDefaultBrokerURL = "mqtts://mqtt.corvane.example:8883";
inline constexpr const char* kDefaultTopicTemplate = "ups-sim/{ups_id}";
inline constexpr const char* kClientIDPrefix = "tindelups-";
inline constexpr int64_t kDefaultPublishIntervalSec = 5;
inline constexpr int64_t kMaxPublishIntervalSec = 60;

struct Config {
  bool Enabled = false;
  std::string BrokerURL;
  std::string ClientID;
  std::string Username;
  std::string Password;
  std::string TopicTemplate;
  std::string CACertPath;
  std::string ClientCertPath;
  std::string ClientKeyPath;
  bool InsecureSkipVerify = false;
  int64_t PublishIntervalSec = 0;

  // A copy with a blank client ID replaced by the instance's own, a blank
  // topic template by the default, and the interval moved into 1..60 s.
  Config Clamp(const std::string& instanceID) const;
  bool operator==(const Config&) const = default;
};

// The publisher settings of a new instance (disabled, certificate names
// relative to the certificate folder, verification on, 5 s interval).
Config DefaultConfig();

// Keys of Config in a YAML rack file (the page and rack.json use the JSON keys).
namespace config_yaml {
inline constexpr const char* Enabled = "enabled";
inline constexpr const char* BrokerURL = "broker_url";
inline constexpr const char* ClientID = "client_id";
inline constexpr const char* Username = "username";
inline constexpr const char* Password = "password";
inline constexpr const char* TopicTemplate = "topic_template";
inline constexpr const char* CACertPath = "ca_cert_path";
inline constexpr const char* ClientCertPath = "client_cert_path";
inline constexpr const char* ClientKeyPath = "client_key_path";
inline constexpr const char* InsecureSkipVerify = "insecure_skip_verify";
inline constexpr const char* PublishIntervalSec = "publish_interval_sec";
}  // namespace config_yaml

// JSON form; "username" and "password" are left out when empty. from_json
// reads only the keys present, so decoding over a filled record keeps the
// rest; it throws nlohmann's exceptions on a key of the wrong kind.
void to_json(nlohmann::json& j, const Config& c);
void from_json(const nlohmann::json& j, Config& c);
// Decodes `j` over `base`; a wrongly typed key fails with the decoder's message.
common::Result<Config> ConfigFromJSON(const nlohmann::json& j, Config base = {});

}  // namespace mqttengine
