// Credentials at rest: SNMPv3 passphrases and the MQTT password.
//
// Linux stores "enc:v1:" + Base64(nonce | ciphertext | tag), AES-256-GCM
// under a per-user key, secret.key (mode 0600), in this order:
//   - an existing key in $XDG_CONFIG_HOME/corvane-snmp-simulator (or
//     $HOME/.config/corvane-snmp-simulator when XDG_CONFIG_HOME is not set),
//   - an existing key in the fallback folder (the data folder's state/),
//   - a new key in the per-user folder (made 0700),
//   - a new key in the fallback folder, when no per-user folder can be made
//     (no home, a read-only home, a service user).
// Never under a world-writable folder such as /tmp. A key file that is not
// this user's, or that others may read or change, is refused and left alone.
//
// Windows stores "dpapi:v1:" + Base64 of the per-user data protection's
// (CryptProtectData) blob; the key stays with the user's profile.
//
// Each OS reads plain text and its own form.
#pragma once

#include <string>

#include "common/result.h"

namespace platform {

inline constexpr const char* kLinuxProtectedPrefix = "enc:v1:";
inline constexpr const char* kWindowsProtectedPrefix = "dpapi:v1:";
// The form this OS writes.
extern const char* const kProtectedPrefix;

// The empty text stays empty (nothing to protect). A value that
// UnprotectSecret could not decrypt is returned as it is, so that saving it
// again keeps it; everything else is encrypted, even text that starts with
// a protected form's prefix.
common::Result<std::string> ProtectSecret(const std::string& plain);
// Protected texts are decrypted; anything else is taken as plain text. The
// other OS's form cannot be read here: "stored credential was protected on
// <OS> and cannot be read on this system".
common::Result<std::string> UnprotectSecret(const std::string& stored);
// In either OS's protected form.
bool IsProtected(const std::string& stored);
// Where the key lives (created on first need); empty on Windows, where the
// system keeps it with the user's profile.
std::string SecretKeyPath();
// The folder for the key when no per-user folder can be had; empty: none.
// Windows needs none.
void SetFallbackKeyFolder(const std::string& folder);

}  // namespace platform
