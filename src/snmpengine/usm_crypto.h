// Cryptography of the SNMPv3 user-based security model: password-to-key and
// key localisation (RFC 3414 A.2, RFC 7860 for SHA-256), the truncated HMAC
// digests carried in msgAuthenticationParameters, and the two privacy
// ciphers (DES-CBC of RFC 3414 section 8, AES-128-CFB of RFC 3826).
//
// Everything here is thread-safe. Nothing here logs or formats a key or a
// passphrase into a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/result.h"
#include "common/value.h"

namespace snmpengine::usm {

using common::Bytes;
using ByteView = std::span<const uint8_t>;

// The encoder's codes for the authentication and privacy protocols.
enum class AuthProto : uint8_t { None, MD5, SHA1, SHA256 };
enum class PrivProto : uint8_t { None, DES, AES128 };

// Canonical protocol names: "NONE", "MD5", "SHA", "SHA256" and "NONE", "DES", "AES".
std::string_view authProtoName(AuthProto p);
std::string_view privProtoName(PrivProto p);
// Canonical name to code; anything else is absent.
std::optional<AuthProto> authProtoFromName(std::string_view canonical);
std::optional<PrivProto> privProtoFromName(std::string_view canonical);

// Full digest length of the protocol's hash: 16, 20, 32 (0 for None).
size_t digestLength(AuthProto p);
// Digest length on the wire: 12 for MD5 and SHA-1, 24 for SHA-256 (RFC 7860
// usmHMAC192SHA256AuthProtocol), 0 without authentication.
size_t macLength(AuthProto p);

// The hash used for an authentication protocol given by canonical name; fails
// with "unsupported hash protocol %q" for any other name.
common::Result<AuthProto> newAuthHasher(std::string_view canonical);

// Ku: the digest of 1,048,576 bytes of the repeated passphrase. Results are
// cached for the life of the process per (protocol, passphrase), so the
// megabyte of hashing is paid once. Fails for AuthProto::None and for an empty
// passphrase (the repetition is undefined for it).
common::Result<Bytes> derivePasswordKeyKu(AuthProto p, std::string_view passphrase);
// Kul = H(Ku || engineID || Ku).
common::Result<Bytes> deriveLocalizedKey(AuthProto p, std::string_view passphrase, ByteView engineID);
Bytes localizeKey(AuthProto p, ByteView ku, ByteView engineID);

// How many times the megabyte hash actually ran in this process (cache misses).
uint64_t kuDerivationCount();

// Full-length HMAC of `data` under `key` into `out` (digestLength(p) bytes).
void hmac(AuthProto p, ByteView key, ByteView data, uint8_t* out);

// HMAC over `message` as if the `macLength(p)` bytes at `authStart` were
// zero, truncated to macLength(p) bytes into `out`. The message is not copied.
// Requires authStart + macLength(p) <= message.size().
void messageDigest(AuthProto p, ByteView key, ByteView message, size_t authStart, uint8_t* out);

// Fills the authentication field at `authStart` (already zero or not) with
// the message's digest.
void signMessage(AuthProto p, ByteView key, std::span<uint8_t> message, size_t authStart);

// True when [authStart, authEnd) lies in `message`, is exactly macLength(p)
// bytes long, equals `received` in length, and `received` is the digest of
// the message with that field zeroed. Compared in constant time.
bool verifyMessageDigest(AuthProto p, ByteView key, ByteView message, size_t authStart, size_t authEnd,
                         ByteView received);

// Constant-time comparison: every byte is looked at, no early exit. Unequal
// lengths compare unequal.
bool constantTimeEqual(ByteView a, ByteView b);

// Privacy. `privKey` is the first 16 bytes of the localized privacy key;
// `privParams` the 8-byte msgPrivacyParameters (the salt).
//   AES-128-CFB128: key privKey[0..16), IV = boots(BE) || time(BE) || salt;
//     output length = input length.
//   DES-CBC: key privKey[0..8), IV = privKey[8..16) XOR salt; the plaintext
//     is padded with zero bytes to a multiple of 8 (the padding is ignored by
//     the reader, which knows the scoped PDU's own length).
common::Result<Bytes> encryptScopedPDU(PrivProto p, ByteView privKey, uint32_t boots, uint32_t time,
                                       ByteView privParams, ByteView plaintext);
// Errors: "invalid AES-128 privacy parameters length %d", "invalid DES
// privacy parameters length %d", "DES ciphertext length %d is not a multiple
// of 8", "privacy protocol not configured".
common::Result<Bytes> decryptScopedPDU(PrivProto p, ByteView privKey, uint32_t boots, uint32_t time,
                                       ByteView privParams, ByteView ciphertext);

// Raw ciphers (no padding). Lengths: AES key 16, iv 16; DES key 8, iv 8 and
// data a multiple of 8. `out` holds in.size() bytes and may equal `in`.
common::Status aes128Cfb(bool encrypt, ByteView key, ByteView iv, ByteView in, uint8_t* out);
common::Status desCbc(bool encrypt, ByteView key, ByteView iv, ByteView in, uint8_t* out);

// Cryptographically secure random bytes.
common::Status secureRandom(uint8_t* out, size_t n);

}  // namespace snmpengine::usm
