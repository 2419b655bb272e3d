// The USM parameters of every message the agent sends under SNMPv3:
// responses, reports and traps.
#pragma once

#include <cstdint>
#include <string_view>

#include "snmpengine/compiled_usm.h"
#include "snmpengine/v3message.h"

namespace snmpengine {

// msgFlags for a configured security level: 3 "authPriv", 1 "authNoPriv",
// 0 otherwise.
uint8_t levelFlags(const compiledUSM& u);

// Engine ID and boots of `u`, the given time and user. With the auth flag the
// authentication protocol and key; with auth and priv also the privacy
// protocol, key and a fresh salt: for AES the next value of aesSalt as 8
// bytes big-endian, for DES the boots followed by the next value of desSalt
// (4 bytes each, big-endian). The salts are drawn atomically, so messages
// built on different threads never share one. The record refers to `u`'s
// keys and engine ID: keep `u` alive while it is used.
USMSecurityParams buildSecurityParams(compiledUSM& u, uint8_t flags, std::string_view user, uint32_t engineTime);

}  // namespace snmpengine
