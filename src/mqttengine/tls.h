// The TLS settings of one connection attempt, checked before connecting so
// that every certificate problem has its own message, and none waits for a
// broker to be reachable.
#pragma once

#include <string>

#include "common/result.h"
#include "mqttengine/config.h"

namespace mqttengine {

struct TLSConfig {
  // Neither the chain nor the host name of the broker's certificate is checked.
  bool InsecureSkipVerify = false;
  // PEM file whose certificates are the only trusted roots; empty: the
  // platform's trusted roots.
  std::string CAFile;
  // The one client certificate (PEM chain) and its key; both empty when none.
  std::string ClientCertFile;
  std::string ClientKeyFile;
  bool operator==(const TLSConfig&) const = default;
};

// Resolves the configured certificate paths against `certsBaseDir` and checks
// the files: a missing CA file falls back to the platform's roots; a CA file
// that cannot be read or holds no usable certificate, exactly one of the
// client certificate and key files missing, or a pair that does not load or
// match, is an error. Protocol versions below TLS 1.2 are never negotiated
// (see newClientTLSContext).
common::Result<TLSConfig> buildTLSConfig(const Config& cfg, const std::string& certsBaseDir);

}  // namespace mqttengine
