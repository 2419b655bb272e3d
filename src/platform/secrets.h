// Credentials at rest: SNMPv3 passphrases and the MQTT password are stored
// as "enc:v1:" + Base64(nonce | ciphertext | tag), AES-256-GCM under a
// per-user key kept outside the data folder
// ($XDG_CONFIG_HOME/corvane-snmp-simulator/secret.key, mode 0600).
#pragma once

#include <string>

#include "common/result.h"

namespace platform {

inline constexpr const char* kProtectedPrefix = "enc:v1:";

// The empty text stays empty (nothing to protect).
common::Result<std::string> ProtectSecret(const std::string& plain);
// Protected texts are decrypted; anything else is taken as plain text.
common::Result<std::string> UnprotectSecret(const std::string& stored);
bool IsProtected(const std::string& stored);
// Where the key lives (created on first need).
std::string SecretKeyPath();

}  // namespace platform
