/*
 * Tests the SNMP engine's configuration layer: default configs, JSON round trips and partial
 * merges, fault clamping, engine ID generation and parsing, USM protocol name normalization, USM
 * compilation into localized keys, and trap target parsing. Most tests are tables that compare
 * either a value or an exact error message, so any change to an error text fails here. The USM
 * cache test reads a process-wide derivation counter, so it depends on key derivations being
 * shared across compilations.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "snmpengine/compiled_usm.h"
#include "snmpengine/config.h"
#include "snmpengine/engineid.h"
#include "snmpengine/trap_target.h"
#include "snmpengine/usm_crypto.h"

using namespace snmpengine;
using nlohmann::json;

TEST(Config, DefaultsAndJSON) {
  // A negative port argument selects the default 1161, while 0 is kept as given; the same instance
  // ID always gives the same engine ID.
  const Config c = DefaultConfig("ups-01", "UPS-01", -1);
  EXPECT_EQ(c.Port, 1161);
  EXPECT_EQ(c.V3.EngineIDHex, "8000EA5F0548F9160668B0D691");
  EXPECT_EQ(DefaultConfig("ups-01", "UPS-01", -1).V3.EngineIDHex, c.V3.EngineIDHex);
  EXPECT_EQ(DefaultConfig("ups-01", "UPS-01", 0).Port, 0);

  // nlohmann::json's default object type keeps keys sorted, so the expected dump lists them
  // alphabetically; an empty TrapTargets serializes as null rather than [].
  const json j = c;
  EXPECT_EQ(j.dump(),
            R"({"bindIp":"127.0.0.1","bindMode":"ipv4_any","faults":{"commLost":false,"latencyMs":0,"packetDropPct":0},)"
            R"("instanceId":"ups-01","instanceName":"UPS-01","port":1161,"readCommunity":"qorvix","trapTargets":null,)"
            R"("v3":{"authPassphrase":"GlimTorq60817?","authProtocol":"SHA256","engineBoots":1,)"
            R"("engineIdHex":"8000EA5F0548F9160668B0D691","privPassphrase":"VendKops39052%","privProtocol":"AES",)"
            R"("securityLevel":"authPriv","username":"upsmon","writeAccess":false},"versionMode":"v1_v2c",)"
            R"("writeCommunity":""})");
  Config back;
  ASSERT_TRUE(ConfigFromJSON(j).ok());
  // A successful parse must give back a Config equal to the original, field for field.
  back = *ConfigFromJSON(j);
  EXPECT_EQ(back, c);

  Config withTargets = c;
  withTargets.TrapTargets = {"127.0.0.1:1162", "[::1]"};
  withTargets.Faults = {true, 300, 5};
  EXPECT_EQ(*ConfigFromJSON(json(withTargets)), withTargets);

  // Keys left out keep the base's values; a wrongly typed key is an error.
  auto partial = ConfigFromJSON(json::parse(R"({"port": 161, "faults": {"latencyMs": 20}})"), c);
  // Only port and faults.latencyMs are given, so every other field, ReadCommunity and the other
  // fault fields included, comes from the base c.
  ASSERT_TRUE(partial.ok());
  EXPECT_EQ(partial->Port, 161);
  EXPECT_EQ(partial->Faults.LatencyMs, 20);
  EXPECT_EQ(partial->ReadCommunity, "qorvix");
  // Rejected: a string port, negative boots, 4294967296 (2^32, past uint32) and also 2147483648
  // (2^31), so accepted boots stop below 2^31; a string for trapTargets, an array for faults, and
  // a top-level array.
  for (const char* bad : {R"({"port": "161"})", R"({"v3": {"engineBoots": -1}})", R"({"v3": {"engineBoots": 4294967296}})",
                          R"({"v3": {"engineBoots": 2147483648}})",
                          R"({"trapTargets": "x"})", R"({"faults": []})", R"([])"}) {
    EXPECT_FALSE(ConfigFromJSON(json::parse(bad), c).ok()) << bad;
  }
}

// Clamp returns a copy with the second field limited to 0..5000 and the third to 0..100, leaving
// the flag alone: 5001 becomes 5000, 101 becomes 100, and -1 and -5 become 0.
TEST(Config, FaultClamp) {
  const struct {
    FaultConfig in, want;
  } cases[] = {
      {{false, 5001, 101}, {false, 5000, 100}},
      {{true, -1, -5}, {true, 0, 0}},
      {{false, 300, 50}, {false, 300, 50}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.in.Clamp(), c.want);
}

TEST(EngineID, GenerateAndParse) {
  // Surrounding whitespace is trimmed before the ID is derived, so "  ups-01\t" matches
  // DefaultConfig's ID for "ups-01"; a blank name still yields an ID. The raw form is 13 octets,
  // the 26 hex digits seen here.
  EXPECT_EQ(GenerateEngineIDHex("  ups-01\t"), "8000EA5F0548F9160668B0D691");
  EXPECT_EQ(GenerateEngineIDHex(" "), "8000EA5F057A55C75211C70820");
  EXPECT_EQ(GenerateEngineID("x").size(), 13u);

  // 66 hex digits decode to 33 octets, one past the 32-octet limit.
  static const std::string tooLong(66, 'a');
  const struct {
    const char* in;
    size_t wantLen;
    const char* wantErr;
  } cases[] = {
      {"0x80:00:EA:5F:05", 5, ""},
      {" 0X80 00-ea 5f\t05 ", 5, ""},
      {"8000EA5F0548F9160668B0D691", 13, ""},
      {"8000", 0, "RFC 3411 EngineID must be 5..32 octets, got 2"},
      {tooLong.c_str(), 0, "RFC 3411 EngineID must be 5..32 octets, got 33"},
      {" : - ", 0, "empty EngineID hex string"},
      {"xyz", 0, "invalid EngineID hex \"xyz\": invalid hex digit 'x'"},
      {"80000", 0, "invalid EngineID hex \"80000\": odd length hex string"},
  };
  for (const auto& c : cases) {
    // An optional 0x or 0X prefix is dropped and colons, spaces, tabs and dashes are ignored
    // before decoding; the 5..32 octet check comes after decoding, so "8000" fails as 2 octets,
    // while input made only of separators is reported as empty.
    auto r = ParseEngineIDHex(c.in);
    if (*c.wantErr) {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error().Message(), c.wantErr);
    } else {
      // gtest evaluates a streamed message only when the assertion fails, so r.error() is reached
      // only when r is not ok.
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Message();
      EXPECT_EQ(r->size(), c.wantLen);
    }
  }
}

TEST(CompiledUSM, ProtocolNames) {
  const struct {
    const char* in;
    const char* auth;
    const char* priv;
  } cases[] = {
      {"", "NONE", "NONE"},
      {" none ", "NONE", "NONE"},
      {"noauth", "NONE", "NOAUTH"},
      {"nopriv", "NOPRIV", "NONE"},
      {"hmac-md5", "MD5", "HMACMD5"},
      {"sha-1", "SHA", "SHA1"},
      {"HMAC-SHA", "SHA", "HMACSHA"},
      {" hmac-sha-256 ", "SHA256", "HMACSHA256"},
      {"sha256", "SHA256", "SHA256"},
      {"CFB-AES-128", "CFBAES128", "AES"},
      {"aes-256", "AES256", "AES256"},
      {"cbc-des", "CBCDES", "DES"},
  };
  // Each side trims, uppercases and drops dashes, then applies only its own aliases: the auth side
  // strips an HMAC prefix and maps SHA-1 to SHA, the priv side maps CFB-AES-128 to AES and CBC-DES
  // to DES. So "hmac-md5" is MD5 for auth but HMACMD5 for priv, and "noauth" collapses to NONE
  // only on the auth side.
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeAuthProto(c.in), c.auth) << c.in;
    EXPECT_EQ(normalizePrivProto(c.in), c.priv) << c.in;
  }
}

TEST(CompiledUSM, ValidationErrors) {
  const struct {
    const char *level, *user, *auth, *authPass, *priv, *privPass, *engine, *wantErr;
  } cases[] = {
      {"authpriv", "u", "SHA", "12345678", "AES", "12345678", "", "unsupported SNMPv3 security level \"authpriv\""},
      {"authPriv", "  ", "SHA", "12345678", "AES", "12345678", "",
       "SNMPv3 username is required for authenticated security levels"},
      {"authPriv", "u", "SHA", "1234567", "AES", "12345678", "",
       "SNMPv3 authentication passphrase must be at least 8 characters (RFC 3414)"},
      {"authNoPriv", "u", "sha-512", "12345678", "", "", "", "unsupported SNMPv3 auth protocol \"sha-512\""},
      {"authNoPriv", "u", "none", "12345678", "", "", "", "unsupported SNMPv3 auth protocol \"none\""},
      {"authPriv", "u", "MD5", "12345678", "AES", "1234567", "",
       "SNMPv3 privacy passphrase must be at least 8 characters (RFC 3414)"},
      {"authPriv", "u", "MD5", "12345678", "aes-256", "12345678", "",
       "unsupported SNMPv3 privacy protocol \"aes-256\""},
      {"authPriv", "u", "MD5", "12345678", "AES", "12345678", "8000", "RFC 3411 EngineID must be 5..32 octets, got 2"},
  };
  for (const auto& c : cases) {
    // Arguments are instance ID, level, user, auth protocol and passphrase, priv protocol and
    // passphrase, engine hex and boots. The level is case-sensitive ("authpriv" fails), the
    // username is trimmed, passphrases need 8 characters (7 fails), and "aes-256" is refused even
    // though it normalizes.
    auto r = compileUSM("ups-01", c.level, c.user, c.auth, c.authPass, c.priv, c.privPass, c.engine, 0);
    ASSERT_FALSE(r.ok()) << c.wantErr;
    EXPECT_EQ(r.error().Message(), c.wantErr);
  }
  // noAuthNoPriv checks nothing else; an empty level means authPriv.
  auto none = compileUSM("ups-01", "noAuthNoPriv", "", "bogus", "", "bogus", "", "", 0);
  // With noAuthNoPriv, the bogus protocols are not checked, an empty engine hex is generated from
  // the instance ID, and boots 0 becomes 1.
  ASSERT_TRUE(none.ok());
  EXPECT_EQ((*none)->authProto, "NONE");
  EXPECT_EQ((*none)->privProto, "NONE");
  EXPECT_EQ((*none)->macLen, 0u);
  EXPECT_EQ((*none)->engineBoots, 1u);
  EXPECT_EQ((*none)->engineIDHex, GenerateEngineIDHex("ups-01"));
  auto dflt = compileUSM("ups-01", "", " upsmon ", "SHA256", "GlimTorq60817?", "AES", "VendKops39052%", "", 7);
  ASSERT_TRUE(dflt.ok());
  EXPECT_EQ((*dflt)->secLevel, "authPriv");
  EXPECT_EQ((*dflt)->username, "upsmon");
  EXPECT_EQ((*dflt)->engineBoots, 7u);
  // SHA256 gives a 24-byte MAC and a 32-byte auth key; AES uses a 16-byte privacy key. Configured
  // boots of 7 are kept.
  EXPECT_EQ((*dflt)->macLen, 24u);
  EXPECT_EQ((*dflt)->authKey.size(), 32u);
  EXPECT_EQ((*dflt)->privKey.size(), 16u);
}

TEST(CompiledUSM, LocalizedKeysMatchRFC3414AndTheKuCacheIsShared) {
  // RFC 3414 A.3: password "maplesyrup", engine ID 00..02.
  const char* engine = "000000000000000000000002";
  const struct {
    const char* proto;
    const char* wantKey;
    size_t macLen;
  } cases[] = {
      {"MD5", "526f5eed9fcce26f8964c2930787d82b", 12},
      {"SHA", "6695febc9288e36282235fc7151f128497b38f3f", 12},
  };
  for (const auto& c : cases) {
    // Both passphrases are "maplesyrup", so the privacy key equals the first 16 bytes (32 hex
    // digits) of the auth key. MD5 and SHA both use a 12-byte MAC.
    auto u = compileUSM("x", "authPriv", "u", c.proto, "maplesyrup", "DES", "maplesyrup", engine, 1);
    ASSERT_TRUE(u.ok()) << u.error().Message();
    EXPECT_EQ(common::HexEncode((*u)->authKey.data(), (*u)->authKey.size()), c.wantKey);
    // The privacy key is localized with the authentication hash and cut to 16 bytes.
    EXPECT_EQ(common::HexEncode((*u)->privKey.data(), (*u)->privKey.size()), std::string(c.wantKey).substr(0, 32));
    EXPECT_EQ((*u)->macLen, c.macLen);
  }

  // A second agent with the same passphrase and protocol but another engine
  // ID gets another key without hashing the megabyte again.
  const std::string pass = "cache-check-" + std::to_string(::getpid());
  auto a = compileUSM("ups-a", "authNoPriv", "u", "SHA256", pass, "", "", "", 1);
  ASSERT_TRUE(a.ok());
  const uint64_t after = usm::kuDerivationCount();
  // "hmac-sha-256" normalizes to SHA256, so b shares a's cached derivation despite the different
  // spelling; each empty engine hex is generated from its own instance ID, so the localized keys
  // still differ.
  auto b = compileUSM("ups-b", "authNoPriv", "u", "hmac-sha-256", pass, "", "", "", 1);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(usm::kuDerivationCount(), after);
  EXPECT_NE((*a)->authKey, (*b)->authKey);
  EXPECT_NE((*a)->engineIDRaw, (*b)->engineIDRaw);
  // Each compilation starts its salts at fresh random values.
  EXPECT_NE((*a)->aesSalt.load(), (*b)->aesSalt.load());
}

TEST(TrapTarget, Forms) {
  const struct {
    const char* in;
    const char* host;
    const char* port;
    const char* wantErr;
  } cases[] = {
      {"10.0.0.7", "10.0.0.7", "162", ""},
      {" 10.0.0.7:1162 ", "10.0.0.7", "1162", ""},
      {"host.example:", "host.example", "162", ""},
      {"host.example", "host.example", "162", ""},
      {"[::1]:1162", "::1", "1162", ""},
      {"[2001:db8::5]", "2001:db8::5", "162", ""},
      {"2001:db8::5", "2001:db8::5", "162", ""},
      {"2001:db8::5:1162", "2001:db8::5:1162", "162", ""},
      {"::ffff:10.0.0.7", "10.0.0.7", "162", ""},
      {"", "", "", "empty trap target"},
      {"   ", "", "", "empty trap target"},
      {":162", "", "", "missing host in trap target \":162\""},
      {"bad:host:name", "", "", "invalid trap target address \"bad:host:name\" (use [ipv6]:port for IPv6)"},
      {"[bad]", "", "", "invalid host \"[bad]\" in trap target \"[bad]\""},
      // Receivers are checked when they are configured, not when a trap fails.
      {"127.0.0.1:99999", "", "", "invalid port \"99999\" in trap target \"127.0.0.1:99999\" (use 1-65535)"},
      {"127.0.0.1:0", "", "", "invalid port \"0\" in trap target \"127.0.0.1:0\" (use 1-65535)"},
      {"127.0.0.1:-5", "", "", "invalid port \"-5\" in trap target \"127.0.0.1:-5\" (use 1-65535)"},
      {"127.0.0.1:snmptrap", "", "", "invalid port \"snmptrap\" in trap target \"127.0.0.1:snmptrap\" (use 1-65535)"},
      {"[::1]:70000", "", "", "invalid port \"70000\" in trap target \"[::1]:70000\" (use 1-65535)"},
      {"127.0.0.1:65535", "127.0.0.1", "65535", ""},
      {"127.0.0.1:", "127.0.0.1", "162", ""},
      {"foo", "foo", "162", ""},  // a name; resolved when a trap is sent
      {"nms_2.lab-a.example:1162", "nms_2.lab-a.example", "1162", ""},
      {"bad host:162", "", "", "invalid host \"bad host\" in trap target \"bad host:162\""},
      {"a..b", "", "", "invalid host \"a..b\" in trap target \"a..b\""},
      {"$(reboot):162", "", "", "invalid host \"$(reboot)\" in trap target \"$(reboot):162\""},
  };
  for (const auto& c : cases) {
    // Without a port, or with an empty one, 162 is used. Unbracketed IPv6 is taken whole as the
    // host, so "2001:db8::5:1162" has no port, and IPv4-mapped addresses become IPv4. Ports must
    // be numeric 1..65535, and host names reject spaces, empty labels and shell characters.
    auto r = parseTrapTarget(c.in);
    if (*c.wantErr) {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error().Message(), c.wantErr);
    } else {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Message();
      EXPECT_EQ(r->Host, c.host) << c.in;
      EXPECT_EQ(r->Port, c.port) << c.in;
    }
  }
  // Text() rebuilds host:port, putting brackets back around IPv6 hosts.
  EXPECT_EQ(parseTrapTarget("127.0.0.1:")->Text(), "127.0.0.1:162");
  EXPECT_EQ(parseTrapTarget("[::1]")->Text(), "[::1]:162");
}
