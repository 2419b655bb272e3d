/*
 * Checks buildTLSConfig against a throw-away PKI built by MakePKI: settings that must be accepted
 * are compared field by field with an expected TLSConfig, and settings that must be refused are
 * checked against their exact error message or its start. The suite shares one TempDir and PKI,
 * created once before the first test, plus three extra fixtures in the same folder. Every call
 * passes that folder as the base, so relative names in Config resolve against it.
 */
#include <gtest/gtest.h>

#include "common/text.h"
#include "mqttengine/tls.h"
#include "test_support.h"

namespace mqttengine {
namespace {

using mqtt_test::MakePKI;
using mqtt_test::TempDir;
using mqtt_test::WriteAll;

class TlsConfigTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the several openssl runs inside MakePKI happen a single
  // time; the raw static pointers are released in TearDownTestSuite.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    pki_ = new mqtt_test::PKI(MakePKI(dir_->path()));
    // Text before a PEM block whose body is not a certificate, for the "failed to parse CA
    // certificate" case.
    WriteAll(dir_->file("garbage.pem"), "not a certificate\n-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    // A bundle with a comment line and both CAs, the unrelated one first; it must be accepted and
    // kept by its own path.
    WriteAll(dir_->file("bundle.pem"), "# comment\n" + mqtt_test::ReadAll(pki_->otherCaCrt) +
                                           mqtt_test::ReadAll(pki_->caCrt));
    // A directory where a file is expected, to get the "is a directory" read error.
    std::filesystem::create_directory(dir_->file("a-directory"));
  }
  static void TearDownTestSuite() {
    delete pki_;
    delete dir_;
  }
  // Sets only the three path fields; every other Config field keeps its default.
  static Config cfg(std::string ca, std::string cert, std::string key) {
    Config c;
    c.CACertPath = std::move(ca);
    c.ClientCertPath = std::move(cert);
    c.ClientKeyPath = std::move(key);
    return c;
  }
  static inline TempDir* dir_ = nullptr;
  static inline mqtt_test::PKI* pki_ = nullptr;
};

// Per the table, a missing CA file or a blank CA name yields an empty CA path, and a client
// certificate is dropped when its key path is empty or when both client files are missing.
TEST_F(TlsConfigTest, AcceptedSettings) {
  const std::string base = dir_->path();
  struct Case {
    const char* name;
    Config c;
    TLSConfig want;
  } cases[] = {
      {"relative names in the certificate folder", cfg("ca.crt", "client.crt", "client.key"),
       {false, pki_->caCrt, pki_->clientCrt, pki_->clientKey}},
      {"absolute paths", cfg(pki_->caCrt, pki_->clientCrt, pki_->clientKey),
       {false, pki_->caCrt, pki_->clientCrt, pki_->clientKey}},
      {"missing CA file falls back to the platform roots", cfg("nope/ca.crt", "", ""), {false, "", "", ""}},
      {"no CA configured", cfg(" ", "", ""), {false, "", "", ""}},
      {"bundle with comments and two CAs", cfg("bundle.pem", "", ""), {false, dir_->file("bundle.pem"), "", ""}},
      {"certificate without key path: no client certificate", cfg("ca.crt", "client.crt", ""),
       {false, pki_->caCrt, "", ""}},
      {"both client files missing: no client certificate", cfg("ca.crt", "gone.crt", "gone.key"),
       {false, pki_->caCrt, "", ""}},
  };
  for (auto& c : cases) {
    auto got = buildTLSConfig(c.c, base);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
  }

  // Skipping verification with no paths at all must still succeed and keep the flag.
  Config skip = cfg("", "", "");
  skip.InsecureSkipVerify = true;
  auto got = buildTLSConfig(skip, base);
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->InsecureSkipVerify);
}

TEST_F(TlsConfigTest, RejectedSettingsHaveTheirOwnMessages) {
  const std::string base = dir_->path();
  // Quoted client.key path, reused in the expected message for the missing-certificate case.
  const std::string q = common::Quote(dir_->file("client.key"));
  struct Case {
    const char* name;
    Config c;
    std::string wantPrefix;
    std::string wantExact;
  } cases[] = {
      {"CA path is a directory", cfg("a-directory", "", ""),
       "read CA certificate " + common::Quote(dir_->file("a-directory")) + ": read " + dir_->file("a-directory") +
           ": is a directory",
       ""},
      {"CA file without a usable certificate", cfg("garbage.pem", "", ""), "",
       "failed to parse CA certificate " + common::Quote(dir_->file("garbage.pem"))},
      {"CA file holding only a key", cfg("ca.key", "", ""), "",
       "failed to parse CA certificate " + common::Quote(pki_->caKey)},
      {"key file missing", cfg("ca.crt", "client.crt", "missing.key"), "",
       "incomplete mTLS client credentials (" + common::Quote(pki_->clientCrt) + " / " +
           common::Quote(dir_->file("missing.key")) + ")"},
      {"certificate file missing", cfg("ca.crt", "missing.crt", "client.key"), "",
       "incomplete mTLS client credentials (" + common::Quote(dir_->file("missing.crt")) + " / " + q + ")"},
      {"key of another certificate", cfg("ca.crt", "client.crt", "server.key"),
       "load mTLS client certificate/key: private key does not match certificate", ""},
      {"files swapped", cfg("ca.crt", "client.key", "client.crt"), "load mTLS client certificate/key: ", ""},
  };
  // A non-empty wantExact must match the whole message; a non-empty wantPrefix only has to start
  // it (rfind at 0 returning 0).
  for (auto& c : cases) {
    auto got = buildTLSConfig(c.c, base);
    ASSERT_FALSE(got.ok()) << c.name;
    if (!c.wantExact.empty()) {
      EXPECT_EQ(got.error().Message(), c.wantExact) << c.name;
    }
    if (!c.wantPrefix.empty()) {
      EXPECT_EQ(got.error().Message().rfind(c.wantPrefix, 0), 0u) << got.error().Message();
    }
  }
}

}  // namespace
}  // namespace mqttengine
