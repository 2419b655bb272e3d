// Windows only: the folders OpenSSL reads by itself (openssl.cnf, the default
// cert.pem and certs\, engines, providers) are fixed when it is built
// (scripts/windows-deps.sh). Each must be a folder an ordinary user can
// neither create nor write, or a planted file there would load a DLL into
// the program or be trusted as a root.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <string>

#include "platform/win32.h"

namespace {

constexpr const char* kDir = "C:/Windows/System32/corvane-sim-no-openssl";

TEST(OpenSSLFolders, AreAFolderOnlyAdministratorsCanMake) {
  const std::string dir = kDir;
  EXPECT_EQ(std::string(OpenSSL_version(OPENSSL_DIR)), "OPENSSLDIR: \"" + dir + "\"");
  EXPECT_EQ(std::string(OpenSSL_version(OPENSSL_ENGINES_DIR)), "ENGINESDIR: \"" + dir + "/engines-3\"");
  EXPECT_EQ(std::string(OpenSSL_version(OPENSSL_MODULES_DIR)), "MODULESDIR: \"" + dir + "/ossl-modules\"");
  EXPECT_EQ(std::string(X509_get_default_cert_file()), dir + "/cert.pem");
  EXPECT_EQ(std::string(X509_get_default_cert_dir()), dir + "/certs");
  // It is never made: nothing is read from it.
  EXPECT_EQ(GetFileAttributesW(platform::Widen(dir).c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
