/*
 * Builds engine IDs by hashing a seed, formats bytes as upper-case hex, and parses hex text back
 * into engine ID bytes. GenerateEngineIDHex is GenerateEngineID passed through UpperHex, and
 * ParseEngineIDHex accepts what UpperHex produces.
 */
#include "snmpengine/engineid.h"

#include <openssl/evp.h>

#include "common/text.h"

namespace snmpengine {

using common::Bytes;
using common::Error;

Bytes GenerateEngineID(std::string_view seed) {
  std::string_view s = common::TrimSpace(seed);
  // Every blank seed maps to the same fallback, so blank-seeded instances share one engine ID.
  if (s.empty()) s = "default-tindelups-instance";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), digest, &n, EVP_sha256(), nullptr);
  Bytes id = {0x80, 0x00, 0xEA, 0x5F, 0x05};
  // Only the first 8 of SHA-256's 32 bytes are kept, making every generated ID 13 bytes long.
  id.insert(id.end(), digest, digest + 8);
  return id;
}

std::string UpperHex(const uint8_t* data, size_t n) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    // High nibble first: the byte 0x3C becomes "3C".
    out.push_back(kHex[data[i] >> 4]);
    out.push_back(kHex[data[i] & 0x0F]);
  }
  return out;
}

std::string GenerateEngineIDHex(std::string_view seed) {
  const Bytes id = GenerateEngineID(seed);
  return UpperHex(id.data(), id.size());
}

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

common::Result<Bytes> ParseEngineIDHex(std::string_view text) {
  std::string_view s = common::TrimSpace(text);
  if (s.starts_with("0x")) s.remove_prefix(2);
  if (s.starts_with("0X")) s.remove_prefix(2);
  std::string digits;
  for (char c : s) {
    // Separators are dropped wherever they stand, so "0a:1b-2c 3d" reads as "0a1b2c3d".
    if (c != ' ' && c != '\t' && c != '-' && c != ':') digits.push_back(c);
  }
  if (digits.empty()) return Error("empty EngineID hex string");
  Bytes out;
  // Every character is checked before the length, so "0g1" reports the bad digit rather than the
  // odd length. Printable characters are shown as themselves, others as their byte in hex.
  for (size_t i = 0; i < digits.size(); ++i) {
    if (hexDigit(digits[i]) < 0) {
      const unsigned char c = static_cast<unsigned char>(digits[i]);
      const Error cause(c >= 0x20 && c < 0x7F ? std::string("invalid hex digit '") + digits[i] + "'"
                                              : "invalid hex byte 0x" + UpperHex(&c, 1));
      return Error::WithCause("invalid EngineID hex " + common::Quote(text) + ": " + cause.Message(), cause);
    }
  }
  if (digits.size() % 2 != 0) {
    const Error cause("odd length hex string");
    return Error::WithCause("invalid EngineID hex " + common::Quote(text) + ": " + cause.Message(), cause);
  }
  for (size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(hexDigit(digits[i]) << 4 | hexDigit(digits[i + 1])));
  }
  // The limit counts bytes after pairing, so 10 to 64 hex digits pass.
  if (out.size() < 5 || out.size() > 32) {
    return Error("RFC 3411 EngineID must be 5..32 octets, got " + std::to_string(out.size()));
  }
  return out;
}

}  // namespace snmpengine
