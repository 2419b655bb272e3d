/*
 * Tests the USM crypto layer end to end: passphrase-to-Ku hashing and its cache, engine
 * localisation, protocol name and length tables, HMAC and in-place message signing and
 * verification, constant-time comparison, the AES-CFB and DES-CBC scoped-PDU transforms, and
 * random fill. Every test builds inputs from hex text through the unnamed-namespace helpers and
 * compares lowercase hex output. The cache test reads a process-wide derivation counter, so it
 * measures only relative changes.
 */
#include "snmpengine/usm_crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <thread>
#include <vector>

#include "common/text.h"

using namespace snmpengine::usm;

namespace {

// Reads hex two digits at a time, and a lone trailing digit is dropped because the loop needs i+1
// < size. For example "0a1" gives {0x0a}. A non-hex pair makes std::stoi throw, which fails the
// test.
Bytes unhex(std::string_view h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  }
  return out;
}
// Lowercased so the expected strings can be written in lowercase whatever case HexEncode produces.
std::string hex(ByteView b) { return common::ToLower(common::HexEncode(b.data(), b.size())); }
// Reinterprets the string's characters as bytes without copying, so the string must outlive the
// view; literals and locals used here do.
ByteView view(std::string_view s) { return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// A twelve-byte engine ID shared by the localisation vectors and the signing test.
const Bytes kRfcEngine = unhex("000000000000000000000002");

}  // namespace

// RFC 3414 A.3.1 / A.3.2, and the same procedure with SHA-256 (RFC 7860).
TEST(UsmKeys, PasswordToKeyAndLocalisationVectors) {
  const struct {
    AuthProto proto;
    const char* ku;
    const char* kul;
  } cases[] = {
      {AuthProto::MD5, "9faf3283884e92834ebc9847d8edd963", "526f5eed9fcce26f8964c2930787d82b"},
      {AuthProto::SHA1, "9fb5cc0381497b3793528939ff788d5d79145211", "6695febc9288e36282235fc7151f128497b38f3f"},
      // Computed with `yes maplesyrup | tr -d '\n' | head -c 1048576 | openssl dgst -sha256`
      // and the localisation hash over Ku || engine || Ku (checked again below).
      {AuthProto::SHA256, "ab51014d1e077f6017df2b12bee5f5aa72993177e9bb569c4dff5a4ca0b4afac",
       "8982e0e549e866db361a6b625d84cccc11162d453ee8ce3a6445c2d6776f0f8b"},
  };
  // For each protocol, checks Ku, then the key localised to kRfcEngine, whose length must equal
  // the digest length (16, 20 or 32).
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(authProtoName(c.proto)));
    auto ku = derivePasswordKeyKu(c.proto, "maplesyrup");
    ASSERT_TRUE(ku.ok()) << ku.error().Message();
    EXPECT_EQ(hex(*ku), c.ku);
    auto kul = deriveLocalizedKey(c.proto, "maplesyrup", kRfcEngine);
    ASSERT_TRUE(kul.ok());
    EXPECT_EQ(hex(*kul), c.kul);
    EXPECT_EQ(kul->size(), digestLength(c.proto));
  }
}

// An independent derivation for a passphrase whose length does not divide
// 64, so the implementation's block slicing is exercised: RFC 3414's
// megabyte of repeated passphrase built whole and hashed in one call.
TEST(UsmKeys, Sha256DerivationMatchesTheWholeMegabyteHashed) {
  // 1048576 = 14 × 74898 + 4, so the last copy is cut after four bytes, and 64-byte blocks never
  // line up with copies of the passphrase.
  const std::string pass = "GlimTorq60817?";  // 14 bytes
  std::string megabyte;
  // The extra pass.size() covers the up to 13 bytes the loop can overshoot before resize trims
  // back to exactly one mebibyte.
  megabyte.reserve(1048576 + pass.size());
  while (megabyte.size() < 1048576) megabyte += pass;
  megabyte.resize(1048576);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // EVP_Digest returns 1 on success and sets n to 32 for SHA-256. The result is the reference the
  // sliced derivation must match.
  ASSERT_EQ(EVP_Digest(megabyte.data(), megabyte.size(), digest, &n, EVP_sha256(), nullptr), 1);
  auto ku = derivePasswordKeyKu(AuthProto::SHA256, pass);
  ASSERT_TRUE(ku.ok());
  EXPECT_EQ(*ku, Bytes(digest, digest + n));
}

TEST(UsmKeys, KuCacheHashesEachProtocolAndPassphraseOnce) {
  // The counter is process-wide and other tests may already have derived keys, so only differences
  // from this baseline are checked.
  const uint64_t before = kuDerivationCount();
  const std::string pass = "cache-check-passphrase";
  std::vector<std::thread> threads;
  std::vector<Bytes> results(4);
  for (int i = 0; i < 4; ++i) {
    // Each thread writes only its own slot, so results needs no lock. Dereferencing assumes the
    // derivation succeeds.
    threads.emplace_back([&, i] { results[i] = *derivePasswordKeyKu(AuthProto::SHA256, pass); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, results[0]);
  const uint64_t afterFirst = kuDerivationCount();
  // GE rather than EQ allows more than one derivation if the four threads miss the cache together.
  EXPECT_GE(afterFirst, before + 1);

  // Two engines with the same passphrase: different localized keys, no new hashing.
  auto a = deriveLocalizedKey(AuthProto::SHA256, pass, unhex("8000ea5f050102030405060708"));
  auto b = deriveLocalizedKey(AuthProto::SHA256, pass, unhex("8000ea5f050807060504030201"));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  // Localisation for both engines reuses the cached Ku, so the counter must not move.
  EXPECT_EQ(kuDerivationCount(), afterFirst);

  // The protocol is part of the key.
  ASSERT_TRUE(derivePasswordKeyKu(AuthProto::MD5, pass).ok());
  // The same passphrase under MD5 is a separate cache entry and costs exactly one more derivation.
  EXPECT_EQ(kuDerivationCount(), afterFirst + 1);
}

TEST(UsmKeys, RejectsWhatCannotBeDerived) {
  // An empty passphrase and the None protocol both fail instead of returning a key.
  EXPECT_FALSE(derivePasswordKeyKu(AuthProto::SHA1, "").ok());
  EXPECT_FALSE(derivePasswordKeyKu(AuthProto::None, "maplesyrup").ok());
  auto h = newAuthHasher("SHA512");
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error().Message(), "unsupported hash protocol \"SHA512\"");
  // "SHA" is the name of SHA1 in the table below, so the parser accepts it.
  EXPECT_EQ(*newAuthHasher("SHA"), AuthProto::SHA1);
}

// Checks that each name round-trips and that MACs are truncated: 12 of 16 or 20 bytes for MD5 and
// SHA1, and 24 of 32 for SHA256.
TEST(UsmProtocols, NamesAndDigestLengths) {
  const struct {
    AuthProto p;
    const char* name;
    size_t digest, mac;
  } cases[] = {
      {AuthProto::None, "NONE", 0, 0},
      {AuthProto::MD5, "MD5", 16, 12},
      {AuthProto::SHA1, "SHA", 20, 12},
      {AuthProto::SHA256, "SHA256", 32, 24},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(authProtoName(c.p), c.name);
    EXPECT_EQ(authProtoFromName(c.name), c.p);
    EXPECT_EQ(digestLength(c.p), c.digest);
    EXPECT_EQ(macLength(c.p), c.mac);
  }
  EXPECT_EQ(privProtoFromName("AES"), PrivProto::AES128);
  EXPECT_EQ(privProtoFromName("DES"), PrivProto::DES);
  EXPECT_EQ(privProtoFromName("NONE"), PrivProto::None);
  // An unknown privacy name yields an empty optional rather than an error.
  EXPECT_FALSE(privProtoFromName("AES256").has_value());
  EXPECT_EQ(privProtoName(PrivProto::AES128), "AES");
}

// RFC 2202 and RFC 4231 test case 2.
TEST(UsmDigest, HmacVectors) {
  const struct {
    AuthProto p;
    const char* want;
  } cases[] = {
      {AuthProto::MD5, "750c783e6ab0b503eaa86e310a5db738"},
      {AuthProto::SHA1, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {AuthProto::SHA256, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
  };
  for (const auto& c : cases) {
    // 64 bytes holds the largest digest here, and only digestLength bytes are compared.
    uint8_t out[64];
    hmac(c.p, view("Jefe"), view("what do ya want for nothing?"), out);
    EXPECT_EQ(hex(ByteView(out, digestLength(c.p))), c.want);
  }
  // A key longer than the block is hashed first (RFC 4231 test case 6).
  Bytes longKey(131, 0xaa);
  uint8_t out[32];
  // The 131-byte key is longer than SHA-256's 64-byte block, which takes hmac's hash-the-key-first
  // path.
  hmac(AuthProto::SHA256, longKey, view("Test Using Larger Than Block-Size Key - Hash Key First"), out);
  EXPECT_EQ(hex(ByteView(out, 32)), "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

// Signs a 90-byte message whose MAC field starts at offset 40, checks the written field against an
// independent HMAC, then tries tampering, wrong keys and bad field bounds.
TEST(UsmDigest, SignedMessagesVerifyAndEveryTamperingFails) {
  for (AuthProto p : {AuthProto::MD5, AuthProto::SHA1, AuthProto::SHA256}) {
    SCOPED_TRACE(std::string(authProtoName(p)));
    const size_t mac = macLength(p);
    auto key = *deriveLocalizedKey(p, "maplesyrup", kRfcEngine);
    Bytes msg(90);
    // A fixed, non-constant byte pattern, so every flipped bit changes a distinct byte value.
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i * 7 + 3);
    const size_t start = 40;
    signMessage(p, key, msg, start);

    // Independently: HMAC of a copy with the field zeroed, truncated.
    Bytes zeroed = msg;
    // The MAC is computed with its own field zeroed, so signMessage's output must equal the
    // truncated HMAC of this zeroed copy.
    std::fill(zeroed.begin() + start, zeroed.begin() + start + mac, 0);
    uint8_t full[64];
    hmac(p, key, zeroed, full);
    Bytes received(msg.begin() + start, msg.begin() + start + mac);
    EXPECT_EQ(received, Bytes(full, full + mac));

    EXPECT_TRUE(verifyMessageDigest(p, key, msg, start, start + mac, received));
    // Every 13th bit from 0 to 715, 56 flips, which reach the header, the MAC field and the tail.
    // A flip inside the field changes rec while the recomputed HMAC, over a zeroed field, stays
    // the same, so both kinds of flip must fail.
    for (size_t bit = 0; bit < msg.size() * 8; bit += 13) {
      Bytes t = msg;
      t[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      Bytes rec(t.begin() + start, t.begin() + start + mac);
      EXPECT_FALSE(verifyMessageDigest(p, key, t, start, start + mac, rec)) << "bit " << bit;
    }
    Bytes otherKey = key;
    otherKey[0] ^= 1;
    EXPECT_FALSE(verifyMessageDigest(p, otherKey, msg, start, start + mac, received));
    // Length and position rules.
    EXPECT_FALSE(verifyMessageDigest(p, key, msg, start, start + mac - 1, ByteView(received).first(mac - 1)));
    EXPECT_FALSE(verifyMessageDigest(p, key, msg, start, start + mac + 1, received));
    // A field starting at 90 − mac + 1 and ending at 91 runs past the message end and must be
    // rejected.
    EXPECT_FALSE(verifyMessageDigest(p, key, msg, msg.size() - mac + 1, msg.size() + 1, received));
    // Without an auth protocol, verification always fails.
    EXPECT_FALSE(verifyMessageDigest(AuthProto::None, key, msg, start, start, ByteView()));
  }
}

// Views of different lengths compare unequal, and two empty views compare equal.
TEST(UsmDigest, ConstantTimeEqual) {
  EXPECT_TRUE(constantTimeEqual(view("abc"), view("abc")));
  EXPECT_TRUE(constantTimeEqual(ByteView(), ByteView()));
  EXPECT_FALSE(constantTimeEqual(view("abc"), view("abd")));
  EXPECT_FALSE(constantTimeEqual(view("xbc"), view("abc")));
  EXPECT_FALSE(constantTimeEqual(view("abc"), view("abcd")));
}

// NIST SP 800-38A F.3.13 (CFB128-AES128.Encrypt). Its IV 000102..0f is
// boots 0x00010203, time 0x04050607 and salt 08..0f in RFC 3826 terms.
TEST(UsmPrivacy, AesCfbNistVectorAndRoundTrip) {
  const Bytes key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes plain = unhex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const std::string cipher =
      "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
      "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6";
  const Bytes salt = unhex("08090a0b0c0d0e0f");
  // Boots and time in big-endian order, followed by the eight salt bytes, form the 16-byte IV,
  // which is why these numbers reproduce the vector's IV.
  auto enc = encryptScopedPDU(PrivProto::AES128, key, 0x00010203, 0x04050607, salt, plain);
  ASSERT_TRUE(enc.ok()) << enc.error().Message();
  EXPECT_EQ(hex(*enc), cipher);
  auto dec = decryptScopedPDU(PrivProto::AES128, key, 0x00010203, 0x04050607, salt, *enc);
  ASSERT_TRUE(dec.ok());
  EXPECT_EQ(*dec, plain);

  // Odd lengths keep their length; boots, time and salt each change the stream.
  const Bytes odd(plain.begin(), plain.begin() + 20);
  // CFB is a stream mode, so a 20-byte input is not padded and the output stays 20 bytes.
  auto e1 = *encryptScopedPDU(PrivProto::AES128, key, 7, 100, salt, odd);
  EXPECT_EQ(e1.size(), 20u);
  EXPECT_EQ(*decryptScopedPDU(PrivProto::AES128, key, 7, 100, salt, e1), odd);
  // Changing boots, time or the last salt byte by one must each change the ciphertext, which shows
  // all three reach the IV.
  EXPECT_NE(*encryptScopedPDU(PrivProto::AES128, key, 8, 100, salt, odd), e1);
  EXPECT_NE(*encryptScopedPDU(PrivProto::AES128, key, 7, 101, salt, odd), e1);
  EXPECT_NE(*encryptScopedPDU(PrivProto::AES128, key, 7, 100, unhex("08090a0b0c0d0e0e"), odd), e1);
}

// FIPS 81 appendix C CBC example. With salt zero the IV is the pre-IV, bytes
// 8..15 of the privacy key.
TEST(UsmPrivacy, DesCbcFips81VectorSaltAndPadding) {
  // The first eight bytes are the DES key and the last eight are the pre-IV.
  const Bytes privKey = unhex("0123456789abcdef1234567890abcdef");
  const Bytes zeroSalt(8, 0);
  const std::string plain = "Now is the time for all ";
  // 24 bytes is a multiple of 8, so no padding is added and the output matches the three-block
  // vector.
  auto enc = encryptScopedPDU(PrivProto::DES, privKey, 1, 2, zeroSalt, view(plain));
  ASSERT_TRUE(enc.ok()) << enc.error().Message();
  EXPECT_EQ(hex(*enc), "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");

  // The salt is XORed into the pre-IV.
  const Bytes salt = unhex("0000000100000005");
  Bytes iv = unhex("1234567890abcdef");
  // Builds the IV by hand as pre-IV XOR salt, so encryptScopedPDU must match a direct desCbc call
  // made with this IV.
  for (size_t i = 0; i < 8; ++i) iv[i] ^= salt[i];
  Bytes raw(24);
  ASSERT_TRUE(desCbc(true, ByteView(privKey).first(8), iv, view(plain), raw.data()).ok());
  EXPECT_EQ(*encryptScopedPDU(PrivProto::DES, privKey, 1, 2, salt, view(plain)), raw);

  // 20 bytes are padded to 24 with zeros; decryption keeps the padding.
  const Bytes twenty(20, 0x5a);
  auto padded = *encryptScopedPDU(PrivProto::DES, privKey, 1, 2, salt, twenty);
  ASSERT_EQ(padded.size(), 24u);
  Bytes want = twenty;
  // Decryption returns the padded 24 bytes, so the expected value is the input followed by four
  // zero bytes.
  want.resize(24, 0);
  EXPECT_EQ(*decryptScopedPDU(PrivProto::DES, privKey, 1, 2, salt, padded), want);

  // DES stays out of the process-wide library context.
  EVP_CIPHER* global = EVP_CIPHER_fetch(nullptr, "DES-CBC", nullptr);
  EXPECT_EQ(global, nullptr);
  EVP_CIPHER_free(global);
}

// Both protocols need eight-byte privacy parameters. DES ciphertext is rejected when its length is
// not a multiple of 8, and an empty one is rejected with the same text. A None protocol cannot
// decrypt.
TEST(UsmPrivacy, DecryptionErrorTexts) {
  const Bytes key(16, 1);
  const Bytes salt(8, 2);
  const struct {
    PrivProto p;
    Bytes params;
    Bytes data;
    const char* want;
  } cases[] = {
      {PrivProto::AES128, Bytes(7), Bytes(16), "invalid AES-128 privacy parameters length 7"},
      {PrivProto::DES, Bytes(9), Bytes(16), "invalid DES privacy parameters length 9"},
      {PrivProto::DES, salt, Bytes(20), "DES ciphertext length 20 is not a multiple of 8"},
      {PrivProto::DES, salt, Bytes(), "DES ciphertext length 0 is not a multiple of 8"},
      {PrivProto::None, salt, Bytes(16), "privacy protocol not configured"},
  };
  for (const auto& c : cases) {
    auto r = decryptScopedPDU(c.p, key, 1, 1, c.params, c.data);
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error().Message(), c.want);
  }
}

TEST(UsmRandom, FillsBuffers) {
  uint8_t a[32] = {}, b[32] = {};
  ASSERT_TRUE(secureRandom(a, sizeof a).ok());
  ASSERT_TRUE(secureRandom(b, sizeof b).ok());
  // Two 32-byte draws match with negligible probability, so equality would mean the buffers were
  // not filled.
  EXPECT_FALSE(constantTimeEqual(ByteView(a, 32), ByteView(b, 32)));
}
