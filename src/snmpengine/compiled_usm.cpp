/*
 * Builds compiled SNMPv3 USM settings from configuration text. compileUSM resolves the engine ID
 * and clamps the boots count. It normalizes protocol names through canonicalForm and seeds both
 * salts from secure random bytes. Then, by security level, it derives localized auth and privacy
 * keys, returning early for the lower levels. withEngineBoots copies a result under a new boots
 * value and reuses its keys, since key localization takes only the passphrase and the engine ID.
 */
#include "snmpengine/compiled_usm.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "common/text.h"
#include "snmpengine/config.h"
#include "snmpengine/engineid.h"

namespace snmpengine {

using common::Error;

namespace {

// Trims the text, drops hyphens and uppercases ASCII letters, so "hmac-sha-256" becomes
// "HMACSHA256".
std::string canonicalForm(std::string_view text) {
  std::string out;
  for (char c : common::TrimSpace(text)) {
    if (c == '-') continue;
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return out;
}

uint64_t bigEndian(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

// An empty name means NONE. Unknown names come back in canonical form rather than failing;
// compileUSM rejects them later and quotes the original text.
std::string normalizeAuthProto(std::string_view text) {
  const std::string s = canonicalForm(text);
  if (s.empty() || s == "NONE" || s == "NOAUTH") return "NONE";
  if (s == "MD5" || s == "HMACMD5") return "MD5";
  if (s == "SHA" || s == "SHA1" || s == "HMACSHA" || s == "HMACSHA1") return "SHA";
  if (s == "SHA256" || s == "HMACSHA256") return "SHA256";
  return s;
}

std::string normalizePrivProto(std::string_view text) {
  const std::string s = canonicalForm(text);
  if (s.empty() || s == "NONE" || s == "NOPRIV") return "NONE";
  if (s == "AES" || s == "AES128" || s == "CFBAES128") return "AES";
  if (s == "DES" || s == "CBCDES") return "DES";
  return s;
}

common::Result<std::shared_ptr<compiledUSM>> compileUSM(std::string_view instanceID, std::string_view securityLevel,
                                                        std::string_view username, std::string_view authProtocol,
                                                        std::string_view authPassphrase,
                                                        std::string_view privProtocol,
                                                        std::string_view privPassphrase, std::string_view engineIDHex,
                                                        uint32_t engineBoots) {
  auto u = std::make_shared<compiledUSM>();
  if (!common::TrimSpace(engineIDHex).empty()) {
    auto id = ParseEngineIDHex(engineIDHex);
    if (!id) return id.error();
    u->engineIDRaw = std::move(*id);
  } else {
    u->engineIDRaw = GenerateEngineID(instanceID);
  }
  u->engineIDHex = UpperHex(u->engineIDRaw.data(), u->engineIDRaw.size());
  // A boots value of 0 becomes 1, and larger values are capped at kMaxEngineBoots.
  u->engineBoots = engineBoots == 0 ? 1 : std::min(engineBoots, kMaxEngineBoots);
  // The level is not normalized, so it must equal one of the three constants exactly; an empty
  // level defaults to authPriv.
  u->secLevel = securityLevel.empty() ? std::string(kAuthPriv) : std::string(securityLevel);
  u->username = std::string(common::TrimSpace(username));
  u->authProto = normalizeAuthProto(authProtocol);
  u->privProto = normalizePrivProto(privProtocol);

  // The first eight random bytes seed aesSalt and the last four seed desSalt. This runs before the
  // level checks, so every level gets salts, and a failed random read fails the whole compile.
  uint8_t salt[12];
  if (auto st = usm::secureRandom(salt, sizeof salt); !st) return st.error();
  u->aesSalt.store(bigEndian(salt, 8));
  u->desSalt.store(static_cast<uint32_t>(bigEndian(salt + 8, 4)));

  if (u->secLevel == kNoAuthNoPriv) {
    // At this level the passphrases and the protocol names given are ignored.
    u->authProto = u->privProto = "NONE";
    return u;
  }
  if (u->secLevel != kAuthNoPriv && u->secLevel != kAuthPriv) {
    return Error("unsupported SNMPv3 security level " + common::Quote(u->secLevel));
  }
  if (u->username.empty()) return Error("SNMPv3 username is required for authenticated security levels");
  // size() counts bytes, not characters.
  if (authPassphrase.size() < 8) {
    return Error("SNMPv3 authentication passphrase must be at least 8 characters (RFC 3414)");
  }
  const auto auth = usm::authProtoFromName(u->authProto);
  if (!auth || *auth == usm::AuthProto::None) {
    return Error("unsupported SNMPv3 auth protocol " + common::Quote(authProtocol));
  }
  u->encoderAuth = *auth;
  u->macLen = usm::macLength(*auth);
  // The key is localized to the engine ID, so a different engine ID needs a fresh compile.
  auto authKey = usm::deriveLocalizedKey(*auth, authPassphrase, u->engineIDRaw);
  if (!authKey) return authKey.error();
  u->authKey = std::move(*authKey);
  if (u->secLevel == kAuthNoPriv) {
    u->privProto = "NONE";
    return u;
  }

  if (privPassphrase.size() < 8) return Error("SNMPv3 privacy passphrase must be at least 8 characters (RFC 3414)");
  const auto priv = usm::privProtoFromName(u->privProto);
  if (!priv || *priv == usm::PrivProto::None) {
    return Error("unsupported SNMPv3 privacy protocol " + common::Quote(privProtocol));
  }
  u->encoderPriv = *priv;
  // The privacy key is localized with the authentication protocol's hash.
  auto privKey = usm::deriveLocalizedKey(*auth, privPassphrase, u->engineIDRaw);
  if (!privKey) return privKey.error();
  if (privKey->size() < 16) {
    const size_t n = privKey->size();
    OPENSSL_cleanse(privKey->data(), privKey->size());
    return Error("localized privacy key too short (" + std::to_string(n) + " bytes)");
  }
  // Only the first 16 bytes of the derived key are kept. The full key is wiped afterwards, just as
  // on the too-short path.
  u->privKey.assign(privKey->begin(), privKey->begin() + 16);
  OPENSSL_cleanse(privKey->data(), privKey->size());
  return u;
}

// Copies every field except engineBoots, which takes boots as given, without compileUSM's 0-to-1
// change or cap. The keys are reused rather than derived again, and the salts carry over their
// current values through load and store.
std::shared_ptr<compiledUSM> withEngineBoots(const compiledUSM& u, uint32_t boots) {
  auto c = std::make_shared<compiledUSM>();
  c->aesSalt.store(u.aesSalt.load());
  c->desSalt.store(u.desSalt.load());
  c->secLevel = u.secLevel;
  c->username = u.username;
  c->authProto = u.authProto;
  c->privProto = u.privProto;
  c->encoderAuth = u.encoderAuth;
  c->encoderPriv = u.encoderPriv;
  c->macLen = u.macLen;
  c->engineIDRaw = u.engineIDRaw;
  c->engineIDHex = u.engineIDHex;
  c->engineBoots = boots;
  c->authKey = u.authKey;
  c->privKey = u.privKey;
  return c;
}

}  // namespace snmpengine
