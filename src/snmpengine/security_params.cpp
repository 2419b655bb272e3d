/*
 * Builds the USM parameters of an outgoing SNMPv3 message from a compiled user record. The record
 * gets authentication and privacy material only as far as the msgFlags ask for it, and each
 * encrypted message gets a fresh salt.
 */
#include "snmpengine/security_params.h"

#include "snmpengine/config.h"

namespace snmpengine {

namespace {

// Writes the low n bytes of v, most significant first: v=0x0102 with n=4 gives 00 00 01 02.
void putBE(uint8_t* p, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}

}  // namespace

uint8_t levelFlags(const compiledUSM& u) {
  if (u.secLevel == kAuthPriv) return v3flags::kAuth | v3flags::kPriv;
  if (u.secLevel == kAuthNoPriv) return v3flags::kAuth;
  return 0;
}

USMSecurityParams buildSecurityParams(compiledUSM& u, uint8_t flags, std::string_view user, uint32_t engineTime) {
  USMSecurityParams s;
  s.EngineID = u.engineIDRaw;
  s.EngineBoots = u.engineBoots;
  s.EngineTime = engineTime;
  s.UserName = user;
  // Privacy is checked only after authentication, so a priv flag without the auth flag adds
  // nothing.
  if ((flags & v3flags::kAuth) == 0) return s;
  s.AuthProto = u.encoderAuth;
  s.AuthKey = u.authKey;
  if ((flags & v3flags::kPriv) == 0) return s;
  s.PrivProto = u.encoderPriv;
  s.PrivKey = u.privKey;
  if (u.encoderPriv == usm::PrivProto::AES128) {
    // fetch_add returns the old value, so adding 1 makes the first salt 1. Each caller gets a
    // distinct value.
    const uint64_t salt = u.aesSalt.fetch_add(1, std::memory_order_relaxed) + 1;
    putBE(s.PrivParams.data(), salt, 8);
  } else if (u.encoderPriv == usm::PrivProto::DES) {
    const uint32_t salt = u.desSalt.fetch_add(1, std::memory_order_relaxed) + 1;
    putBE(s.PrivParams.data(), u.engineBoots, 4);
    putBE(s.PrivParams.data() + 4, salt, 4);
  }
  return s;
}

}  // namespace snmpengine
