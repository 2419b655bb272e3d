/*
 * Implements the USM cryptography on OpenSSL. Algorithms are fetched once into a table that is
 * never freed. Each thread reuses one digest context and one cipher context for all hashing and
 * ciphering. Keys go from computeKu (the megabyte hash) through a process-wide cache keyed by a
 * SHA-256 fingerprint, then through localizeKey. Messages are signed and verified by hmacParts,
 * fed the message in three slices so the authentication field counts as zeros without a copy. The
 * privacy functions check lengths, build the AES or DES IV, and hand off to runCipher, which turns
 * padding off and requires the output length to equal the input length.
 */
#include "snmpengine/usm_crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "common/per_thread.h"
#include "common/text.h"

namespace snmpengine::usm {

namespace {

// Total bytes of repeated passphrase hashed into Ku; computeKu steps through it 64 bytes at a
// time, so 16384 digest updates.
constexpr size_t kPasswordKeyBytes = 1048576;  // RFC 3414 A.2: one megabyte
// Sizes the HMAC key and pad buffers; MD5, SHA-1 and SHA-256 all have a 64-byte block, so these
// buffers are only half used.
constexpr size_t kMaxBlock = 128;               // largest hash block we may meet

// Algorithms are fetched once: an implicit fetch per operation would take
// OpenSSL's store lock on every message.
struct Algorithms {
  // A null handle means the fetch failed; for the two ciphers runCipher turns that into an error.
  EVP_MD* md5 = nullptr;
  EVP_MD* sha1 = nullptr;
  EVP_MD* sha256 = nullptr;
  EVP_CIPHER* aes128cfb = nullptr;
  // DES lives only in the legacy provider. It is loaded into a private library
  // context so the process-wide context (used by TLS and everything else)
  // keeps its default provider set.
  OSSL_LIB_CTX* legacyCtx = nullptr;
  // Null when the private context could not be made or DES-CBC could not be fetched from it;
  // desCbc then fails with "cipher unavailable".
  EVP_CIPHER* desCbc = nullptr;

  Algorithms() {
    md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    aes128cfb = EVP_CIPHER_fetch(nullptr, "AES-128-CFB", nullptr);
    legacyCtx = OSSL_LIB_CTX_new();
    if (legacyCtx != nullptr) {
      OSSL_PROVIDER_load(legacyCtx, "legacy");
      OSSL_PROVIDER_load(legacyCtx, "default");
      // Fetched from the private context, so only this handle depends on the legacy provider.
      desCbc = EVP_CIPHER_fetch(legacyCtx, "DES-CBC", nullptr);
    }
  }
  // Process lifetime: never freed, so no thread can see them go away.
};

// The function-local static is initialised exactly once, even when several threads make the first
// call together, so every fetch happens once per process.
const Algorithms& algorithms() {
  static const Algorithms* a = new Algorithms();
  return *a;
}

// Maps a protocol to its fetched hash; None, and a fetch that failed, give null.
const EVP_MD* mdFor(AuthProto p) {
  const Algorithms& a = algorithms();
  switch (p) {
    case AuthProto::MD5: return a.md5;
    case AuthProto::SHA1: return a.sha1;
    case AuthProto::SHA256: return a.sha256;
    case AuthProto::None: break;
  }
  return nullptr;
}

// Owns one context and frees it when destroyed; the same shape is used for the cipher context.
struct MdCtx {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~MdCtx() { EVP_MD_CTX_free(ctx); }
};
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};
struct UsmTag;

// One reusable context per thread and kind: no allocation per message.
EVP_MD_CTX* threadMdCtx() { return common::PerThread<MdCtx, UsmTag>::Get().ctx; }
// Every digest and cipher step in this file reinitialises the context before use, so state left by
// a previous message does not matter; a function must be done with the context before it calls
// another helper that also takes it.
EVP_CIPHER_CTX* threadCipherCtx() { return common::PerThread<CipherCtx, UsmTag>::Get().ctx; }

// HMAC (RFC 2104) over the concatenation of `parts`.
void hmacParts(AuthProto p, ByteView key, std::span<const ByteView> parts, uint8_t* out) {
  const EVP_MD* md = mdFor(p);
  EVP_MD_CTX* ctx = threadMdCtx();
  // For SHA-256, block is 64 and dlen is 32; for MD5 they are 64 and 16. out must have room for
  // dlen bytes.
  const size_t block = static_cast<size_t>(EVP_MD_get_block_size(md));
  const size_t dlen = static_cast<size_t>(EVP_MD_get_size(md));

  // k becomes the key zero-padded to the block size. A key longer than the block is first replaced
  // by its digest: a 100-byte key under SHA-1 becomes 20 digest bytes followed by 44 zeros.
  uint8_t k[kMaxBlock] = {};
  if (key.size() > block) {
    unsigned int n = 0;
    EVP_DigestInit_ex2(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, key.data(), key.size());
    EVP_DigestFinal_ex(ctx, k, &n);
  } else if (!key.empty()) {
    std::memcpy(k, key.data(), key.size());
  }
  uint8_t pad[kMaxBlock];
  // Inner pass: the digest of k XOR 0x36, followed by every part in order, equals hashing the
  // parts' concatenation; empty parts are skipped.
  for (size_t i = 0; i < block; ++i) pad[i] = k[i] ^ 0x36;
  uint8_t inner[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestInit_ex2(ctx, md, nullptr);
  EVP_DigestUpdate(ctx, pad, block);
  for (ByteView part : parts) {
    if (!part.empty()) EVP_DigestUpdate(ctx, part.data(), part.size());
  }
  EVP_DigestFinal_ex(ctx, inner, &n);

  // Outer pass reuses pad and the context: the digest of k XOR 0x5c, followed by the dlen-byte
  // inner digest, is the HMAC.
  for (size_t i = 0; i < block; ++i) pad[i] = k[i] ^ 0x5c;
  EVP_DigestInit_ex2(ctx, md, nullptr);
  EVP_DigestUpdate(ctx, pad, block);
  EVP_DigestUpdate(ctx, inner, dlen);
  EVP_DigestFinal_ex(ctx, out, &n);
  // Wipes the padded key and the pads from the stack before returning.
  OPENSSL_cleanse(k, sizeof k);
  OPENSSL_cleanse(pad, sizeof pad);
}

// Plain hash of the parts' concatenation, sized to the protocol's full digest length; used for the
// cache fingerprint and for key localisation.
Bytes digestParts(AuthProto p, std::span<const ByteView> parts) {
  const EVP_MD* md = mdFor(p);
  EVP_MD_CTX* ctx = threadMdCtx();
  Bytes out(static_cast<size_t>(EVP_MD_get_size(md)));
  unsigned int n = 0;
  EVP_DigestInit_ex2(ctx, md, nullptr);
  for (ByteView part : parts) {
    if (!part.empty()) EVP_DigestUpdate(ctx, part.data(), part.size());
  }
  EVP_DigestFinal_ex(ctx, out.data(), &n);
  return out;
}

// Requires a non-empty passphrase, because the loop takes count % len; derivePasswordKeyKu rejects
// an empty one before calling.
Bytes computeKu(AuthProto p, std::string_view pass) {
  const EVP_MD* md = mdFor(p);
  EVP_MD_CTX* ctx = threadMdCtx();
  // The repeated passphrase is fed in 64-byte blocks; a pattern of the
  // passphrase repeated past len+64 bytes lets every block be a plain slice.
  const size_t len = pass.size();
  std::string pattern;
  // The pattern is built up to at least len + 64 bytes. Example: a 10-byte passphrase is appended
  // until the pattern has at least 74 bytes, giving 80. At count 64 the slice starts at 64 % 10 =
  // 4 and ends at 68, inside those 80 bytes.
  pattern.reserve(len + 64 + len);
  while (pattern.size() < len + 64) pattern.append(pass);
  EVP_DigestInit_ex2(ctx, md, nullptr);
  for (size_t count = 0; count < kPasswordKeyBytes; count += 64) {
    // Starting each slice at count % len keeps the stream continuous: each block picks up at the
    // passphrase position where the previous block stopped.
    EVP_DigestUpdate(ctx, pattern.data() + (count % len), 64);
  }
  Bytes ku(static_cast<size_t>(EVP_MD_get_size(md)));
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, ku.data(), &n);
  // The repeated passphrase is wiped before the string's storage is released.
  OPENSSL_cleanse(pattern.data(), pattern.size());
  return ku;
}

// Process-wide Ku cache. The map key is a SHA-256 fingerprint of
// protocol name || 0 || passphrase, so the cache never holds a passphrase.
struct KuCache {
  // Lookups take the lock shared; a miss inserts under the exclusive lock.
  std::shared_mutex mu;
  // Keyed by the 32-byte binary fingerprint and holding the Ku; no entry is ever removed.
  std::map<std::string, Bytes> entries;
};
KuCache& kuCache() {
  static KuCache* c = new KuCache();
  return *c;
}
// Counts computeKu runs, including the case where two threads miss on the same key at once and
// both hash.
std::atomic<uint64_t> kuDerivations{0};

// The zero byte separates name and passphrase. Without it, protocol SHA with passphrase 256x and
// protocol SHA256 with passphrase x would both hash SHA256x and share an entry.
std::string kuCacheKey(AuthProto p, std::string_view pass) {
  const std::string_view name = authProtoName(p);
  const uint8_t zero = 0;
  const ByteView parts[] = {
      ByteView(reinterpret_cast<const uint8_t*>(name.data()), name.size()),
      ByteView(&zero, 1),
      ByteView(reinterpret_cast<const uint8_t*>(pass.data()), pass.size()),
  };
  Bytes fp = digestParts(AuthProto::SHA256, parts);
  // The raw digest bytes become the map key, not a hex rendering.
  return std::string(fp.begin(), fp.end());
}

common::Status runCipher(const EVP_CIPHER* cipher, bool encrypt, ByteView key, ByteView iv, ByteView in,
                         uint8_t* out) {
  if (cipher == nullptr) return common::Error("cipher unavailable in this OpenSSL build");
  // EVP takes the input length as an int.
  if (in.size() > static_cast<size_t>(INT_MAX)) return common::Error("cipher input too large");
  EVP_CIPHER_CTX* ctx = threadCipherCtx();
  if (EVP_CipherInit_ex2(ctx, cipher, key.data(), iv.data(), encrypt ? 1 : 0, nullptr) != 1) {
    return common::Error("cipher initialisation failed");
  }
  // With padding off, the output is as long as the input. CFB needs no padding, and for CBC the
  // callers must supply whole 8-byte blocks.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int outl = 0;
  // An empty input skips Update; Final then writes nothing.
  if (!in.empty() && EVP_CipherUpdate(ctx, out, &outl, in.data(), static_cast<int>(in.size())) != 1) {
    return common::Error("cipher update failed");
  }
  int finl = 0;
  if (EVP_CipherFinal_ex(ctx, out + outl, &finl) != 1) return common::Error("cipher final failed");
  // Callers size out to exactly in.size(), so any other total from the provider is reported as an
  // error.
  if (static_cast<size_t>(outl + finl) != in.size()) return common::Error("cipher output length mismatch");
  return common::Ok();
}

// Big-endian: 0x01020304 becomes 01 02 03 04, the order the AES IV's boots and time fields use.
void putBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

common::Error privKeyTooShort(size_t n) {
  return common::Error("privacy key too short (" + std::to_string(n) + " bytes)");
}

}  // namespace

// SHA-1 is spelled SHA. These names round-trip through authProtoFromName and are also hashed into
// the Ku cache key.
std::string_view authProtoName(AuthProto p) {
  switch (p) {
    case AuthProto::MD5: return "MD5";
    case AuthProto::SHA1: return "SHA";
    case AuthProto::SHA256: return "SHA256";
    case AuthProto::None: break;
  }
  return "NONE";
}

std::string_view privProtoName(PrivProto p) {
  switch (p) {
    case PrivProto::DES: return "DES";
    case PrivProto::AES128: return "AES";
    case PrivProto::None: break;
  }
  return "NONE";
}

// Exact, case-sensitive match; NONE maps to None rather than failing.
std::optional<AuthProto> authProtoFromName(std::string_view c) {
  if (c == "NONE") return AuthProto::None;
  if (c == "MD5") return AuthProto::MD5;
  if (c == "SHA") return AuthProto::SHA1;
  if (c == "SHA256") return AuthProto::SHA256;
  return std::nullopt;
}

std::optional<PrivProto> privProtoFromName(std::string_view c) {
  if (c == "NONE") return PrivProto::None;
  if (c == "DES") return PrivProto::DES;
  if (c == "AES") return PrivProto::AES128;
  return std::nullopt;
}

size_t digestLength(AuthProto p) {
  switch (p) {
    case AuthProto::MD5: return 16;
    case AuthProto::SHA1: return 20;
    case AuthProto::SHA256: return 32;
    case AuthProto::None: break;
  }
  return 0;
}

// Truncated digest length: the first 12 of 16 or 20 bytes for MD5 and SHA-1, the first 24 of 32
// for SHA-256.
size_t macLength(AuthProto p) {
  switch (p) {
    case AuthProto::MD5:
    case AuthProto::SHA1: return 12;
    case AuthProto::SHA256: return 24;
    case AuthProto::None: break;
  }
  return 0;
}

// Rejects NONE as well as unknown names, so a success always carries a real hash.
common::Result<AuthProto> newAuthHasher(std::string_view canonical) {
  auto p = authProtoFromName(canonical);
  if (!p || *p == AuthProto::None) {
    return common::Error("unsupported hash protocol " + common::Quote(canonical));
  }
  return *p;
}

common::Result<Bytes> derivePasswordKeyKu(AuthProto p, std::string_view passphrase) {
  if (p == AuthProto::None) return common::Error("unsupported hash protocol " + common::Quote("NONE"));
  if (passphrase.empty()) return common::Error("empty passphrase cannot be turned into a key");
  // The fingerprint is computed before any lock is taken.
  const std::string key = kuCacheKey(p, passphrase);
  KuCache& cache = kuCache();
  {
    std::shared_lock lock(cache.mu);
    auto it = cache.entries.find(key);
    // On a hit, the Ku is returned under the shared lock alone.
    if (it != cache.entries.end()) return it->second;
  }
  // Hashed outside the exclusive lock so lookups of other keys go on.
  Bytes ku = computeKu(p, passphrase);
  kuDerivations.fetch_add(1, std::memory_order_relaxed);
  std::unique_lock lock(cache.mu);
  // emplace keeps an entry that another thread inserted meanwhile; both threads hashed the same
  // input, so the stored Ku is the same either way.
  cache.entries.emplace(key, ku);
  return ku;
}

common::Result<Bytes> deriveLocalizedKey(AuthProto p, std::string_view passphrase, ByteView engineID) {
  auto ku = derivePasswordKeyKu(p, passphrase);
  if (!ku.ok()) return ku.error();
  Bytes kul = localizeKey(p, *ku, engineID);
  // The Ku returned by the cache lookup is wiped once Kul has been made from it.
  OPENSSL_cleanse(ku->data(), ku->size());
  return kul;
}

// Example with SHA-1: a 20-byte Ku and a 12-byte engine ID give 52 hashed bytes and a 20-byte Kul.
Bytes localizeKey(AuthProto p, ByteView ku, ByteView engineID) {
  const ByteView parts[] = {ku, engineID, ku};
  return digestParts(p, parts);
}

// A relaxed load is enough for a statistic that is not ordered with the cache contents.
uint64_t kuDerivationCount() { return kuDerivations.load(std::memory_order_relaxed); }

void hmac(AuthProto p, ByteView key, ByteView data, uint8_t* out) {
  const ByteView parts[] = {data};
  hmacParts(p, key, parts, out);
}

void messageDigest(AuthProto p, ByteView key, ByteView message, size_t authStart, uint8_t* out) {
  static constexpr uint8_t kZeros[EVP_MAX_MD_SIZE] = {};
  const size_t mac = macLength(p);
  // Three slices stand in for the message with its field zeroed. Example: a 100-byte message with
  // authStart 40 under SHA-256 hashes bytes 0..40, then 24 zeros, then bytes 64..100.
  const ByteView parts[] = {
      message.first(authStart),
      ByteView(kZeros, mac),
      message.subspan(authStart + mac),
  };
  uint8_t full[EVP_MAX_MD_SIZE];
  // hmacParts writes the full digest, so it goes into full, and only the first mac bytes are
  // copied out.
  hmacParts(p, key, parts, full);
  std::memcpy(out, full, mac);
}

// The field's prior contents do not matter, since messageDigest ignores them. The message must be
// at least authStart + macLength bytes long.
void signMessage(AuthProto p, ByteView key, std::span<uint8_t> message, size_t authStart) {
  uint8_t mac[EVP_MAX_MD_SIZE];
  messageDigest(p, key, message, authStart, mac);
  std::memcpy(message.data() + authStart, mac, macLength(p));
}

bool verifyMessageDigest(AuthProto p, ByteView key, ByteView message, size_t authStart, size_t authEnd,
                         ByteView received) {
  const size_t mac = macLength(p);
  // None gives mac 0 and fails here, as does a received value of the wrong length.
  if (mac == 0 || received.size() != mac) return false;
  // authStart > authEnd is tested first, so authEnd - authStart cannot wrap around.
  if (authStart > authEnd || authEnd > message.size() || authEnd - authStart != mac) return false;
  uint8_t want[EVP_MAX_MD_SIZE];
  messageDigest(p, key, message, authStart, want);
  return constantTimeEqual(ByteView(want, mac), received);
}

bool constantTimeEqual(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  // The volatile accumulator keeps the compiler from turning this into an
  // early-exit comparison.
  volatile uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

common::Status aes128Cfb(bool encrypt, ByteView key, ByteView iv, ByteView in, uint8_t* out) {
  if (key.size() != 16 || iv.size() != 16) return common::Error("AES-128 needs a 16-byte key and IV");
  return runCipher(algorithms().aes128cfb, encrypt, key, iv, in, out);
}

common::Status desCbc(bool encrypt, ByteView key, ByteView iv, ByteView in, uint8_t* out) {
  if (key.size() != 8 || iv.size() != 8) return common::Error("DES needs an 8-byte key and IV");
  // runCipher turns padding off, so DES input must already be whole blocks.
  if (in.size() % 8 != 0) {
    return common::Error("DES ciphertext length " + std::to_string(in.size()) + " is not a multiple of 8");
  }
  return runCipher(algorithms().desCbc, encrypt, key, iv, in, out);
}

common::Result<Bytes> encryptScopedPDU(PrivProto p, ByteView privKey, uint32_t boots, uint32_t time,
                                       ByteView privParams, ByteView plaintext) {
  switch (p) {
    case PrivProto::AES128: {
      if (privParams.size() != 8) {
        return common::Error("invalid AES-128 privacy parameters length " + std::to_string(privParams.size()));
      }
      if (privKey.size() < 16) return privKeyTooShort(privKey.size());
      uint8_t iv[16];
      // AES IV: boots and time big-endian, then the 8-byte salt. For example, boots 1 and time 2
      // give 00 00 00 01 00 00 00 02, followed by the salt.
      putBE32(iv, boots);
      putBE32(iv + 4, time);
      std::memcpy(iv + 8, privParams.data(), 8);
      // CFB is a stream mode, so the ciphertext is exactly as long as the plaintext.
      Bytes out(plaintext.size());
      auto st = aes128Cfb(true, privKey.first(16), ByteView(iv, 16), plaintext, out.data());
      if (!st.ok()) return st.error();
      return out;
    }
    case PrivProto::DES: {
      if (privParams.size() != 8) {
        return common::Error("invalid DES privacy parameters length " + std::to_string(privParams.size()));
      }
      if (privKey.size() < 16) return privKeyTooShort(privKey.size());
      uint8_t iv[8];
      // The DES IV is the second 8 bytes of the key XOR the salt; the first 8 bytes are the DES
      // key.
      for (size_t i = 0; i < 8; ++i) iv[i] = privKey[8 + i] ^ privParams[i];
      // Rounds up to whole blocks with zero fill: a 13-byte plaintext becomes 16 bytes, and an
      // empty one stays empty and encrypts to nothing.
      Bytes out((plaintext.size() + 7) / 8 * 8, 0);
      if (!plaintext.empty()) std::memcpy(out.data(), plaintext.data(), plaintext.size());
      // Encrypts in place: out is both input and output.
      auto st = desCbc(true, privKey.first(8), ByteView(iv, 8), out, out.data());
      if (!st.ok()) return st.error();
      return out;
    }
    case PrivProto::None: break;
  }
  // PrivProto::None ends up here.
  return common::Error("privacy protocol not configured");
}

common::Result<Bytes> decryptScopedPDU(PrivProto p, ByteView privKey, uint32_t boots, uint32_t time,
                                       ByteView privParams, ByteView ciphertext) {
  switch (p) {
    case PrivProto::AES128: {
      if (privParams.size() != 8) {
        return common::Error("invalid AES-128 privacy parameters length " + std::to_string(privParams.size()));
      }
      if (privKey.size() < 16) return privKeyTooShort(privKey.size());
      uint8_t iv[16];
      putBE32(iv, boots);
      putBE32(iv + 4, time);
      std::memcpy(iv + 8, privParams.data(), 8);
      Bytes out(ciphertext.size());
      auto st = aes128Cfb(false, privKey.first(16), ByteView(iv, 16), ciphertext, out.data());
      if (!st.ok()) return st.error();
      return out;
    }
    case PrivProto::DES: {
      if (privParams.size() != 8) {
        return common::Error("invalid DES privacy parameters length " + std::to_string(privParams.size()));
      }
      // An empty or partial-block ciphertext is rejected before the key length is checked.
      if (ciphertext.empty() || ciphertext.size() % 8 != 0) {
        return common::Error("DES ciphertext length " + std::to_string(ciphertext.size()) +
                             " is not a multiple of 8");
      }
      if (privKey.size() < 16) return privKeyTooShort(privKey.size());
      uint8_t iv[8];
      for (size_t i = 0; i < 8; ++i) iv[i] = privKey[8 + i] ^ privParams[i];
      // The output keeps any padding; decodeScopedPDU stops at the scoped PDU's own end.
      Bytes out(ciphertext.size());
      auto st = desCbc(false, privKey.first(8), ByteView(iv, 8), ciphertext, out.data());
      if (!st.ok()) return st.error();
      return out;
    }
    case PrivProto::None: break;
  }
  return common::Error("privacy protocol not configured");
}

common::Status secureRandom(uint8_t* out, size_t n) {
  // A request for zero bytes succeeds without touching out or the generator.
  if (n == 0) return common::Ok();
  // RAND_bytes takes an int count, hence the INT_MAX bound.
  if (n > static_cast<size_t>(INT_MAX) || RAND_bytes(out, static_cast<int>(n)) != 1) {
    return common::Error("secure random source failed");
  }
  return common::Ok();
}

}  // namespace snmpengine::usm
