/*
 * Holds the publisher's settings: defaults for a new instance, Clamp to make a loaded record
 * usable, and the JSON hooks that nlohmann finds through argument-dependent lookup. from_json
 * reads key by key through readKey, which keeps absent keys and resets null ones. ConfigFromJSON
 * turns the library's exceptions into an error result.
 */
#include "mqttengine/config.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "common/text.h"

namespace mqttengine {

using nlohmann::json;

// For example, an interval of 0 or -5 becomes 1 and 90 becomes 60. A client ID of only spaces
// becomes the prefix followed by the instance ID.
Config Config::Clamp(const std::string& instanceID) const {
  Config c = *this;
  if (common::TrimSpace(c.ClientID).empty()) c.ClientID = kClientIDPrefix + instanceID;
  if (common::TrimSpace(c.TopicTemplate).empty()) c.TopicTemplate = kDefaultTopicTemplate;
  if (c.PublishIntervalSec <= 0) c.PublishIntervalSec = 1;
  if (c.PublishIntervalSec > kMaxPublishIntervalSec) c.PublishIntervalSec = kMaxPublishIntervalSec;
  return c;
}

Config DefaultConfig() {
  Config c;
  c.Enabled = false;
  c.BrokerURL = kDefaultBrokerURL;
  c.TopicTemplate = kDefaultTopicTemplate;
  c.CACertPath = "ca.crt";
  c.ClientCertPath = "client.crt";
  c.ClientKeyPath = "client.key";
  c.InsecureSkipVerify = false;
  c.PublishIntervalSec = kDefaultPublishIntervalSec;
  return c;
}

namespace {

// An absent key leaves the field as it was; a null one resets it to its zero value ("", false or
// 0). Any other type mismatch throws from get_to.
template <typename T>
void readKey(const json& j, const char* key, T& field) {
  auto it = j.find(key);
  if (it == j.end()) return;
  if (it->is_null()) {
    field = T{};
    return;
  }
  if constexpr (std::is_same_v<T, int64_t>) {
    // Only JSON integers are accepted, so 5.0 or "5" is rejected with type_error 302.
    if (!it->is_number_integer()) {
      throw json::type_error::create(302, std::string("key \"") + key + "\" must be an integer", &*it);
    }
    // An unsigned value above the int64 maximum, such as 2^63, would not fit, so it is rejected
    // with out_of_range 406.
    if (it->is_number_unsigned() &&
        it->template get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      throw json::out_of_range::create(406, std::string("key \"") + key + "\" is out of range", &*it);
    }
    field = it->template get<int64_t>();
  } else {
    it->get_to(field);
  }
}

}  // namespace

void to_json(json& j, const Config& c) {
  j = json::object();
  j["enabled"] = c.Enabled;
  j["brokerUrl"] = c.BrokerURL;
  j["clientId"] = c.ClientID;
  if (!c.Username.empty()) j["username"] = c.Username;
  if (!c.Password.empty()) j["password"] = c.Password;
  j["topicTemplate"] = c.TopicTemplate;
  j["caCertPath"] = c.CACertPath;
  j["clientCertPath"] = c.ClientCertPath;
  j["clientKeyPath"] = c.ClientKeyPath;
  j["insecureSkipVerify"] = c.InsecureSkipVerify;
  j["publishIntervalSec"] = c.PublishIntervalSec;
}

void from_json(const json& j, Config& c) {
  if (!j.is_object()) throw json::type_error::create(302, "mqtt configuration must be an object", &j);
  readKey(j, "enabled", c.Enabled);
  readKey(j, "brokerUrl", c.BrokerURL);
  readKey(j, "clientId", c.ClientID);
  readKey(j, "username", c.Username);
  readKey(j, "password", c.Password);
  readKey(j, "topicTemplate", c.TopicTemplate);
  readKey(j, "caCertPath", c.CACertPath);
  readKey(j, "clientCertPath", c.ClientCertPath);
  readKey(j, "clientKeyPath", c.ClientKeyPath);
  readKey(j, "insecureSkipVerify", c.InsecureSkipVerify);
  readKey(j, "publishIntervalSec", c.PublishIntervalSec);
}

// `base` is a copy, so a decode that throws partway returns only the error and the caller's record
// stays untouched.
common::Result<Config> ConfigFromJSON(const json& j, Config base) {
  try {
    from_json(j, base);
    return base;
  } catch (const json::exception& e) {
    return common::Error(std::string("decode mqtt configuration: ") + e.what());
  }
}

}  // namespace mqttengine
