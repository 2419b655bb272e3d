// The SNMPv3 user's settings compiled into what request handling and traps
// use: canonical protocols, the engine ID, and localized keys. Compilation runs
// at configuration time only; the password-to-key hashing behind it is cached
// process-wide (usm_crypto.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/value.h"
#include "snmpengine/config.h"
#include "snmpengine/usm_crypto.h"

namespace snmpengine {

struct compiledUSM {
  // Salt counters for the privacy parameters of outgoing messages; they start
  // at random values and are the only fields that change after compilation.
  std::atomic<uint64_t> aesSalt{0};
  std::atomic<uint32_t> desSalt{0};

  std::string secLevel;   // "noAuthNoPriv", "authNoPriv", "authPriv"
  std::string username;   // trimmed
  std::string authProto;  // "NONE", "MD5", "SHA", "SHA256"
  std::string privProto;  // "NONE", "DES", "AES"
  usm::AuthProto encoderAuth = usm::AuthProto::None;
  usm::PrivProto encoderPriv = usm::PrivProto::None;
  size_t macLen = 0;  // 12, 12, 24; 0 without authentication
  common::Bytes engineIDRaw;
  std::string engineIDHex;  // upper case
  uint32_t engineBoots = 1;
  common::Bytes authKey;
  common::Bytes privKey;  // first 16 bytes of the localized privacy key
};

// Trim, upper-case, drop "-", then map the accepted spellings to "NONE", "MD5",
// "SHA", "SHA256" (auth) or "NONE", "AES", "DES" (privacy); anything else is
// returned in that normalised form (and later rejected).
std::string normalizeAuthProto(std::string_view text);
std::string normalizePrivProto(std::string_view text);

// The boots of the next start: one more, latching at kMaxEngineBoots.
inline uint32_t nextEngineBoots(uint32_t boots) { return boots >= kMaxEngineBoots ? kMaxEngineBoots : boots + 1; }

// A copy of `u` (salt counters where they are) with other engine boots.
std::shared_ptr<compiledUSM> withEngineBoots(const compiledUSM& u, uint32_t boots);

// `engineBoots` 0 means 1; values above kMaxEngineBoots are taken as it.
common::Result<std::shared_ptr<compiledUSM>> compileUSM(std::string_view instanceID, std::string_view securityLevel,
                                                        std::string_view username, std::string_view authProtocol,
                                                        std::string_view authPassphrase,
                                                        std::string_view privProtocol,
                                                        std::string_view privPassphrase, std::string_view engineIDHex,
                                                        uint32_t engineBoots);

}  // namespace snmpengine
