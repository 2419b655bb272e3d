// Where the publisher connects and publishes: broker address normalisation,
// topic bases, certificate file paths.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace mqttengine {

inline constexpr const char* kFallbackBrokerURL = "tls://127.0.0.1:8883";

// Trimmed; empty -> tls://127.0.0.1:8883; an mqtts:// prefix in any letter
// case becomes tls://; no scheme at all gets tls:// in front; any other
// scheme (tcp://, ssl://, ...) is kept as entered.
std::string normalizeBrokerURL(std::string_view raw);

// Where the client connects, from a normalised address.
struct BrokerAddress {
  std::string Host;  // name or IP address, without the brackets of an IPv6 literal
  int Port = 0;
  bool TLS = true;
  bool operator==(const BrokerAddress&) const = default;
};

// tls://, ssl:// and mqtts:// (any letter case) connect over TLS, port 8883
// unless given; tcp:// and mqtt:// connect in clear, port 1883 unless given.
// Other schemes, a missing host, a bad port, a path, or credentials written
// into the address are errors.
common::Result<BrokerAddress> parseBrokerAddress(std::string_view normalized);

// The address with any user:password@ part removed, for log lines and error
// texts (a user may paste credentials into the address).
std::string redactBrokerURL(std::string_view url);

// Trimmed template (blank -> ups-sim/{ups_id}) with every {ups_id} and
// <ups_id> replaced by the instance ID and trailing slashes removed.
std::string resolveTopicBase(std::string_view topicTemplate, std::string_view instanceID);

// Trimmed; empty -> empty (no file). An absolute path is cleaned; a relative
// one is joined to `baseDir` (when set) and cleaned.
std::string resolveCertPath(std::string_view path, std::string_view baseDir);

// Lexical clean-up of a slash-separated path: duplicate slashes, "." and
// resolvable ".." elements go, no trailing slash; "" becomes ".".
std::string cleanPath(std::string_view path);

}  // namespace mqttengine
