/*
 * Checks a connection's certificate files before any broker is contacted and returns their
 * resolved paths as a TLSConfig. Each file is read with a size-capped reader, split into PEM
 * blocks and parsed with OpenSSL only to prove it usable; the TLS context loads the files again
 * later. The OpenSSL error queue is cleared after each parse, so no stale entry reaches a later
 * message.
 */
#include "mqttengine/tls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "common/file_read.h"
#include "common/text.h"
#include "mqttengine/address.h"
#include "platform/files.h"

namespace mqttengine {

namespace {

std::string errnoText(int err) {
  std::string s = std::strerror(err);
  // Lowercases the first letter so the reason reads inside a sentence: "No such file or directory"
  // becomes "no such file or directory".
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

bool fileMissing(const std::string& path) {
  struct stat st {};
  // Only a path that does not exist counts as missing; any other stat failure, such as a
  // permission error, counts as present so that readFile reports the real reason.
  return ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// The whole file, or "open PATH: reason" / "read PATH: reason".
common::Result<std::string> readFile(const std::string& path) {
  const int fd = common::OpenFile(path, O_RDONLY);
  if (fd < 0) return common::Error("open " + path + ": " + errnoText(errno), "", errno);
  std::string data;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return common::Error("read " + path + ": " + errnoText(err), "", err);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    // The cap is 16 MiB, checked after each append, so reading stops at most one buffer beyond it.
    if (data.size() > (16u << 20)) {
      ::close(fd);
      return common::Error("read " + path + ": file too large");
    }
  }
  ::close(fd);
  return data;
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;

BioPtr memBio(const std::string& data) {
  // The BIO reads the string's bytes in place, so the string must outlive it.
  return BioPtr(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
}

// Every PEM block of `data` as (type, DER bytes).
struct PemBlock {
  std::string type;
  bool hasHeaders = false;
  std::string der;
};
std::vector<PemBlock> pemBlocks(const std::string& data) {
  std::vector<PemBlock> out;
  BioPtr bio = memBio(data);
  if (!bio) return out;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* der = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &der, &len) != 1) break;
    PemBlock b;
    b.type = name ? name : "";
    b.hasHeaders = header != nullptr && header[0] != '\0';
    b.der.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(len));
    out.push_back(std::move(b));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(der);
  }
  ERR_clear_error();  // the loop always ends on "no start line"
  return out;
}

X509Ptr parseCertificate(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  ERR_clear_error();
  return cert;
}

// Never asks for a pass phrase: an encrypted key simply fails to load (the
// default callback would prompt on a terminal).
int noPassphrase(char*, int, int, void*) { return -1; }

common::Status checkKeyPair(const std::string& certFile, const std::string& keyFile) {
  auto certData = readFile(certFile);
  if (!certData) return certData.error();
  auto keyData = readFile(keyFile);
  if (!keyData) return keyData.error();

  X509Ptr leaf;
  bool sawKeyInCertFile = false;
  for (const auto& b : pemBlocks(*certData)) {
    if (b.type == "CERTIFICATE") {
      // Only the first CERTIFICATE block is taken as the leaf; blocks after it are not examined.
      leaf = parseCertificate(b.der);
      if (!leaf) return common::Error("malformed certificate in " + certFile);
      break;
    }
    // A key found before any certificate only sharpens the message when the file holds no
    // certificate, e.g. when the two paths are swapped.
    if (b.type.find("PRIVATE KEY") != std::string::npos) sawKeyInCertFile = true;
  }
  if (!leaf) {
    return common::Error(sawKeyInCertFile ? "no certificate in " + certFile + " (it holds a private key)"
                                          : "no PEM certificate in " + certFile);
  }

  bool anyKeyBlock = false;
  for (const auto& b : pemBlocks(*keyData)) {
    // A substring match accepts any key label, e.g. "RSA PRIVATE KEY" or "ENCRYPTED PRIVATE KEY";
    // the latter then fails to parse below because no pass phrase is given.
    if (b.type.find("PRIVATE KEY") != std::string::npos) anyKeyBlock = true;
  }
  if (!anyKeyBlock) return common::Error("no PEM private key in " + keyFile);
  BioPtr bio = memBio(*keyData);
  PKeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr) : nullptr);
  ERR_clear_error();
  if (!key) return common::Error("cannot parse private key in " + keyFile + " (encrypted keys are not supported)");
  // Compares the certificate's public key with the private key; a mismatch is reported without
  // saying which file is wrong.
  const bool match = X509_check_private_key(leaf.get(), key.get()) == 1;
  ERR_clear_error();
  if (!match) return common::Error("private key does not match certificate");
  return common::Ok();
}

}  // namespace

common::Result<TLSConfig> buildTLSConfig(const Config& cfg, const std::string& certsBaseDir) {
  TLSConfig tls;
  tls.InsecureSkipVerify = cfg.InsecureSkipVerify;

  const std::string caPath = resolveCertPath(cfg.CACertPath, certsBaseDir);
  // An empty or nonexistent CA path leaves CAFile empty, which means the platform's trusted roots;
  // a file that exists but cannot be read is an error instead.
  if (!caPath.empty() && !fileMissing(caPath)) {
    auto data = readFile(caPath);
    if (!data) {
      return common::Error::WithCause("read CA certificate " + common::Quote(caPath) + ": " + data.error().Message(),
                                      data.error());
    }
    bool usable = false;
    for (const auto& b : pemBlocks(*data)) {
      // At least one header-free CERTIFICATE block must parse; other blocks in the same file are
      // ignored.
      if (b.type != "CERTIFICATE" || b.hasHeaders) continue;
      if (parseCertificate(b.der)) {
        usable = true;
        break;
      }
    }
    if (!usable) return common::Error("failed to parse CA certificate " + common::Quote(caPath));
    tls.CAFile = caPath;
  }

  const std::string certPath = resolveCertPath(cfg.ClientCertPath, certsBaseDir);
  const std::string keyPath = resolveCertPath(cfg.ClientKeyPath, certsBaseDir);
  // Client credentials are considered only when both paths are set; if either is empty, no client
  // certificate is used and nothing is checked.
  if (!certPath.empty() && !keyPath.empty()) {
    const bool certMissing = fileMissing(certPath);
    const bool keyMissing = fileMissing(keyPath);
    // Both files missing means no client certificate and no error; exactly one missing, e.g. the
    // key deleted, is an error naming both paths.
    if (certMissing != keyMissing) {
      return common::Error("incomplete mTLS client credentials (" + common::Quote(certPath) + " / " +
                           common::Quote(keyPath) + ")");
    }
    if (!certMissing) {
      if (auto st = checkKeyPair(certPath, keyPath); !st) {
        return common::Error::WithCause("load mTLS client certificate/key: " + st.error().Message(), st.error());
      }
      tls.ClientCertFile = certPath;
      tls.ClientKeyFile = keyPath;
    }
  }
  return tls;
}

}  // namespace mqttengine
